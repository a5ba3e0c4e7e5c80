#pragma once

#include "core/AudioBuffer.h"
#include "core/AudioSource.h"

#include <QList>

namespace cv::dsp {

// An AudioSource over planar float samples held elsewhere. It neither copies nor
// frees them: whoever made it keeps the samples alive while it is in use.
class MemorySource : public core::AudioSource
{
public:
    MemorySource(const core::AudioBuffer &buffer, int sampleRate);
    MemorySource(const QList<const float *> &channels, core::Frames frames, int sampleRate);

    int sampleRate() const override { return m_sampleRate; }
    int channelCount() const override { return int(m_channels.size()); }
    core::Frames frameCount() const override { return m_frames; }
    bool read(core::Frames start, core::Frames frames, float *const *channels) override;
    QString errorString() const override { return {}; }

private:
    QList<const float *> m_channels;
    core::Frames m_frames = 0;
    int m_sampleRate = 0;
};

} // namespace cv::dsp
