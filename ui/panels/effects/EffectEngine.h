#pragma once

#include <QString>

#include <functional>
#include <vector>

namespace cv::engine {
class Player;
}

namespace cv::ui::panels {

class MeterFeed;

// The engine's latest spectrum of its output as the spectrum plots draw it.
struct LiveSpectrum {
    qint64 stamp = 0;          // a new non-zero value for every new spectrum; 0 = none
    std::vector<float> levels; // dB per FFT bin
    int fftSize = 0;           // 0 without an engine
    int sampleRate = 48000;
};

// What the effect editors read of the running engine. The shell installs the player right
// after it made the engine and clears the record before the engine goes; the meter feed of
// the analysis panels installs itself and its spectrum when it exists. Every member may be
// unset (no engine, or no feed yet): readouts then read 0 and the plots show no spectrum.
// Main thread only.
struct EffectEngineHooks {
    engine::Player *player = nullptr;
    MeterFeed *feed = nullptr; // polled while a spectrum plot is shown
    std::function<LiveSpectrum()> spectrum;
};

// The one process-wide record, made on first use.
EffectEngineHooks &effectEngineHooks();

// The named readout of the processor that runs the rack instance now; 0 when no engine is
// installed or nothing runs it. Takes the engine's lock for the look-up only: the strong
// reference taken there keeps the processor alive while it answers.
double liveReadout(quint64 instanceId, const QString &name);

} // namespace cv::ui::panels
