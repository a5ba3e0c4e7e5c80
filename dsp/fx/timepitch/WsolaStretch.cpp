/*
 * Stretches audio in the time domain by cross-fading grains cut from the input near the positions
 * a time map asks for. For each output block the loop lets a forward-moving window load the needed
 * input, picks the grain that best continues the previous one, and joins the two with a fade. The
 * choice is made on the mono mix and applied to all channels alike, which keeps them aligned. The
 * previous grain's position and its faded tail carry over from block to block, so blocks must run
 * in order.
 */
#include "dsp/fx/timepitch/WsolaStretch.h"

#include "dsp/BestCorrelation.h"
#include "dsp/fx/timepitch/StretchInput.h"

#include <algorithm>
#include <cmath>

namespace cv::dsp::timepitch {

namespace {

qint64 floorDiv(qint64 a, qint64 b)
{
    // Integer division truncates towards zero, so negative quotients with a remainder need one
    // less: -7 / 2 gives -3 and becomes -4. Expects b above zero, as do the callers.
    qint64 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

qint64 ceilDiv(qint64 a, qint64 b)
{
    // Rounding up through the negated floor: 7 and 2 give -(-4) = 4.
    return -floorDiv(-a, b);
}

double energyOf(const float *x, qint64 start, qint64 length)
{
    double e = 0.0;
    for (qint64 i = 0; i < length; ++i)
        e += double(x[start + i]) * x[start + i];
    return e;
}

} // namespace

VoiceSettings voiceSettings(int sampleRate)
{
    // A rate of zero or below counts as 1, and the minimums below then keep all sizes usable.
    const int r = std::max(sampleRate, 1);
    VoiceSettings s;
    // Ten milliseconds per segment, two for the search and a decimation that starts at twice
    // 44100: 48000 gives 480, 96 and 1, while 96000 gives 960, 192 and 2.
    s.segmentFrames = std::max(8, int(std::lround(r * 0.01)));
    s.overlapFrames = s.segmentFrames;
    s.searchFrames = std::max(1, r / 500);
    s.decimation = std::max(1, r / 44100);
    return s;
}

namespace {

// findBestMatch over signals held from padded frame `base` on: `mono` points at frame
// base and `dec` at decimated frame base / q (base is a multiple of q).
qint64 bestMatch(qint64 K, int n, qint64 lo, qint64 hi, qint64 preferred, int f, int q, const float *mono,
                 const float *dec, qint64 base)
{
    // A single candidate, or an empty range, leaves nothing to compare.
    if (hi <= lo)
        return lo;
    qint64 pref = std::clamp(preferred, lo, hi);
    if (q > 1 && dec) {
        // The first decimated frame at or after K is a, and d is its distance from K. Candidates
        // must be shifted by the same d to stay comparable: with q = 2 and K = 101, a is 51 and d
        // is 1.
        const qint64 a = ceilDiv(K, q);
        const qint64 d = a * q - K;
        const qint64 nd = floorDiv(n - d, q);
        // Rounded inwards, so every coarse candidate maps back into lo to hi.
        const qint64 m0 = ceilDiv(lo - f + d, q);
        const qint64 m1 = floorDiv(hi - f + d, q);
        const qint64 mp = floorDiv(pref - f + d, q);
        // With fewer than eight decimated values or just one candidate the coarse pass would say
        // little, and the full range is searched directly.
        if (nd > 7 && m0 < m1) {
            const int i = bestCorrelationOffset(dec + (a - base / q), dec + (m0 - base / q), int(m1 - m0 + 1), int(nd),
                                                int(mp - m0));
            const qint64 coarse = (m0 + i) * q - d + f;
            // The coarse winner is exact only to one decimation step, so the fine search covers q
            // frames on either side: at most five candidates for q = 2.
            lo = std::max(lo, coarse - q);
            hi = std::min(hi, coarse + q);
            if (hi < lo)
                return std::clamp(coarse, hi, lo);
            pref = std::clamp(coarse, lo, hi);
        }
    }
    // The reference is the n frames from K; a candidate U is compared from U - f on, because a
    // grain begins one segment before its position. A perfect continuation is therefore U = K + f.
    return lo + bestCorrelationOffset(mono + (K - base), mono + (lo - f - base), int(hi - lo + 1), n, int(pref - lo));
}

// Output frames handed on at a time.
constexpr qint64 kWsolaPieceFrames = 1 << 16;

// The padded signal the grains are cut from (pad zeros, the input, zeros up to a whole
// number of decimation steps): each channel, their mono mix and the mix decimated by q,
// the values the whole-range arrays hold, over a window that moves forward.
class PaddedWindow
{
public:
    // Keeps a reference to the input, which must outlive the window. The scale divides by the
    // channel count, so there must be at least one channel.
    PaddedWindow(StretchInput &in, qint64 pad, qint64 paddedLength, int q)
        : m_in(in), m_pad(pad), m_length(paddedLength), m_q(q), m_x(size_t(in.channels())),
          m_scale(1.0f / float(in.channels()))
    {
    }

    // Padded frames lo up to hi (widened to whole decimation steps, limited to the padded
    // length) become readable; those before lo may be let go.
    bool cover(qint64 lo, qint64 hi)
    {
        // With q = 2 a request for 101 to 205 becomes 100 to 206. Whole steps at both ends mean
        // that each decimated value has all its frames.
        lo = std::clamp<qint64>(floorDiv(lo, m_q) * m_q, 0, m_length);
        hi = std::clamp<qint64>(ceilDiv(hi, m_q) * m_q, lo, m_length);
        // Nothing held is needed any more, so the window jumps ahead and the frames between are
        // never read.
        if (lo >= m_end) {
            drop(m_end - m_base);
            m_base = m_end = lo;
        } else if (lo - m_base >= kWsolaPieceFrames) {
            // Erasing moves all that remains, so it waits until a large piece can go at once.
            drop(lo - m_base);
            m_base = lo;
        }
        if (hi <= m_end)
            return true;
        // Converted to input frames and limited to the input; the range is empty where only
        // padding is asked for.
        const qint64 first = std::clamp<qint64>(m_end - m_pad, 0, m_in.frames());
        const qint64 last = std::clamp<qint64>(hi - m_pad, first, m_in.frames());
        if (!m_in.fetch(first, last))
            return false;
        // Appends from m_end on, so the vectors stay contiguous and index 0 remains frame m_base.
        for (qint64 i = m_end; i < hi; ++i) {
            const qint64 at = i - m_pad;
            float sum = 0.0f;
            for (size_t c = 0; c < m_x.size(); ++c) {
                const float v = at >= 0 && at < m_in.frames() ? *m_in.at(int(c), at) : 0.0f;
                m_x[c].push_back(v);
                sum += v;
            }
            m_mono.push_back(sum * m_scale);
        }
        if (m_q >= 2) {
            // Both limits divide evenly by q, so this continues right after the last decimated
            // value.
            for (qint64 j = m_end / m_q; j < hi / m_q; ++j) {
                double sum = 0.0;
                for (int k = 0; k < m_q; ++k)
                    sum += m_mono[size_t(j * m_q + k - m_base)];
                m_dec.push_back(float(sum / m_q));
            }
        }
        // Moved last, because the loops above start from the old end.
        m_end = hi;
        return true;
    }

    // The pointers refer to vector storage and hold until the next cover, which may erase or
    // reallocate.
    const float *x(int channel, qint64 i) const { return m_x[size_t(channel)].data() + (i - m_base); }
    const float *mono(qint64 i) const { return m_mono.data() + (i - m_base); }
    qint64 base() const { return m_base; }
    // Null at a decimation of 1, which makes bestMatch skip its coarse pass.
    const float *decimated() const { return m_q >= 2 ? m_dec.data() : nullptr; }

private:
    void drop(qint64 count)
    {
        for (std::vector<float> &channel : m_x)
            channel.erase(channel.begin(), channel.begin() + count);
        m_mono.erase(m_mono.begin(), m_mono.begin() + count);
        // The count is a multiple of q, as base, end and the new start all are, so the decimated
        // values stay in step with the mono mix.
        if (m_q >= 2)
            m_dec.erase(m_dec.begin(), m_dec.begin() + count / m_q);
    }

    StretchInput &m_in;
    qint64 m_pad;
    qint64 m_length;
    int m_q;
    std::vector<std::vector<float>> m_x;
    std::vector<float> m_mono;
    std::vector<float> m_dec;
    float m_scale;
    // The window holds padded frames m_base up to, but not including, m_end.
    qint64 m_base = 0;
    qint64 m_end = 0;
};

} // namespace

qint64 findBestMatch(qint64 K, int n, qint64 lo, qint64 hi, qint64 preferred, int f, int q, const float *mono,
                     const float *dec)
{
    // Base 0: both arrays start at padded frame 0.
    return bestMatch(K, n, lo, hi, preferred, f, q, mono, dec, 0);
}

bool wsolaStretch(const core::AudioBuffer &in, int sampleRate, core::Frames outFrames, const TimeMap &map,
                  core::AudioBuffer *out, const core::ProgressFn &progress, double from, double to)
{
    if (!out)
        return reportProgress(progress, to);
    StretchInput input(in);
    return wsolaStretch(input, sampleRate, outFrames, map, collectInto(out), progress, from, to);
}

bool wsolaStretch(StretchInput &in, int sampleRate, core::Frames outFrames, const TimeMap &map,
                  const core::OfflineSink &sink, const core::ProgressFn &progress, double from, double to)
{
    const qint64 B = outFrames;
    const int channels = in.channels();
    if (channels < 1 || B < 1)
        return reportProgress(progress, to);
    const VoiceSettings settings = voiceSettings(sampleRate);
    const int f = settings.segmentFrames;
    const int t = settings.searchFrames;
    const int q = settings.decimation;
    // Zeros on both sides let grains and searches near the ends of the input read without special
    // cases; at 48000 this is 1920 + 4 + 16 = 1940 frames.
    const qint64 pad = 4 * f + 4 * q + 16;
    const qint64 Lp = ceilDiv(in.frames() + 2 * pad, q) * q;
    PaddedWindow signal(in, pad, Lp, q);

    std::vector<float> fadeOut(static_cast<size_t>(f)), fadeIn(static_cast<size_t>(f));
    for (int j = 0; j < f; ++j) {
        // A raised cosine falling from 1. Each pair of fades adds up to 1, so a grain that
        // continues its predecessor exactly passes at unchanged level.
        fadeOut[size_t(j)] = float(0.5 + 0.5 * std::cos(M_PI * j / f));
        fadeIn[size_t(j)] = 1.0f - fadeOut[size_t(j)];
    }
    std::vector<std::vector<float>> tail(size_t(channels), std::vector<float>(size_t(f), 0.0f));
    // Energy over f frames at a mean square of 1e-12, an amplitude of about one millionth;
    // anything at or below counts as silence.
    const double thr = f * 1e-12;
    const qint64 blocks = B / f + 2;
    // Pieces are handed on once more than kWsolaPieceFrames are filled, so one further block of up
    // to f frames must still fit.
    core::AudioBuffer piece(channels, kWsolaPieceFrames + f);
    qint64 filled = 0;

    qint64 K = pad;
    for (qint64 L = 0;; ++L) {
        if (L % 64 == 0 && !reportProgress(progress, from + (to - from) * double(L) / double(blocks)))
            return false;
        const MappedPosition mapped = mapToInput(map, double(L * f));
        const qint64 P = std::clamp<qint64>(std::llround(mapped.input), 0, in.frames()) + pad;
        // A grain starts at most 4f before P (or where the last one ended, K + f) and reads
        // 2f on; the searches reach a radius and one grain around P. P never runs backwards,
        // and neither does the lower edge: K is never more than 4f behind the P before.
        if (!signal.cover(std::min(K, P - 6 * f) - 2 * q, std::max(K, P) + 3 * f + 3 * q + 16))
            return false;

        qint64 U = P;
        if (L > 0) {
            // Unity parts tolerate little drift from the map, stretched parts a whole segment. At
            // 48000 an offset of 100 frames is accepted while stretching but exceeds the 96
            // allowed in unity.
            const qint64 radius = mapped.unity ? t : f;
            if (K < 0 || K + 2 * f > Lp) {
                U = P;
            } else {
                // S is where the previous grain would simply run on.
                const qint64 S = K + f;
                if (energyOf(signal.mono(K), 0, f) <= thr) {
                    // A silent reference has nothing to match: follow the map unless
                    // running on reaches sound sooner.
                    if (energyOf(signal.mono(P - f), 0, f) <= thr) {
                        U = P;
                    } else {
                        // Running on may lag at most 4f behind the map. With f = 480, P = 10000
                        // and S = 7000, V is 8080: it is used if the segment before it is silent,
                        // otherwise the grain goes to P.
                        const qint64 V = std::min(std::max(S, std::max<qint64>(f, P - 4 * f)), in.frames() + f + pad);
                        if (V == S)
                            U = S;
                        else
                            U = energyOf(signal.mono(V - f), 0, f) > thr ? P : V;
                    }
                } else if (std::abs(S - P) <= radius) {
                    // Close enough to the map: the fade then joins a signal with itself, so the
                    // input passes through without a seam.
                    U = S;
                } else {
                    U = bestMatch(K, 2 * f, P - radius, P + radius, P, f, q, signal.mono(signal.base()),
                                  signal.decimated(), signal.base());
                }
            }
        }

        const qint64 Q = (L - 1) * f;
        // This grain completes the block starting at Q. The first grain completes none and just
        // fills the tail, and the last block is cut short: with B = 1000 and f = 480 the third one
        // has 40 frames.
        const qint64 R = L >= 1 ? std::min<qint64>(B - Q, f) : 0;
        for (int c = 0; c < channels; ++c) {
            const float *xc = signal.x(c, U - f);
            float *tc = tail[size_t(c)].data();
            float *oc = piece.channel(c) + filled;
            // Must run before the tail is overwritten below, as it still needs the previous
            // grain's fade-out.
            for (qint64 j = 0; j < R; ++j)
                oc[j] = fadeIn[size_t(j)] * xc[j] + tc[j];
            for (int j = 0; j < f; ++j)
                tc[j] = fadeOut[size_t(j)] * xc[f + j];
        }
        filled += R;
        // The frames after this grain's centre are the reference the next one has to match.
        K = U;
        const bool last = L * f >= B;
        if ((last || filled > kWsolaPieceFrames) && filled > 0) {
            if (!sink(piece, filled))
                return false;
            filled = 0;
        }
        if (last)
            return true;
    }
}

} // namespace cv::dsp::timepitch
