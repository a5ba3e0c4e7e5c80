// Small helpers the benchmarks share: timing, fixture files in the temporary folder, and
// running the reference tools as whole commands.
#pragma once

#include "core/AudioBuffer.h"
#include "core/EffectCatalog.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

namespace cv::bench {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t0);

// NAME inside the system's temporary folder.
QString tempPath(const QString &name);

// Stereo programme-like material: noise with a slowly moving level, coloured towards the
// bass. Deterministic, so every run (and every reference) sees the same samples.
core::AudioBuffer makeProgramme(qint64 frames, int rate, double level);

// The first two channels of BUFFER as a stereo 32-bit float WAV.
bool writeFloatWav(const QString &path, const core::AudioBuffer &buffer, int rate);

// A stereo 16-bit WAV of FRAMES frames; FRAME fills the left and right sample of each frame,
// in order, so a generator may keep state from one frame to the next.
bool writePcm16Wav(const QString &path, qint64 frames, int rate, const std::function<void(qint64, qint16 *)> &frame);

// Reads a whole file into OUT.
bool readFile(const QString &path, core::AudioBuffer *out);

// A built-in effect by id (the built-ins are registered on first use), or null.
const core::EffectDescriptor *builtinEffect(const char *id);

// Runs PROGRAM to the end; true when it exited normally with code 0.
bool runCommand(const QString &program, const QStringList &arguments);

// Runs PROGRAM to the end; the seconds it took, or -1 when it failed.
double timeCommand(const QString &program, const QStringList &arguments);

} // namespace cv::bench
