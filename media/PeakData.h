#pragma once

#include "core/AudioSource.h"
#include "core/Progress.h"

#include <QList>
#include <QtGlobal>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace cv::media {

// Per-bucket minimum, maximum and mean square of every channel of a source at three
// zoom levels (256, 4096 and 65536 frames per bucket), and the frame ranges whose
// buckets are not computed yet. Made once for a source and never resized.
//
// A builder writes level values without a lock and removes a chunk from the missing
// list (under the mutex) only after all three levels of that chunk are written; a
// reader that takes its copy of the list under the mutex and uses only buckets that no
// missing span overlaps therefore never sees a half-written bucket.
class PeakData
{
public:
    static constexpr std::array<core::Frames, 3> bucketFrames = {256, 4096, 65536};

    struct Level {
        qint64 buckets = 0;
        // buckets x channels x 3 floats, channel-major; bucket b of channel c starts at
        // (b + c x buckets) x 3: minimum, maximum, mean square.
        std::vector<float> values;
    };

    // Frame range [start, end).
    struct Span {
        core::Frames start = 0;
        core::Frames end = 0;
        bool operator==(const Span &) const = default;
    };

    PeakData(int channels, core::Frames frames, int sampleRate);
    PeakData(const PeakData &) = delete;
    PeakData &operator=(const PeakData &) = delete;

    float minAt(int level, int channel, qint64 bucket) const { return value(level, channel, bucket, 0); }
    float maxAt(int level, int channel, qint64 bucket) const { return value(level, channel, bucket, 1); }
    float rmsAt(int level, int channel, qint64 bucket) const;

    bool isComplete() const;
    double fractionDone() const;
    QList<Span> missingRanges() const;
    // Shortens the missing span that begins at start to begin at end.
    void markComputed(core::Frames start, core::Frames end);
    // Clips, aligns to 256 frames, sorts and merges the spans, then replaces the list.
    void setMissingRanges(const QList<Span> &spans);

    // Column values from the levels for views of 256 frames per column or more; false,
    // writing nothing, below that. channel < 0 takes all channels; covered may be null.
    // Columns touching missing buckets are zero and not covered.
    bool columnPeaks(core::Frames start, double framesPerColumn, int columns, int channel, float *mins, float *maxs,
                     float *rms, uchar *covered) const;

    int channels = 0;
    core::Frames frames = 0;
    int sampleRate = 0;
    std::array<Level, 3> levels;

private:
    friend class PeakAccumulator;
    // Level 0 as given, in its layout; the coarser levels zeroed and everything missing.
    PeakData(int channels, core::Frames frames, int sampleRate, std::vector<float> finest);

    float value(int level, int channel, qint64 bucket, int field) const
    {
        const Level &l = levels[size_t(level)];
        return l.values[size_t((bucket + qint64(channel) * l.buckets) * 3 + field)];
    }

    mutable std::mutex m_mutex; // guards m_missing only
    QList<Span> m_missing;
};

// Builds the complete peaks of audio handed over in order, while it is being written
// elsewhere, so that nobody has to read it back. Frames may come in runs of any length.
class PeakAccumulator
{
public:
    PeakAccumulator(int channels, int sampleRate);

    // One pointer per channel.
    void add(const float *const *channels, core::Frames frames);
    // The peaks of everything added, complete; null when `progress` (may be empty), told the
    // fraction done after every megabyte gathered or derived, answers false. An hour of
    // stereo holds 16 MB of them, which took a tenth of a second and more on a loaded
    // machine: the render that waits for them must hear its cancel meanwhile.
    std::shared_ptr<PeakData> finish(const core::ProgressFn &progress = {});

private:
    void addBucket(int channel, const float *samples, core::Frames n);

    int m_channels;
    int m_sampleRate;
    core::Frames m_frames = 0;
    std::vector<std::vector<float>> m_level0; // per channel: minimum, maximum, mean square per bucket
    std::vector<float> m_pending;            // a partial bucket per channel
    core::Frames m_pendingFrames = 0;
};

using PeakProgress = std::function<void(double)>;

// Computes every missing span of data from source, in chunks that never cross a
// 65536-frame boundary. False when the shapes differ, a read fails or cancel is set;
// what was computed before stays computed.
bool computePeaks(core::AudioSource &source, PeakData &data, const std::atomic<bool> *cancel,
                  const PeakProgress &progress);
// A complete PeakData of the source, or null when reading failed or was cancelled.
std::shared_ptr<PeakData> buildPeaks(core::AudioSource &source, const std::atomic<bool> *cancel = nullptr,
                                     const PeakProgress &progress = {});
// Column values read straight from the audio, for views closer than 256 frames per
// column. Returns the read's result; the columns are written either way.
bool peakColumns(core::AudioSource &source, core::Frames start, double framesPerColumn, int columns, int channel,
                 float *mins, float *maxs, float *rms, uchar *covered);

} // namespace cv::media
