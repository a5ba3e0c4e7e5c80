/*
 * Builds default gain matrices and applies a matrix to a source while it is being read. Each read
 * pulls all inner channels into a scratch buffer, then sums them into the outputs row by row. The
 * scratch buffer and its pointers are members reused between calls, so one object can serve only
 * one read at a time.
 */
#include "media/ChannelMixSource.h"

#include <algorithm>

namespace cv::media {

namespace {

// The 32-bit float nearest to the square root of one half: -3 dB.
constexpr float kMinus3Db = 0.70710677f;

} // namespace

ChannelMatrix defaultMixMatrix(int n, int m)
{
    ChannelMatrix rows(std::max(m, 0), QList<float>(std::max(n, 0), 0.0f));
    if (n < 1 || m < 1)
        return rows;
    // Equal counts are tested first, so 6 channels to 6 pass straight through and never reach the
    // fold-down.
    if (m == n) {
        for (int i = 0; i < m; ++i)
            rows[i][i] = 1.0f;
    } else if (n == 1) {
        rows[0][0] = 1.0f;
        if (m > 1)
            rows[1][0] = 1.0f;
    } else if ((n == 6 || n == 8) && (m == 2 || m == 1)) {
        // Front left and right at full gain, centre and every surround pair at -3 dB;
        // the LFE (input 3) carries nothing a fold-down should keep.
        QList<float> left(n, 0.0f), right(n, 0.0f);
        left[0] = 1.0f;
        right[1] = 1.0f;
        left[2] = right[2] = kMinus3Db;
        // Even inputs (4, 6) go left and odd ones (5, 7) go right. Starting at 4 leaves input 3 at
        // gain 0.
        for (int i = 4; i < n; ++i)
            (i % 2 == 0 ? left : right)[i] = kMinus3Db;
        if (m == 2) {
            rows[0] = left;
            rows[1] = right;
        } else {
            // Mono is the mean of the two stereo rows: the fronts get 0.5, the centre about 0.707
            // and each surround about 0.354.
            for (int i = 0; i < n; ++i)
                rows[0][i] = (left[i] + right[i]) / 2.0f;
        }
    } else if (m == 1) {
        for (int i = 0; i < n; ++i)
            rows[0][i] = 1.0f / float(n);
    } else {
        // Surplus channels are not mixed: 4 to 2 drops inputs 2 and 3, and 2 to 4 leaves outputs 2
        // and 3 silent.
        for (int i = 0; i < std::min(n, m); ++i)
            rows[i][i] = 1.0f;
    }
    return rows;
}

ChannelMixSource::ChannelMixSource(core::AudioSource &inner, const ChannelMatrix &matrix)
    : m_inner(inner)
    , m_matrix(matrix)
{
}

bool ChannelMixSource::read(core::Frames start, core::Frames count, float *const *channels)
{
    if (count < 1)
        return true;
    const int n = std::max(m_inner.channelCount(), 0);
    const size_t frames = size_t(count);
    // The scratch only grows, so repeated reads of the same size allocate nothing new.
    if (m_scratch.size() < size_t(n) * frames)
        m_scratch.resize(size_t(n) * frames, 0.0f);
    // The pointers are set anew each time, because a resize may move the samples and the spacing
    // of the channels follows count.
    m_pointers.resize(size_t(n));
    for (int l = 0; l < n; ++l)
        m_pointers[size_t(l)] = m_scratch.data() + size_t(l) * frames;
    const bool ok = m_inner.read(start, count, m_pointers.data());

    // Mixed even when the inner read failed: its unread frames are zeros by contract.
    for (int k = 0; k < int(m_matrix.size()); ++k) {
        float *out = channels[k];
        std::fill(out, out + frames, 0.0f);
        const QList<float> &row = m_matrix[k];
        const int used = std::min(n, int(row.size()));
        for (int l = 0; l < used; ++l) {
            const float g = row[l];
            // Besides saving work, skipping keeps an infinity or NaN in an unused input out of the
            // sum, since zero times either is NaN.
            if (g == 0.0f)
                continue;
            const float *in = m_pointers[size_t(l)];
            if (g == 1.0f) {
                for (size_t i = 0; i < frames; ++i)
                    out[i] += in[i];
            } else {
                for (size_t i = 0; i < frames; ++i)
                    out[i] += g * in[i];
            }
        }
    }
    return ok;
}

std::unique_ptr<ChannelMixSource> channelMixSource(core::AudioSource &inner, const ChannelMatrix &matrix)
{
    return std::make_unique<ChannelMixSource>(inner, matrix);
}

} // namespace cv::media
