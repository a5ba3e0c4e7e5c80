#pragma once

#include "core/AudioSource.h"

#include <vector>

namespace cv::media {

// A window of a borrowed source shown as a source of its own: frame 0 is the inner
// source's frame `first`, and the window is `length` frames long. Positions outside the
// window read as silence. The inner source must outlive the window.
class RangeSource : public core::AudioSource
{
public:
    RangeSource(core::AudioSource &inner, core::Frames first, core::Frames length);

    int sampleRate() const override { return m_inner.sampleRate(); }
    int channelCount() const override { return m_inner.channelCount(); }
    core::Frames frameCount() const override { return m_length; }
    bool read(core::Frames start, core::Frames frames, float *const *channels) override;
    QString errorString() const override { return m_inner.errorString(); }

private:
    core::AudioSource &m_inner;
    core::Frames m_first = 0;
    core::Frames m_length = 0;
    std::vector<float *> m_pointers;
};

} // namespace cv::media
