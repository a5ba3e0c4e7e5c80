#pragma once

#include "core/AudioSource.h"
#include "core/Types.h"
#include "dsp/BandMap.h"
#include "dsp/SpectrogramTile.h"
#include "dsp/Window.h"

#include <functional>
#include <memory>
#include <vector>

namespace cv::dsp {

class RealFft;

struct SpectrogramSettings
{
    int fftSize = 4096;
    int window = WindowBlackmanHarris;
    double kaiserBeta = 8.6;
    int scale = FrequencyLinear;
    int bands = 512;
    double minHz = 0.0;
    // 0, negative or above Nyquist means Nyquist.
    double maxHz = 0.0;
};

// Answers true to cancel; called on the worker thread before the first column and every 16
// columns, or more often where the FFTs are long (before every column of four FFTs of
// 65536 samples). May be empty.
using SpectrogramCancelFn = std::function<bool()>;

// Turns audio into spectrogram columns: one windowed FFT per display column (up to four
// for wide columns, their powers peak-held), levels in dB relative to a full-scale sine,
// bins mapped onto display bands. Immutable once made: worker threads share one renderer,
// each call using its own buffers and its own source.
class SpectrogramRenderer
{
public:
    // Never fails; an invalid renderer (bad rate, FFT size, band count or an empty
    // frequency range) makes no tiles.
    SpectrogramRenderer(int sampleRate, const SpectrogramSettings &settings);
    ~SpectrogramRenderer();

    // Band levels of columns first .. first + columns - 1 of one channel into out, band-major
    // with row length `columns`; column c covers frames c x framesPerColumn onwards. False on
    // an invalid renderer or argument, a failed read or cancellation.
    bool computeColumns(core::AudioSource &source, int channel, double framesPerColumn, qint64 firstColumn,
                        int columns, float *out, const SpectrogramCancelFn &cancel) const;
    // A tile of `columns` columns starting at column tileIndex x columns; null on failure.
    std::shared_ptr<SpectrogramTile> renderTile(core::AudioSource &source, int channel, double framesPerColumn,
                                                qint64 tileIndex, int columns,
                                                const SpectrogramCancelFn &cancel) const;

    // Row 0 is the bottom edge of band 0, row `bands` the top edge of the last band.
    double frequencyAtRow(double row) const;
    double positionOfFrequency(double hz) const;

    int sampleRate() const { return m_sampleRate; }
    const SpectrogramSettings &settings() const { return m_settings; }
    bool isValid() const { return m_valid; }
    // The effective frequency range.
    double minHz() const { return m_minHz; }
    double maxHz() const { return m_maxHz; }
    // Power normalisation 4 / S^2, S the sum of the window's samples.
    double norm() const { return m_norm; }
    const BandMap &bandMap() const { return m_bandMap; }

private:
    int m_sampleRate = 0;
    SpectrogramSettings m_settings;
    bool m_valid = false;
    double m_minHz = 0.0;
    double m_maxHz = 0.0;
    double m_norm = 1.0;
    std::shared_ptr<const RealFft> m_fft;
    std::vector<float> m_windowSamples;
    BandMap m_bandMap;
};

} // namespace cv::dsp
