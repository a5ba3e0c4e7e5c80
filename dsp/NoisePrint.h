#pragma once

#include "core/AudioSource.h"
#include "core/Progress.h"
#include "dsp/Window.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <vector>

namespace cv::dsp {

struct NoisePrintSettings
{
    int fftSize = 2048;
    int window = WindowHann;
};

// The average spectrum of a stretch of audio that holds only noise: per channel the mean
// linear magnitude of each bin and its variance over the analysed frames. A default print
// (no channels) is what every failed capture or conversion returns.
//
// Stored form ("CVPN", little-endian): magic, u16 version 1, u16 channels C 1..64,
// i32 rate 1..1000000, i32 FFT size N, i32 bins B = N/2 + 1, i32 window 0..6,
// i64 frames >= 1, then B floats of magnitudes per channel, then B floats of variances
// per channel; exactly 32 + 8 * B * C bytes.
struct NoisePrint
{
    int sampleRate = 0;
    int fftSize = 0;
    int window = WindowHann;
    core::Frames frames = 0;
    std::vector<std::vector<float>> magnitudes;
    std::vector<std::vector<float>> variances;

    int channelCount() const { return int(magnitudes.size()); }

    // 0 outside the print; a channel beyond the last reads the last.
    float magnitude(int channel, int bin) const;
    // Mean squared magnitude: magnitude^2 + variance (the variance clamped at 0).
    float power(int channel, int bin) const;
    // Bin level in dB, normalised by the window so that a sine of amplitude A centred on
    // the bin reads 20 log10 A; -144 at and below the floor.
    float levelDb(int channel, int bin) const;
    // The print on the bin grid of another FFT size and sample rate.
    NoisePrint converted(int fftSize, int sampleRate) const;

    // Empty when the print has no usable rate, FFT size, channel or frame count.
    QByteArray toBytes() const;
    // On failure sets *error (when given) and leaves *out untouched.
    static bool fromBytes(const QByteArray &data, NoisePrint *out, QString *error);
};

// Mean of each window type 0..6 (periodic, 4096 points, Kaiser beta 8.6): the gain a
// windowed sine centred on a bin keeps.
const std::array<double, 7> &windowCoherentGains();

// Averages frames of N = settings.fftSize samples every N/4 over [start, start + length);
// nothing beyond the stretch is used (the last frame is zero-padded). An empty print on
// bad settings, a failed read or a cancel.
NoisePrint captureNoisePrint(core::AudioSource &source, core::Frames start, core::Frames length,
                             const NoisePrintSettings &settings, const core::ProgressFn &progress);

} // namespace cv::dsp
