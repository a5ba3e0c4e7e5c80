#pragma once

#include "core/AudioSource.h"

#include <QList>

#include <memory>
#include <vector>

namespace cv::media {

// One row per output channel, each the gains of the input channels in input order.
// A row shorter than the input count treats the missing gains as 0; extra gains are ignored.
using ChannelMatrix = QList<QList<float>>;

// The matrix used when nobody chose one: identity for equal counts, mono spread to the
// first two outputs, 5.1 and 7.1 folded to stereo (centre and surrounds at -3 dB, LFE
// left out) or to mono, any other count to mono by averaging, otherwise the diagonal.
// Counts below 1 give empty rows.
ChannelMatrix defaultMixMatrix(int inputChannels, int outputChannels);

// Mixes the channels of a borrowed source through a gain matrix; the output has one
// channel per matrix row. The inner source must outlive the mix, which never deletes it.
class ChannelMixSource : public core::AudioSource
{
public:
    ChannelMixSource(core::AudioSource &inner, const ChannelMatrix &matrix);

    int sampleRate() const override { return m_inner.sampleRate(); }
    int channelCount() const override { return int(m_matrix.size()); }
    core::Frames frameCount() const override { return m_inner.frameCount(); }
    bool read(core::Frames start, core::Frames frames, float *const *channels) override;
    QString errorString() const override { return m_inner.errorString(); }

private:
    core::AudioSource &m_inner;
    ChannelMatrix m_matrix;
    std::vector<float> m_scratch;
    std::vector<float *> m_pointers;
};

std::unique_ptr<ChannelMixSource> channelMixSource(core::AudioSource &inner, const ChannelMatrix &matrix);

} // namespace cv::media
