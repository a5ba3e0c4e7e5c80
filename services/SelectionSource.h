#pragma once

#include "core/AudioBuffer.h"
#include "core/AudioSource.h"
#include "core/Types.h"
#include "model/FrameRange.h"

#include <QList>

#include <vector>

namespace cv::services {

// Presents the listed channels of another source, in list order; optionally only within a
// range of frames, reading silence outside it (which lets an effect ring out past the
// range). The underlying source is borrowed and must outlive it. One thread at a time.
class SelectionSource : public core::AudioSource
{
public:
    SelectionSource(core::AudioSource *source, const QList<int> &channels);
    SelectionSource(core::AudioSource *source, const QList<int> &channels, core::Frames start,
                    core::Frames length);

    int sampleRate() const override { return m_source->sampleRate(); }
    int channelCount() const override { return int(m_channels.size()); }
    core::Frames frameCount() const override { return m_source->frameCount(); }
    bool read(core::Frames start, core::Frames frames, float *const *channels) override;
    QString errorString() const override { return m_source->errorString(); }

private:
    core::AudioSource *m_source;
    QList<int> m_channels;
    bool m_identity = false; // the list is 0, 1, 2 ... of every channel
    bool m_limited = false;
    core::Frames m_start = 0;
    core::Frames m_end = 0;
    core::AudioBuffer m_scratch;
    std::vector<float *> m_pointers;
};

// The range clamped to 0..length, or the whole length when the range is empty.
model::FrameRange resolveRange(model::FrameRange range, core::Frames length);
// The indices of the set bits of the mask below the channel count, ascending.
QList<int> channelList(unsigned mask, int channels);
inline QList<int> channelIndices(unsigned mask, int channels)
{
    return channelList(mask, channels);
}
// `out` becomes the source's channels x max(frames, 0) frames read from `start`, in pieces
// of 65536 frames; every piece is read even after a failed one. True when all reads succeeded.
bool readIntoBuffer(core::AudioSource &source, core::Frames start, core::Frames frames, core::AudioBuffer *out);

} // namespace cv::services
