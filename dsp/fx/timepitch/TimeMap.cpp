/*
 * Finds the attacks in a signal and builds a piecewise linear map from output to input time that
 * runs at unit speed around them. The search makes two passes over the input: the first measures
 * how much each short spectrum rises over the one before, the second places each peak of that
 * curve on a sample using the mono mix and its running energy. The onsets come out in ascending
 * order, which the map needs because it drops any that do not advance. The stretchers' position
 * lookup then relies on the map's segments following each other without gaps.
 */
#include "dsp/fx/timepitch/TimeMap.h"

#include "dsp/RealFft.h"
#include "dsp/Window.h"
#include "dsp/fx/timepitch/StretchInput.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>

namespace cv::dsp::timepitch {

std::vector<float> mixToMono(const core::AudioBuffer &in)
{
    std::vector<float> x(static_cast<size_t>(std::max<qint64>(in.frames, 0)), 0.0f);
    if (in.channels < 1)
        return x;
    const float scale = 1.0f / float(std::max(1, in.channels));
    for (qint64 i = 0; i < in.frames; ++i) {
        float sum = 0.0f;
        for (int c = 0; c < in.channels; ++c)
            sum += in.channel(c)[i];
        x[size_t(i)] = sum * scale;
    }
    return x;
}

namespace {

// The channels' mean of frames `from` up to `to` of the last fetch, as mixToMono makes it.
void mixFrames(const StretchInput &in, qint64 from, qint64 to, float scale, float *x)
{
    // Channel by channel, each frame's sum still adds its channels in order from zero.
    const qint64 count = to - from;
    std::fill(x, x + count, 0.0f);
    for (int c = 0; c < in.channels(); ++c) {
        const float *samples = in.at(c, from);
        for (qint64 i = 0; i < count; ++i)
            x[i] += samples[i];
    }
    for (qint64 i = 0; i < count; ++i)
        x[i] *= scale;
}

// The mono mix and its running energy C (C(i): the sum of x^2 before frame i, summed from
// the first frame on in order) over a window that moves forward: the attack search reads
// both only near its candidates, and the sums stay the ones a whole-range pass makes.
class MonoEnergy
{
public:
    explicit MonoEnergy(StretchInput &in)
        : m_in(in), m_scale(1.0f / float(std::max(1, in.channels())))
    {
        // C(0) is 0; the sums hold one entry more than the samples, so that C is readable at both
        // ends of the window.
        m_sums.push_back(0.0);
    }

    // x(i) for lo <= i < hi and C(i) for lo <= i <= hi become readable (limited to the range).
    bool cover(qint64 lo, qint64 hi)
    {
        lo = std::clamp<qint64>(lo, 0, m_in.frames());
        hi = std::clamp<qint64>(hi, lo, m_in.frames());
        // Skipped frames are still read and added to the running sum, otherwise C would lose their
        // energy; only their storage is saved. The window then restarts with C(lo) as its single
        // sum.
        if (lo > m_end) {
            if (!advance(lo, false))
                return false;
            m_x.clear();
            m_sums.assign(1, m_running);
            m_base = m_end;
        } else if (lo > m_base) {
            // Both vectors lose the same number of entries, which keeps their shared base and the
            // one extra sum.
            m_x.erase(m_x.begin(), m_x.begin() + (lo - m_base));
            m_sums.erase(m_sums.begin(), m_sums.begin() + (lo - m_base));
            m_base = lo;
        }
        return advance(hi, true);
    }

    float x(qint64 i) const { return m_x[size_t(i - m_base)]; }
    double sum(qint64 i) const { return m_sums[size_t(i - m_base)]; }

private:
    // Mixes and sums up to `to` in steps of at most 65536 frames; `keep` decides whether samples
    // and sums are stored or only the running total grows.
    bool advance(qint64 to, bool keep)
    {
        constexpr qint64 kStep = 1 << 16;
        std::vector<float> mixed;
        while (m_end < to) {
            const qint64 count = std::min(kStep, to - m_end);
            if (!m_in.fetch(m_end, m_end + count))
                return false;
            mixed.resize(size_t(count));
            mixFrames(m_in, m_end, m_end + count, m_scale, mixed.data());
            for (const float v : mixed) {
                m_running += double(v) * v;
                if (keep) {
                    m_x.push_back(v);
                    m_sums.push_back(m_running);
                }
            }
            m_end += count;
        }
        return true;
    }

    StretchInput &m_in;
    float m_scale;
    std::vector<float> m_x;
    std::vector<double> m_sums; // C(m_base) .. C(m_end)
    qint64 m_base = 0;
    qint64 m_end = 0;
    double m_running = 0.0;
};

} // namespace

std::vector<core::Frames> detectTransients(const core::AudioBuffer &in, int sampleRate, double threshold)
{
    StretchInput input(in);
    std::vector<core::Frames> onsets;
    detectTransients(input, sampleRate, threshold, &onsets);
    return onsets;
}

// Returns true with no onsets for input that is too short or silent; false means the callback
// cancelled or a fetch failed, and `found` may then hold only part of the onsets.
bool detectTransients(StretchInput &in, int sampleRate, double threshold, std::vector<core::Frames> *found,
                      const core::ProgressFn &progress)
{
    std::vector<qint64> &onsets = *found;
    onsets.clear();
    const qint64 rate = std::max(sampleRate, 1);
    // The smallest power of two covering about 20 ms: at 48000 Hz the goal is 960, so M is 1024
    // and the hop 256.
    qint64 M = 1;
    while (M < qint64(double(rate) * 0.02) && M < (qint64(1) << 30))
        M *= 2;
    M = std::clamp<qint64>(M, 64, 8192);
    const qint64 hop = M / 4;
    const qint64 frames = in.frames();
    if (in.channels() < 1 || frames < 4 * M)
        return true;

    const float scale = 1.0f / float(std::max(1, in.channels()));
    const qint64 K = frames / hop + 1;
    const int bins = int(M / 2 + 1);
    const std::vector<float> window = makeWindow(WindowHann, int(M), true);
    const auto fft = RealFft::shared(int(M));

    std::vector<double> energy(static_cast<size_t>(K), 0.0), flux(static_cast<size_t>(K), 0.0);
    // Room for M / 2 + 1 complex bins, since the transform works in place.
    std::vector<float> frame(size_t(M) + 2);
    std::vector<float> mixed(static_cast<size_t>(M));
    std::vector<float> magnitude(static_cast<size_t>(bins)), previous(static_cast<size_t>(bins), 0.0f);
    for (qint64 k = 0; k < K; ++k) {
        if (k % 1024 == 0 && !reportProgress(progress, 0.6 * double(k) / double(K)))
            return false;
        // Frame k is centred on k * hop, so the first ones begin before the signal. With M = 1024,
        // frame 0 starts at -512 and lo is 512: the first half is filled with zeros.
        const qint64 start = k * hop - M / 2;
        const qint64 lo = std::clamp<qint64>(-start, 0, M);
        const qint64 hi = std::clamp<qint64>(frames - start, lo, M);
        if (!in.fetch(start + lo, start + hi))
            return false;
        mixFrames(in, start + lo, start + hi, scale, mixed.data());
        for (qint64 i = 0; i < M; ++i)
            frame[size_t(i)] = (i >= lo && i < hi) ? mixed[size_t(i - lo)] * window[size_t(i)] : 0.0f;
        fft->forward(frame.data(), frame.data());
        double e = 0.0, f = 0.0;
        for (int b = 0; b < bins; ++b) {
            const float re = frame[size_t(2 * b)], im = frame[size_t(2 * b + 1)];
            magnitude[size_t(b)] = std::sqrt(re * re + im * im);
            e += magnitude[size_t(b)];
            // Only rising bins count, so a decaying sound adds nothing to the flux.
            if (k > 0)
                f += std::max(0.0f, magnitude[size_t(b)] - previous[size_t(b)]);
        }
        energy[size_t(k)] = e;
        flux[size_t(k)] = k > 0 ? f : 0.0;
        // The old values left in `magnitude` are all overwritten by the next frame.
        std::swap(magnitude, previous);
    }
    const double emax = std::max(0.0, *std::max_element(energy.begin(), energy.end()));
    if (emax <= 0.0)
        return true;
    std::vector<double> novelty(static_cast<size_t>(K));
    // Dividing by the frame's own magnitude sum makes the measure independent of loudness, and the
    // small share of the loudest frame keeps near-silence from scoring high. With flux 4, energy
    // 10 and emax 100 it gives 4 / 10.1, about 0.396.
    for (qint64 k = 0; k < K; ++k)
        novelty[size_t(k)] = flux[size_t(k)] / (energy[size_t(k)] + 0.001 * emax);
    std::vector<double>().swap(energy);
    std::vector<double>().swap(flux);

    // The second pass reads the input again from its start.
    in.rewind();
    MonoEnergy mono(in);
    const auto E = [&](qint64 a, qint64 b) {
        a = std::clamp<qint64>(a, 0, frames);
        b = std::clamp<qint64>(b, 0, frames);
        return b > a ? mono.sum(b) - mono.sum(a) : 0.0;
    };
    // At 48000 Hz, w is 96 frames (2 ms) and minGap 1440 (30 ms).
    const qint64 w = std::max<qint64>(4, rate / 500);
    const qint64 minGap = std::max<qint64>(M, 3 * rate / 100);

    for (qint64 k = 2; k < K; ++k) {
        if (k % 1024 == 0 && !reportProgress(progress, 0.6 + 0.4 * double(k) / double(K)))
            return false;
        const double n = novelty[size_t(k)];
        if (n < threshold)
            continue;
        // Strictly above the three frames before but only not below the three after, so a plateau
        // yields its first frame. At k = 2 the third comparison falls back to frame 0.
        if (!(n > novelty[size_t(k - 1)] && n > novelty[size_t(k - 2)] && n > novelty[size_t(k - std::min<qint64>(3, k))]))
            continue;
        bool peak = true;
        for (qint64 j = k + 1; j <= k + 3 && j < K; ++j)
            peak = peak && novelty[size_t(j)] <= n;
        if (!peak)
            continue;
        if (k - 3 >= 0) {
            double sum = 0.0;
            int count = 0;
            // The peak must reach 1.8 times the mean of up to twelve earlier frames: with a mean
            // of 0.25 it needs 0.45. The two frames just before it are left out, as the attack may
            // already have begun there.
            for (qint64 j = std::max<qint64>(0, k - 14); j <= k - 3; ++j) {
                sum += novelty[size_t(j)];
                ++count;
            }
            if (count > 0 && n < 1.8 * sum / count)
                continue;
        }

        // The strongest energy rise near the frame; later near-equal rises move it on.
        double best = 0.0;
        qint64 pos = -1;
        const qint64 first = std::max<qint64>(1, (k - 1) * hop);
        const qint64 end = std::min(frames - 1, (k + 1) * hop + M / 2);
        // The margins cover the energy windows of w frames on both sides and the edge search
        // below, which reads back to x(pos - w - 1). The lower bound does not fall as k grows, as
        // the forward-moving window requires.
        if (!mono.cover(first - w - 1, end + w + 1))
            return false;
        for (qint64 i = first; i < end; ++i) {
            const double rise = E(i, i + w) - E(i - w, i);
            // With best = 100, a rise of 100.2 replaces it, while 99.95 only moves the position;
            // leaving best unchanged there stops it from drifting down over a long run of
            // near-equal rises.
            if (rise > best * 1.001) {
                best = rise;
                pos = i;
            } else if (rise >= best * 0.999 && best > 0.0) {
                pos = i;
            }
        }
        if (pos < 0)
            continue;
        // The onset is the largest step between neighbouring samples within w of that position,
        // the earliest one if several are equal.
        qint64 onset = -1;
        float sharpest = -1.0f;
        for (qint64 j = std::max<qint64>(1, pos - w); j <= std::min(frames - 1, pos + w); ++j) {
            const float edge = std::fabs(mono.x(j) - mono.x(j - 1));
            if (edge > sharpest) {
                sharpest = edge;
                onset = j;
            }
        }
        // Onsets closer than M to either end are dropped.
        if (onset < M || onset > frames - M)
            continue;
        // Neighbouring peaks can lead to the same attack; the first onset found stays.
        if (!onsets.empty() && onset - onsets.back() < minGap)
            continue;
        onsets.push_back(onset);
    }
    return true;
}

// Places an anchor at both ends and at each usable transient, then splits every gap between
// anchors into a unity part after the first, a stretched middle and a unity part before the
// second. Empty input or output gives a map without segments.
TimeMap buildTimeMap(core::Frames inFrames, core::Frames outFrames, const std::vector<core::Frames> &transients,
                     core::Frames keepBefore, core::Frames keepAfter)
{
    TimeMap map;
    if (inFrames <= 0 || outFrames <= 0)
        return map;
    map.inFrames = inFrames;
    map.outFrames = outFrames;
    const qint64 kb = std::max<qint64>(keepBefore, 0);
    const qint64 ka = std::max<qint64>(keepAfter, 0);
    const double scale = double(outFrames) / double(inFrames);

    std::vector<TimeAnchor> anchors;
    anchors.push_back({0, 0, 0, ka});
    for (const qint64 t : transients) {
        // Transients move by the overall ratio; one that does not advance past the last anchor in
        // both input and output is skipped, so every gap is at least one frame long on both sides.
        const qint64 o = std::llround(double(t) * scale);
        const TimeAnchor &last = anchors.back();
        if (t > last.inPos && o > last.outPos && t < inFrames && o < outFrames)
            anchors.push_back({t, o, kb, ka});
    }
    anchors.push_back({inFrames, outFrames, kb, 0});

    const auto add = [&map](qint64 outStart, qint64 outEnd, qint64 inStart, qint64 inEnd, bool unity) {
        map.segments.push_back({double(outStart), double(inStart), double(outEnd), double(inEnd), unity});
    };
    for (size_t a = 0; a + 1 < anchors.size(); ++a) {
        TimeAnchor &p = anchors[a];
        TimeAnchor &n = anchors[a + 1];
        // Kept parts may take at most half of the shorter gap and shrink in proportion. For gaps
        // of 1000 in and 600 out with 300 kept on each side, half is 300 and both become 150,
        // leaving 700 input frames to fill 300 output frames.
        const qint64 half = std::min(n.inPos - p.inPos, n.outPos - p.outPos) / 2;
        const qint64 sum = n.keepBefore + p.keepAfter;
        if (sum > half) {
            p.keepAfter = p.keepAfter * half / sum;
            n.keepBefore = n.keepBefore * half / sum;
        }
        if (p.keepAfter > 0)
            add(p.outPos, p.outPos + p.keepAfter, p.inPos, p.inPos + p.keepAfter, true);
        if (n.outPos - n.keepBefore > p.outPos + p.keepAfter)
            add(p.outPos + p.keepAfter, n.outPos - n.keepBefore, p.inPos + p.keepAfter, n.inPos - n.keepBefore, false);
        if (n.keepBefore > 0)
            add(n.outPos - n.keepBefore, n.outPos, n.inPos - n.keepBefore, n.inPos, true);
    }
    return map;
}

// Positions outside the map continue at unit speed from its nearest end; the flag tells whether
// the position lies where time is not stretched.
MappedPosition mapToInput(const TimeMap &map, double o)
{
    if (map.segments.empty())
        return {o, true};
    const TimeSegment &first = map.segments.front();
    if (o < first.outStart)
        return {o - first.outStart + first.inStart, true};
    const TimeSegment &last = map.segments.back();
    if (o >= last.outEnd)
        return {o - last.outEnd + last.inEnd, true};
    // Finds the first segment ending after `o`, so a shared boundary belongs to the later segment.
    // The check against the last end above guarantees there is one.
    const auto it = std::upper_bound(map.segments.begin(), map.segments.end(), o,
                                     [](double value, const TimeSegment &s) { return value < s.outEnd; });
    const TimeSegment &s = *it;
    if (s.unity)
        return {o - s.outStart + s.inStart, true};
    // Linear within the segment: for output 150..450 over input 150..850, o = 300 gives 150 + 700
    // * 150 / 300 = 500.
    return {s.inStart + (s.inEnd - s.inStart) * (o - s.outStart) / (s.outEnd - s.outStart), false};
}

bool reportProgress(const core::ProgressFn &progress, double fraction)
{
    // Without a callback the work goes on; otherwise its false return is the request to stop.
    if (!progress)
        return true;
    return progress(std::clamp(fraction, 0.0, 1.0));
}

} // namespace cv::dsp::timepitch
