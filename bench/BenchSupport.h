// Small helpers the benchmarks share: timing, fixture files in the temporary folder, and
// running the reference tools as whole commands.
#pragma once

#include "core/AudioBuffer.h"
#include "core/EffectCatalog.h"
#include "core/ParamValues.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

namespace benchmark {
class State;
}

namespace cv::bench {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t0);

// NAME inside the system's temporary folder.
QString tempPath(const QString &name);

// NAME inside a folder of this run in memory when the machine has a file system there (so
// that the disk stays out of the figures), else in the temporary folder; removed at the end.
QString memoryPath(const QString &name);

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

// Ten minutes of makeProgramme at 48 kHz as a 24-bit WAV, and an hour of it as a 16-bit WAV
// (660 MB), made by sox in memoryPath() the first time they are asked for; empty when sox
// could not make them.
const QString &tenMinutes();
const QString &anHour();

// A built-in effect by id (the built-ins are registered on first use), or null.
const core::EffectDescriptor *builtinEffect(const char *id);

// A stereo 24-bit WAV of SECONDS of pink noise at VOLUME (a sox `vol` gain: a factor, or
// with "dB"), made by sox from a fixed seed; true when sox made it.
bool makePinkNoiseWav(const QString &path, int rate, int seconds, const QString &volume);

// The services post their results to the application object, which a benchmark program
// does not make by itself: makes one the first time it is called.
void ensureApplication();

// Four peaks of the parametric EQ (its bands 3 to 6: 250, 600, 1500 and 4000 Hz with Q 1 by
// default) at -3, +2, -2 and +3 dB, and the same filter as sox effects.
core::ParamValues fourPeakEq();
QStringList fourPeakEqSoxEffects();

// Reports a side-by-side row: both times, as TOOL_s for the reference, and their ratio, with
// their sum as the iteration's time. A negative THEIRS is the reference's failure: the row is
// skipped with "TOOL failed" and false returned.
bool reportSideBySide(benchmark::State &state, double ours, double theirs, const char *tool);

// Runs PROGRAM to the end; true when it exited normally with code 0.
bool runCommand(const QString &program, const QStringList &arguments);

// Runs PROGRAM to the end; the seconds it took, or -1 when it failed.
double timeCommand(const QString &program, const QStringList &arguments);

// Runs PROGRAM to the end; the highest resident memory it used, in MB, or -1 when it failed.
double peakMemoryOfCommand(const QString &program, const QStringList &arguments);

// One run of a command: its wall-clock seconds and the highest resident memory of the
// process itself (not of the children it ran), in MB; both -1 when it failed. With them
// the processor time and the page faults of the process, what start-up is made of.
struct CommandFigures {
    double seconds = -1.0;
    double peakMb = -1.0;
    double cpuSeconds = -1.0;
    double pageFaults = -1.0;
    bool ok() const { return seconds >= 0.0; }
};
CommandFigures measureCommand(const QString &program, const QStringList &arguments);

} // namespace cv::bench
