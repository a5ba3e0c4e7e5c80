#include "dsp/BiquadFilter.h"

#include <algorithm>
#include <cmath>

namespace cv::dsp {

namespace {

// State this small only decays further; zeroing it keeps silent tails out of denormal arithmetic.
constexpr double kFlushBelow = 1e-30;

// Several sections in series, software-pipelined: step t runs section i on sample t - i, so
// the sections of one step do not wait on each other and their recursions overlap. Between
// sections the signal is rounded to float exactly as it is when each section runs over the
// block on its own, so both ways agree to the bit. V is double for one channel or a pair of
// doubles for two channels at once (lane c is channel c).
using Pair = double __attribute__((vector_size(16)));
using FloatPair = float __attribute__((vector_size(8)));

inline double roundToFloat(double y)
{
    return double(float(y));
}

inline Pair roundToFloat(Pair y)
{
    return __builtin_convertvector(__builtin_convertvector(y, FloatPair), Pair);
}

template<typename V, int N>
struct Series {
    V b0[N], b1[N], b2[N], a1[N], a2[N];
    V s1[N], s2[N];
    V pipe[N]{}; // pipe[i]: what section i gave in the previous step

    V step(int i, V x)
    {
        const V y = b0[i] * x + s1[i];
        s1[i] = b1[i] * x - a1[i] * y + s2[i];
        s2[i] = b2[i] * x - a2[i] * y;
        return roundToFloat(y);
    }

    // The first and last N - 1 steps, where some sections have no sample.
    template<typename Load, typename Store>
    void edgeStep(int t, int frames, Load load, Store store)
    {
        for (int i = N - 1; i >= 0; --i) {
            const int sample = t - i;
            if (sample < 0 || sample >= frames)
                continue;
            pipe[i] = step(i, i == 0 ? load(sample) : pipe[i - 1]);
            if (i == N - 1)
                store(sample, pipe[i]);
        }
    }

    template<typename Load, typename Store>
    void run(int frames, Load load, Store store)
    {
        int t = 0;
        for (; t < N - 1 && t < frames + N - 1; ++t)
            edgeStep(t, frames, load, store);
        for (; t < frames; ++t) {
            for (int i = N - 1; i >= 1; --i)
                pipe[i] = step(i, pipe[i - 1]);
            pipe[0] = step(0, load(t));
            store(t - N + 1, pipe[N - 1]);
        }
        for (; t < frames + N - 1; ++t)
            edgeStep(t, frames, load, store);
    }
};

// Filters one channel (second == null) or two channels through N sections; s1 and s2 hold the
// state of the first channel's sections, then of the second's.
template<int N>
void runSeries(const BiquadCoefficients *const *k, double *s1, double *s2, float *first, float *second, int frames)
{
    if (second) {
        Series<Pair, N> run;
        for (int i = 0; i < N; ++i) {
            run.b0[i] = Pair{k[i]->b0, k[i]->b0};
            run.b1[i] = Pair{k[i]->b1, k[i]->b1};
            run.b2[i] = Pair{k[i]->b2, k[i]->b2};
            run.a1[i] = Pair{k[i]->a1, k[i]->a1};
            run.a2[i] = Pair{k[i]->a2, k[i]->a2};
            run.s1[i] = Pair{s1[i], s1[N + i]};
            run.s2[i] = Pair{s2[i], s2[N + i]};
        }
        run.run(
            frames, [&](int t) { return Pair{double(first[t]), double(second[t])}; },
            [&](int t, Pair y) {
                first[t] = float(y[0]);
                second[t] = float(y[1]);
            });
        for (int i = 0; i < N; ++i) {
            s1[i] = run.s1[i][0];
            s1[N + i] = run.s1[i][1];
            s2[i] = run.s2[i][0];
            s2[N + i] = run.s2[i][1];
        }
        return;
    }
    Series<double, N> run;
    for (int i = 0; i < N; ++i) {
        run.b0[i] = k[i]->b0;
        run.b1[i] = k[i]->b1;
        run.b2[i] = k[i]->b2;
        run.a1[i] = k[i]->a1;
        run.a2[i] = k[i]->a2;
        run.s1[i] = s1[i];
        run.s2[i] = s2[i];
    }
    run.run(
        frames, [&](int t) { return double(first[t]); }, [&](int t, double y) { first[t] = float(y); });
    for (int i = 0; i < N; ++i) {
        s1[i] = run.s1[i];
        s2[i] = run.s2[i];
    }
}

using SeriesRunner = void (*)(const BiquadCoefficients *const *, double *, double *, float *, float *, int);
// Four sections' state, coefficients and pipeline of a channel pair still fit the registers.
constexpr int kSeriesMax = 4;
constexpr SeriesRunner kSeriesRunners[kSeriesMax + 1] = {nullptr, runSeries<1>, runSeries<2>, runSeries<3>,
                                                         runSeries<4>};

} // namespace

void BiquadFilter::processSeries(BiquadFilter *const *filters, int count, float *const *channels, int channelCount,
                                 int frames)
{
    if (frames <= 0 || channels == nullptr)
        return;
    const int nch = std::clamp(channelCount, 0, kMaxChannels);
    int first = 0;
    while (first < count) {
        if (filters[first]->rampRemaining > 0) {
            filters[first]->process(channels, nch, frames);
            ++first;
            continue;
        }
        int n = 1;
        while (n < kSeriesMax && first + n < count && filters[first + n]->rampRemaining == 0)
            ++n;
        const BiquadCoefficients *k[kSeriesMax];
        for (int i = 0; i < n; ++i)
            k[i] = &filters[first + i]->current;
        for (int c = 0; c < nch; c += 2) {
            const int pair = std::min(2, nch - c);
            double s1[2 * kSeriesMax], s2[2 * kSeriesMax];
            for (int j = 0; j < pair; ++j)
                for (int i = 0; i < n; ++i) {
                    s1[j * n + i] = filters[first + i]->state[size_t(c + j)].s1;
                    s2[j * n + i] = filters[first + i]->state[size_t(c + j)].s2;
                }
            kSeriesRunners[n](k, s1, s2, channels[c], pair == 2 ? channels[c + 1] : nullptr, frames);
            for (int j = 0; j < pair; ++j)
                for (int i = 0; i < n; ++i) {
                    double a = s1[j * n + i], b = s2[j * n + i];
                    if (std::abs(a) < kFlushBelow && std::abs(b) < kFlushBelow)
                        a = b = 0.0;
                    filters[first + i]->state[size_t(c + j)] = {a, b};
                }
        }
        first += n;
    }
}

void BiquadFilter::setCoefficients(const BiquadCoefficients &coefficients)
{
    current = coefficients;
    target = coefficients;
    rampRemaining = 0;
}

void BiquadFilter::setTarget(const BiquadCoefficients &coefficients)
{
    if (coefficients == target)
        return;
    target = coefficients;
    if (rampLength > 0) {
        const double n = rampLength;
        rampRemaining = rampLength;
        increments.b0 = (target.b0 - current.b0) / n;
        increments.b1 = (target.b1 - current.b1) / n;
        increments.b2 = (target.b2 - current.b2) / n;
        increments.a1 = (target.a1 - current.a1) / n;
        increments.a2 = (target.a2 - current.a2) / n;
    } else {
        current = target;
        rampRemaining = 0;
    }
}

void BiquadFilter::setRampLength(int samples)
{
    rampLength = std::max(samples, 0);
}

void BiquadFilter::reset()
{
    state.fill(State{});
}

void BiquadFilter::process(float *const *channels, int channelCount, int frames)
{
    if (frames <= 0 || channels == nullptr)
        return;
    const int nch = std::clamp(channelCount, 0, kMaxChannels);

    int t = 0;
    // Sample-major while the ramp runs: every channel must see the same coefficients on the same frame.
    for (; t < frames && rampRemaining > 0; ++t) {
        --rampRemaining;
        if (rampRemaining == 0) {
            current = target;
        } else {
            current.b0 += increments.b0;
            current.b1 += increments.b1;
            current.b2 += increments.b2;
            current.a1 += increments.a1;
            current.a2 += increments.a2;
        }
        for (int c = 0; c < nch; ++c) {
            State &st = state[size_t(c)];
            const double x = channels[c][t];
            const double y = current.b0 * x + st.s1;
            st.s1 = current.b1 * x - current.a1 * y + st.s2;
            st.s2 = current.b2 * x - current.a2 * y;
            channels[c][t] = float(y);
        }
    }
    if (t < frames)
        processStatic(channels, nch, t, frames - t);
}

void BiquadFilter::processStatic(float *const *channels, int channelCount, int first, int frames)
{
    const double b0 = current.b0, b1 = current.b1, b2 = current.b2, a1 = current.a1, a2 = current.a2;
    for (int c = 0; c < channelCount; ++c) {
        float *p = channels[c] + first;
        double s1 = state[size_t(c)].s1;
        double s2 = state[size_t(c)].s2;
        int t = 0;
        for (; t + 4 <= frames; t += 4) {
            for (int k = 0; k < 4; ++k) {
                const double x = p[t + k];
                const double y = b0 * x + s1;
                s1 = b1 * x - a1 * y + s2;
                s2 = b2 * x - a2 * y;
                p[t + k] = float(y);
            }
        }
        for (; t < frames; ++t) {
            const double x = p[t];
            const double y = b0 * x + s1;
            s1 = b1 * x - a1 * y + s2;
            s2 = b2 * x - a2 * y;
            p[t] = float(y);
        }
        if (std::abs(s1) < kFlushBelow && std::abs(s2) < kFlushBelow)
            s1 = s2 = 0.0;
        state[size_t(c)].s1 = s1;
        state[size_t(c)].s2 = s2;
    }
}

} // namespace cv::dsp
