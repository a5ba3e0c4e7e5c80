#include "dsp/fx/timepitch/WsolaStretch.h"

#include "dsp/BestCorrelation.h"

#include <algorithm>
#include <cmath>

namespace cv::dsp::timepitch {

namespace {

qint64 floorDiv(qint64 a, qint64 b)
{
    qint64 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

qint64 ceilDiv(qint64 a, qint64 b)
{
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
    const int r = std::max(sampleRate, 1);
    VoiceSettings s;
    s.segmentFrames = std::max(8, int(std::lround(r * 0.01)));
    s.overlapFrames = s.segmentFrames;
    s.searchFrames = std::max(1, r / 500);
    s.decimation = std::max(1, r / 44100);
    return s;
}

qint64 findBestMatch(qint64 K, int n, qint64 lo, qint64 hi, qint64 preferred, int f, int q, const float *mono,
                     const float *dec)
{
    if (hi <= lo)
        return lo;
    qint64 pref = std::clamp(preferred, lo, hi);
    if (q > 1 && dec) {
        const qint64 a = ceilDiv(K, q);
        const qint64 d = a * q - K;
        const qint64 nd = floorDiv(n - d, q);
        const qint64 m0 = ceilDiv(lo - f + d, q);
        const qint64 m1 = floorDiv(hi - f + d, q);
        const qint64 mp = floorDiv(pref - f + d, q);
        if (nd > 7 && m0 < m1) {
            const int i = bestCorrelationOffset(dec + a, dec + m0, int(m1 - m0 + 1), int(nd), int(mp - m0));
            const qint64 coarse = (m0 + i) * q - d + f;
            lo = std::max(lo, coarse - q);
            hi = std::min(hi, coarse + q);
            if (hi < lo)
                return std::clamp(coarse, hi, lo);
            pref = std::clamp(coarse, lo, hi);
        }
    }
    return lo + bestCorrelationOffset(mono + K, mono + (lo - f), int(hi - lo + 1), n, int(pref - lo));
}

bool wsolaStretch(const core::AudioBuffer &in, int sampleRate, core::Frames outFrames, const TimeMap &map,
                  core::AudioBuffer *out, const core::ProgressFn &progress, double from, double to)
{
    const qint64 B = outFrames;
    const int channels = in.channels;
    if (!out || channels < 1 || B < 1)
        return reportProgress(progress, to);
    const VoiceSettings settings = voiceSettings(sampleRate);
    const int f = settings.segmentFrames;
    const int t = settings.searchFrames;
    const int q = settings.decimation;
    const qint64 pad = 4 * f + 4 * q + 16;
    const qint64 Lp = ceilDiv(in.frames + 2 * pad, q) * q;

    std::vector<std::vector<float>> x(size_t(channels), std::vector<float>(size_t(Lp), 0.0f));
    for (int c = 0; c < channels; ++c)
        std::copy(in.channel(c), in.channel(c) + in.frames, x[size_t(c)].begin() + pad);
    std::vector<float> mono(static_cast<size_t>(Lp), 0.0f);
    const float scale = 1.0f / float(channels);
    for (qint64 i = 0; i < Lp; ++i) {
        float sum = 0.0f;
        for (int c = 0; c < channels; ++c)
            sum += x[size_t(c)][size_t(i)];
        mono[size_t(i)] = sum * scale;
    }
    std::vector<float> dec;
    if (q >= 2) {
        dec.assign(size_t(Lp / q), 0.0f);
        for (qint64 i = 0; i < Lp / q; ++i) {
            double sum = 0.0;
            for (int k = 0; k < q; ++k)
                sum += mono[size_t(i * q + k)];
            dec[size_t(i)] = float(sum / q);
        }
    }
    std::vector<float> fadeOut(static_cast<size_t>(f)), fadeIn(static_cast<size_t>(f));
    for (int j = 0; j < f; ++j) {
        fadeOut[size_t(j)] = float(0.5 + 0.5 * std::cos(M_PI * j / f));
        fadeIn[size_t(j)] = 1.0f - fadeOut[size_t(j)];
    }
    std::vector<std::vector<float>> tail(size_t(channels), std::vector<float>(size_t(f), 0.0f));
    const double thr = f * 1e-12;
    const qint64 blocks = B / f + 2;

    qint64 K = pad;
    for (qint64 L = 0;; ++L) {
        if (L % 64 == 0 && !reportProgress(progress, from + (to - from) * double(L) / double(blocks)))
            return false;
        const MappedPosition mapped = mapToInput(map, double(L * f));
        const qint64 P = std::clamp<qint64>(std::llround(mapped.input), 0, in.frames) + pad;

        qint64 U = P;
        if (L > 0) {
            const qint64 radius = mapped.unity ? t : f;
            if (K < 0 || K + 2 * f > Lp) {
                U = P;
            } else {
                const qint64 S = K + f;
                if (energyOf(mono.data(), K, f) <= thr) {
                    // A silent reference has nothing to match: follow the map unless
                    // running on reaches sound sooner.
                    if (energyOf(mono.data(), P - f, f) <= thr) {
                        U = P;
                    } else {
                        const qint64 V = std::min(std::max(S, std::max<qint64>(f, P - 4 * f)), in.frames + f + pad);
                        if (V == S)
                            U = S;
                        else
                            U = energyOf(mono.data(), V - f, f) > thr ? P : V;
                    }
                } else if (std::abs(S - P) <= radius) {
                    U = S;
                } else {
                    U = findBestMatch(K, 2 * f, P - radius, P + radius, P, f, q, mono.data(),
                                      dec.empty() ? nullptr : dec.data());
                }
            }
        }

        const qint64 Q = (L - 1) * f;
        const qint64 R = L >= 1 ? std::min<qint64>(B - Q, f) : 0;
        for (int c = 0; c < channels; ++c) {
            const float *xc = x[size_t(c)].data();
            float *tc = tail[size_t(c)].data();
            float *oc = out->channel(c);
            for (qint64 j = 0; j < R; ++j)
                oc[Q + j] = fadeIn[size_t(j)] * xc[U - f + j] + tc[j];
            for (int j = 0; j < f; ++j)
                tc[j] = fadeOut[size_t(j)] * xc[U + j];
        }
        K = U;
        if (L * f >= B)
            return true;
    }
}

} // namespace cv::dsp::timepitch
