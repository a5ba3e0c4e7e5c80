#pragma once

#include "core/AudioSource.h"
#include "core/Progress.h"

#include <QList>
#include <QString>

#include <functional>

namespace cv::dsp {

enum class FindingKind : int {
    Clipping = 0,
    Click = 1,
    Silence = 2,
    Audio = 3,
    DcOffset = 4,
    Phase = 5,
    Dropout = 6,
};

// One fault found by a diagnostics scan, in source frames.
struct Finding {
    FindingKind kind = FindingKind::Clipping;
    core::Frames start = 0;
    core::Frames length = 0;
    int channel = -1;      // -1: all channels, or a channel pair
    double severity = 0.0; // 0..1, 0 where a kind has none
    double value = 0.0;    // the kind's measured value
};

// The fixed names the console uses: "clipping", "click", "silence", "audio", "dc_offset",
// "phase", "dropout".
QString findingKindName(FindingKind kind);

struct ClippingScanOptions {
    double clipThreshold = 0.999969482421875; // 1 - 2^-15
    int clipRunLength = 3;
    double flatLevelDb = -12.0;
};

struct ClickScanOptions {
    double sensitivity = 50.0;
    double maxLengthMs = 3.0;
};

struct SilenceSettings {
    double thresholdDb = -60.0;
    double minSilenceMs = 100.0;
    double minAudioMs = 50.0;
};

struct DcOffsetScanOptions {
    double windowMs = 500.0;
    double threshold = 0.005;
};

struct PhaseScanOptions {
    int channelA = 0;
    int channelB = 1;
    double windowMs = 200.0;
    double threshold = -0.5;
    double minLevelDb = -60.0;
};

struct DropoutScanOptions {
    double minLengthMs = 0.5;
    double maxLengthMs = 500.0;
    double levelDb = -60.0;
    double contextMs = 10.0;
};

// Every scan: `failed` (may be null) is false on entry and true, with an empty list, when a
// read fails or progress answers false. Findings come sorted by start, then channel.
QList<Finding> scanClipping(core::AudioSource &source, core::Frames start, core::Frames length,
                            const ClippingScanOptions &options, const core::ProgressFn &progress = {},
                            bool *failed = nullptr);
QList<Finding> scanDcOffset(core::AudioSource &source, core::Frames start, core::Frames length,
                            const DcOffsetScanOptions &options, const core::ProgressFn &progress = {},
                            bool *failed = nullptr);
QList<Finding> scanPhase(core::AudioSource &source, core::Frames start, core::Frames length, const PhaseScanOptions &options,
                         const core::ProgressFn &progress = {}, bool *failed = nullptr);
QList<Finding> scanDropouts(core::AudioSource &source, core::Frames start, core::Frames length,
                            const DropoutScanOptions &options, const core::ProgressFn &progress = {},
                            bool *failed = nullptr);

// Helpers the scans share.
namespace diagnostics {

// dB of a linear level with the -144 dB floor.
double levelDb(double linear);
// Milliseconds at a rate as a whole number of frames; hostile values (NaN, huge) stay finite.
core::Frames framesFor(double milliseconds, int sampleRate);
// Reads [start, start + length) in blocks of at most 32768 frames of all channels and hands
// each block with its source position to `block`, which may change the samples in place;
// progress after each block. Returns false on a failed read or a cancel.
bool readInBlocks(core::AudioSource &source, core::Frames start, core::Frames length, const core::ProgressFn &progress,
                  const std::function<void(float *const *channels, core::Frames frames, core::Frames position)> &block);
void sortFindings(QList<Finding> &findings);

} // namespace diagnostics

} // namespace cv::dsp
