#pragma once

#include <QString>

#include <functional>
#include <vector>

namespace cv::ui::panels {

class MeterFeed;

// The engine's latest spectrum of its output as the spectrum plots draw it.
struct LiveSpectrum {
    qint64 stamp = 0;          // a new non-zero value for every new spectrum; 0 = none
    std::vector<float> levels; // dB per FFT bin
    int fftSize = 0;           // 0 without an engine
    int sampleRate = 48000;
};

// What the effect editors read of the running engine comes from the panels' engine feed,
// which the shell installs with the engine. A test may stand in for it: an unset member
// reads the engine feed. Main thread only.
struct EffectEngineHooks {
    MeterFeed *feed = nullptr;              // polled while a spectrum plot is shown
    std::function<LiveSpectrum()> spectrum; // the spectrum the plots draw
};

// The one process-wide record, made on first use.
EffectEngineHooks &effectEngineHooks();

// The feed a shown spectrum plot keeps polling, and the spectrum of its last poll: without
// an engine the spectrum has stamp 0 and the plots show none.
MeterFeed *spectrumFeed();
LiveSpectrum liveSpectrum();

// The named readout of the processor that runs the rack instance now; 0 when no engine is
// installed or nothing runs it. Takes the engine's lock for the look-up only: the strong
// reference taken there keeps the processor alive while it answers.
double liveReadout(quint64 instanceId, const QString &name);

} // namespace cv::ui::panels
