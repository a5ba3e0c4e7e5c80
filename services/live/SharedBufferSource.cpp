/*
 * Serves audio reads from a shared memory buffer through a memory reader.
 */
#include "services/live/SharedBufferSource.h"

namespace cv::services {

namespace {

// Stands in for a null buffer; static, so the reference stays valid.
const core::AudioBuffer &bufferOrEmpty(const std::shared_ptr<const core::AudioBuffer> &buffer)
{
    static const core::AudioBuffer empty;
    return buffer ? *buffer : empty;
}

} // namespace

// The reader is built from the member, because the argument has been moved from.
SharedBufferSource::SharedBufferSource(std::shared_ptr<const core::AudioBuffer> buffer, int sampleRate)
    : m_buffer(std::move(buffer))
    , m_reader(bufferOrEmpty(m_buffer), sampleRate)
{
}

bool SharedBufferSource::read(core::Frames start, core::Frames frames, float *const *channels)
{
    return m_reader.read(start, frames, channels);
}

} // namespace cv::services
