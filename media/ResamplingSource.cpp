#include "media/ResamplingSource.h"

#include <QCoreApplication>

#include <algorithm>
#include <limits>

namespace cv::media {

namespace {

// Output frames converted per source read: one read of the block's input window.
constexpr core::Frames kBlockFrames = 8192;

} // namespace

ResamplingSource::ResamplingSource(core::AudioSource *source, int targetRate, int quality)
    : m_source(source)
{
    init(targetRate, quality);
}

ResamplingSource::ResamplingSource(std::unique_ptr<core::AudioSource> source, int targetRate, int quality)
    : m_owned(std::move(source))
    , m_source(m_owned.get())
{
    init(targetRate, quality);
}

core::Frames resampledFrames(core::Frames frames, int sourceRate, int targetRate)
{
    if (sourceRate <= 0 || targetRate <= 0 || sourceRate == targetRate)
        return frames;
    if (frames < 1)
        return 0;
    const __int128 scaled = (__int128(frames) * targetRate + sourceRate / 2) / sourceRate;
    return core::Frames(std::min<__int128>(scaled, std::numeric_limits<core::Frames>::max()));
}

// Members go in reverse order, so the converter and its scratch go before the owned source.
ResamplingSource::~ResamplingSource() = default;

void ResamplingSource::init(int targetRate, int quality)
{
    const int sourceRate = m_source ? m_source->sampleRate() : 0;
    m_targetRate = targetRate >= 1 ? targetRate : sourceRate;
    // Same rounding as with a converter, so a refused conversion still reports the
    // length the caller expects.
    m_frames = resampledFrames(m_source ? m_source->frameCount() : 0, sourceRate, m_targetRate);
    if (m_targetRate == sourceRate || sourceRate <= 0)
        return;

    if (!supportsRate(sourceRate) || !supportsRate(m_targetRate)) {
        m_refusal = QCoreApplication::translate(
                        "cv::media",
                        "Cannot convert audio from %1 Hz to %2 Hz: sample rates from %3 Hz to %4 Hz are supported.")
                        .arg(sourceRate)
                        .arg(m_targetRate)
                        .arg(kMinRate)
                        .arg(kMaxRate);
        return;
    }
    m_resampler = std::make_unique<SincResampler>(sourceRate, m_targetRate, quality);
    // Positions are output frame x downFactor in 64 bits; no real source comes near
    // this limit, but a bogus frame count must not overflow them.
    const core::Frames limit = std::numeric_limits<core::Frames>::max() / m_resampler->table().downFactor - 2 * kBlockFrames;
    m_frames = std::min(m_frames, limit);
}

int ResamplingSource::channelCount() const
{
    return m_source ? m_source->channelCount() : 0;
}

QString ResamplingSource::errorString() const
{
    if (!m_refusal.isEmpty())
        return m_refusal;
    return m_source ? m_source->errorString() : QString();
}

bool ResamplingSource::read(core::Frames start, core::Frames count, float *const *channels)
{
    if (!m_source || (!m_resampler && m_refusal.isEmpty()))
        return m_source ? m_source->read(start, count, channels) : true;
    if (count <= 0)
        return true;

    const int n = channelCount();
    for (int c = 0; c < n; ++c)
        std::fill(channels[c], channels[c] + count, 0.0f);
    if (!m_refusal.isEmpty())
        return false;

    // end = min(start + count, frames) without forming a sum that could overflow.
    const core::Frames end = start > m_frames - count ? m_frames : start + count;
    core::Frames off = std::max<core::Frames>(start, 0);
    bool ok = true;
    m_pointers.resize(size_t(n));
    while (off < end) {
        const core::Frames e = std::min(end - off, kBlockFrames);
        const core::Frames g = m_resampler->firstInput(off);
        const core::Frames f = m_resampler->inputSpan(off, e);
        const size_t need = size_t(n) * size_t(f);
        if (m_scratch.size() < need)
            m_scratch.resize(need);
        for (int c = 0; c < n; ++c)
            m_pointers[size_t(c)] = m_scratch.data() + size_t(c) * size_t(f);
        // The source zero-fills outside its own frames, which is the zero history the
        // filter sees before frame 0 and after the end.
        if (!m_source->read(g, f, m_pointers.data()))
            ok = false;
        for (int c = 0; c < n; ++c)
            m_resampler->process(m_pointers[size_t(c)], g, off, e, channels[c] + (off - start));
        off += kBlockFrames;
    }
    return ok;
}

} // namespace cv::media
