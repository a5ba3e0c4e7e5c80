#pragma once

#include "core/AudioBuffer.h"
#include "core/AudioSource.h"
#include "core/OfflineEffect.h"
#include "core/Types.h"

#include <QString>

#include <vector>

namespace cv::dsp::timepitch {

// The frames a stretch reads, through a window that only moves forward between two
// rewinds: the whole range when it is already in memory, or a source read in order a
// piece at a time, so that what is held grows with the window and not with the range.
// One thread at a time; the buffer or source must outlive it.
class StretchInput
{
public:
    // Every frame of `whole` is readable at once; nothing is copied.
    explicit StretchInput(const core::AudioBuffer &whole);
    // `length` frames of `source` from `start`, read as the window reaches them.
    StretchInput(core::AudioSource &source, core::Frames start, core::Frames length);

    int channels() const { return m_channels; }
    core::Frames frames() const { return m_frames; }

    // Makes the frames from `from` up to `to` (both limited to the range) readable; those
    // before `from` may be let go. False when the source cannot be read (its text in
    // error()) or when `from` moved back behind what was let go.
    bool fetch(core::Frames from, core::Frames to);
    // Frame `at` of channel `channel` and the frames after it up to the end of the last
    // fetch; `at` lies within that fetch.
    const float *at(int channel, core::Frames at) const;
    // Back to the first frame, for another pass.
    void rewind();

    const QString &error() const { return m_error; }

private:
    const core::AudioBuffer *m_whole = nullptr;
    core::AudioSource *m_source = nullptr;
    core::Frames m_start = 0;
    int m_channels = 0;
    core::Frames m_frames = 0;
    std::vector<std::vector<float>> m_window; // frames m_base .. m_end of each channel
    core::Frames m_base = 0;
    core::Frames m_end = 0;
    QString m_error;
};

// A sink that copies the pieces a stretch hands on into `out`, one after the other from its
// first frame; `out` holds the whole result and outlives the sink.
core::OfflineSink collectInto(core::AudioBuffer *out);

} // namespace cv::dsp::timepitch
