#pragma once

// What the desktop program's benchmarks share: a one-hour 48 kHz stereo 16-bit WAV made by
// sox (two tones with a slow tremolo), opened through the services with its peaks built, and
// the clocks and figures they report with.

#include "media/PeakData.h"
#include "services/Session.h"
#include "services/WaveItem.h"

#include <benchmark/benchmark.h>

#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <ctime>
#include <memory>

namespace cv::bench {

using Clock = std::chrono::steady_clock;

inline constexpr int kRate = 48000;
inline constexpr int kChannels = 2;
inline constexpr qint64 kFrames = 3600LL * kRate;

double msSince(Clock::time_point t0);
// CPU time in ms of the calling thread, or of the whole process.
double cpuMs(clockid_t clock);
long minorFaults();
// What first touching a fresh 4 KiB page costs on this machine, in microseconds: in a
// virtual machine it can be a hundred times what it is on the metal.
double pageFaultMicroseconds();
// The machine's one-minute load average: the figures are wall-clock times on a shared machine.
double loadAverage();
double mib(qint64 bytes);

// The hour file open in a services Session over settings of its own, its peaks built.
struct Rig {
    QTemporaryDir dir;
    std::unique_ptr<services::Session> session;
    services::WaveItem *item = nullptr;
    std::shared_ptr<media::PeakData> peaks;
    double peakSeconds = 0.0;
    QString error;

    Rig();
    qint64 length() const { return item->document()->length(); }
};

// Made by the first benchmark that needs it; releaseRig removes it (the hour file with it)
// before the application object goes.
Rig &rig();
void releaseRig();
// False, with the benchmark marked as failed, when the rig could not be made.
bool ready(benchmark::State &state);

} // namespace cv::bench
