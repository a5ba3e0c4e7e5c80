#pragma once

#include "core/AudioBuffer.h"

#include <QByteArray>

namespace cv::dsp {

// The three synthesised spaces; any other value gives the plate.
using BuiltinImpulse = int;
enum : BuiltinImpulse {
    BuiltinRoom = 0,
    BuiltinHall = 1,
    BuiltinPlate = 2,
};

// What stored impulse data can hold; an impulse loaded from elsewhere has to fit in it too.
constexpr int kImpulseMinRate = 1000;
constexpr int kImpulseMaxRate = 768000;
constexpr int kImpulseMaxChannels = 8;
constexpr qint64 kImpulseMaxFrames = qint64(1) << 26;

// Stored impulse data ("CVIR", little-endian): magic, u32 version 1, i32 rate 1000..768000,
// i32 channels 1..8, i64 frames 1..2^26, then the float samples channel after channel.
// The data is exactly 24 + 4 * channels * frames bytes.
//
// Validates the data; on success fills *out and *sampleRate (each when given). Non-finite
// samples read as 0. On failure both outputs are left untouched.
bool readImpulseResponse(const QByteArray &data, core::AudioBuffer *out, int *sampleRate);
// Empty when the channels, frames or rate are out of range.
QByteArray writeImpulseResponse(const core::AudioBuffer &impulse, int sampleRate);
// A decaying, band-shaped noise tail with early reflections, bit-identical for the same
// arguments, each channel decorrelated and the channels of unit energy on average.
// The rate is clamped to 1000..768000 and the channel count to 1..8.
core::AudioBuffer builtinImpulse(BuiltinImpulse kind, int sampleRate, int channels);

} // namespace cv::dsp
