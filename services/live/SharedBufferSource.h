#pragma once

#include "core/AudioBuffer.h"
#include "core/AudioSource.h"
#include "dsp/MemorySource.h"

#include <memory>

namespace cv::services {

// Reads an immutable buffer that it keeps alive: the engine's threads may go on reading
// after whoever made the buffer has dropped it. Frames outside the buffer read as silence
// and a read never fails. One reader serves one thread; any number may share the buffer.
class SharedBufferSource : public core::AudioSource
{
public:
    SharedBufferSource(std::shared_ptr<const core::AudioBuffer> buffer, int sampleRate);

    int sampleRate() const override { return m_reader.sampleRate(); }
    int channelCount() const override { return m_reader.channelCount(); }
    core::Frames frameCount() const override { return m_reader.frameCount(); }
    bool read(core::Frames start, core::Frames frames, float *const *channels) override;
    QString errorString() const override { return {}; }

private:
    std::shared_ptr<const core::AudioBuffer> m_buffer;
    dsp::MemorySource m_reader;
};

} // namespace cv::services
