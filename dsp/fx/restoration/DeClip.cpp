/*
 * Detects flat-topped samples as they arrive, rebuilds them inside a sliding window and controls
 * the resulting level. scanInput writes a mask beside the history, where 1 means clipped and 2
 * means part of a run that will not be repaired. repairChannel consumes the mask and rewrites the
 * history, emitOutput passes the finished hop through a one-hop delay under an automatic gain, and
 * shiftState moves the mask along. The offline class runs the same processor over a whole range,
 * in memory or in streamed passes, and replaces the hop gain with one static scale.
 */
#include "dsp/fx/restoration/DeClip.h"

#include "core/PeakMagnitude.h"
#include "core/ReadToBuffer.h"
#include "dsp/fx/ProcessorOffline.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace cv::dsp::fx {

namespace {
constexpr int kDeClipOrder = ArInterpolator::kOrder;
// -0.1 dBFS: the ceiling the rebuilt peaks are brought under.
constexpr double kCeiling = 0.98855;
constexpr core::Frames kDeClipBlockFrames = 4096;
} // namespace

double DeClip::readout(const QString &name) const
{
    if (name == QLatin1String("repaired"))
        return double(m_repairedCount.load(std::memory_order_relaxed));
    if (name == QLatin1String("gain"))
        return double(m_gainDb);
    return 0.0;
}

void DeClip::allocate()
{
    m_maxGap = int(std::ceil(m_spec.sampleRate * 0.008));
    configureWindow(m_maxGap, 72);
    m_masks.assign(size_t(windowChannels()) * size_t(m_windowLength), 0);
    // One hop of repaired audio waits here, which is why the latency counts two hops.
    m_delay.assign(size_t(windowChannels()) * size_t(m_hop), 0.0f);
    m_rampLength = std::max(1, int(m_spec.sampleRate * 20 * 0.001));
    m_latency = m_leadLength + 2 * m_hop;
}

void DeClip::readParams(const core::ParamValues &values)
{
    m_autoLevel = values.number(QStringLiteral("autoLevel")) >= 0.5;
    m_clipLevel = values.number(QStringLiteral("clipLevel"));
    m_tolerance = values.number(QStringLiteral("tolerance")) * 0.01;
    m_headroom = values.number(QStringLiteral("headroom"));
    m_autoGain = values.number(QStringLiteral("autoGain")) >= 0.5;
}

void DeClip::updateCoefficients()
{
    const double target = std::pow(10.0, m_headroom / 20.0);
    // An unchanged target leaves a running ramp alone. A new one ramps from the present gain: at
    // 48000 Hz, -6 dB moves from 1.0 to about 0.501 in 960 steps.
    if (target == m_gainTarget)
        return;
    m_gainTarget = target;
    m_gainRemaining = m_rampLength;
    m_gainStep = (m_gainTarget - m_gainCurrent) / m_rampLength;
}

void DeClip::snapSmoothers()
{
    m_gainCurrent = m_gainTarget;
    m_gainRemaining = 0;
}

void DeClip::clearState()
{
    clearWindow();
    std::fill(m_masks.begin(), m_masks.end(), 0);
    std::fill(m_delay.begin(), m_delay.end(), 0.0f);
    m_runningPeak.fill(0.0f);
    m_runLength.fill(0);
    m_automaticGain = 1.0;
    m_repairedCount.store(0, std::memory_order_relaxed);
    m_gainDb = 0.0f;
}

// Reads two samples back, so position must be at least 2. A sample's mark is set when its
// successor arrives, so the last sample of a batch stays undecided until a later call; the run
// length and peak persist per channel for that.
void DeClip::scanInput(int channel, int position, int count)
{
    const float level = m_autoLevel ? float(m_knownPeak) : float(std::pow(10.0, m_clipLevel / 20.0));
    const float c = float(m_tolerance);
    const float d = 1.0f - c;
    const float *h = history(channel);
    uint8_t *m = mask(channel);
    float &peak = m_runningPeak[size_t(channel)];
    int &run = m_runLength[size_t(channel)];
    // Each new sample decides whether the one before it sits on a flat top.
    for (int q = position; q < position + count; ++q) {
        const float y = h[q - 1];
        const float y2 = h[q - 2];
        const float x = h[q];
        const float ay = std::fabs(y);
        // Without a set level the reference is the largest magnitude so far, including the current
        // sample, so it follows a rising signal at once.
        const float reference = level > 0.0f ? level : std::max(peak, std::fabs(x));
        // With a reference of 1.0 and a tolerance of 0.01, a sample must reach 0.99 and, in
        // automatic mode, lie within 0.0001 of a neighbour.
        const float flatness = reference * c * 0.01f;
        const bool clipped = ay >= d * reference && ay > 0.001f
                             && (!m_autoLevel || flatness >= std::fabs(y - y2) || flatness >= std::fabs(x - y));
        if (clipped) {
            // Held just past the longest repairable run, so hours of a stuck signal cannot overflow it.
            run = std::min(run + 1, m_maxGap + 1);
            // Only the samples past the limit get 2 here; repairChannel meets that 2 at the end of
            // the earlier 1s and rejects them too.
            m[q - 1] = run > m_maxGap ? 2 : 1;
        } else {
            run = 0;
            m[q - 1] = 0;
        }
        peak = std::max(peak, std::fabs(x));
    }
}

void DeClip::shapeOutput(const core::AudioBlock &block, core::Frames offset, int frames, int channels)
{
    for (int i = 0; i < frames; ++i) {
        if (m_gainRemaining > 0) {
            if (m_gainRemaining == 1)
                m_gainCurrent = m_gainTarget;
            else
                m_gainCurrent += m_gainStep;
            --m_gainRemaining;
        }
        const float g = float(m_gainCurrent);
        if (g != 1.0f)
            for (int c = 0; c < channels; ++c)
                block.channels[c][offset + i] *= g;
    }
}

// The estimate of a clipped sample must lie at or beyond the clipped value.
void DeClip::clampToClipped(const float *h, int from, int to)
{
    // Here from and to index m_indexList, not the window. With a clipped value of 0.9, an estimate
    // of 0.7 is raised to 0.9 and 1.2 stays.
    double *work = m_work.data();
    for (int j = from; j < to; ++j) {
        const int p = m_indexList[size_t(j)];
        if ((h[p] > 0.0f && work[p] < h[p]) || (h[p] <= 0.0f && work[p] > h[p]))
            work[p] = h[p];
    }
}

// Accepts runs that begin in the current hop, solves them together with nearby later ones, then
// writes back only the accepted ones. The trial values live in m_work, so the history keeps the
// clipped values as limits until the end.
void DeClip::repairChannel(int channel)
{
    const int n = m_windowLength;
    const int last = n - kDeClipOrder;
    const int regionEnd = m_contextLength + m_hop;
    float *h = history(channel);
    uint8_t *m = mask(channel);

    int accepted = 0;
    int runEnd = 0;
    for (int i = m_contextLength; i < regionEnd && i < last; ++i) {
        if (m[i] != 1)
            continue;
        int e = i;
        while (e < n && m[e] == 1)
            ++e;
        // No full model context is left beyond last, and a following 2 shows an overlong run;
        // either way the whole run is marked 2 and keeps its samples.
        if (e >= last || m[e] == 2) {
            std::fill(m + i, m + e, uint8_t(2));
        } else if (m_autoLevel && e - i <= 2) {
            // In automatic mode one or two level samples may be an ordinary rounded peak, so they
            // are left alone.
            std::fill(m + i, m + e, uint8_t(0));
        } else {
            for (int p = i; p < e; ++p)
                m_indexList[size_t(accepted++)] = p;
            runEnd = e;
        }
        i = e;
    }
    if (accepted == 0)
        return;

    // Clipped samples just after the accepted runs are solved with them, so the model
    // does not treat their flat tops as true context; they are written in a later hop.
    int listed = accepted;
    // Within 64 samples of the last accepted run any marked sample joins; past that, only an
    // unbroken run continues, up to its first unmarked sample.
    for (int p = std::max(runEnd, regionEnd); p < last; ++p) {
        if (p < std::min(last, runEnd + 64)) {
            if (m[p] == 1)
                m_indexList[size_t(listed++)] = p;
        } else {
            if (m[p] != 1)
                break;
            m_indexList[size_t(listed++)] = p;
        }
    }

    double *work = m_work.data();
    for (int i = 0; i < n; ++i)
        work[i] = h[i];
    // Each run first gets a curve, because a model fitted over the flat tops would learn the
    // clipping.
    for (int g = 0; g < listed;) {
        int q = g + 1;
        while (q < listed && m_indexList[size_t(q)] == m_indexList[size_t(q - 1)] + 1)
            ++q;
        const int s = m_indexList[size_t(g)];
        const int e = m_indexList[size_t(q - 1)] + 1;
        if (e + 1 < n)
            hermiteFill(work, s, e);
        clampToClipped(h, g, q);
        g = q;
    }
    const bool ok = m_model.fit(work) && m_model.interpolate(work, m_indexList.data(), listed);
    if (ok)
        clampToClipped(h, 0, listed);

    for (int g = 0; g < accepted;) {
        int q = g + 1;
        while (q < accepted && m_indexList[size_t(q)] == m_indexList[size_t(q - 1)] + 1)
            ++q;
        const int s = m_indexList[size_t(g)];
        const int e = m_indexList[size_t(q - 1)] + 1;
        const double polarity = h[s] < 0.0f ? -1.0 : 1.0;
        int wrongSide = 0;
        for (int p = s; p < e; ++p)
            if (std::fabs(h[p]) > polarity * work[p])
                ++wrongSide;
        // Besides a failed solve, a run of 5 is redrawn when 3 or more samples fall short of the
        // clipped magnitude. The run and two samples on each side are reset from the history
        // first, so no trial values remain around the curve.
        if (!ok || 2 * wrongSide > e - s) {
            for (int p = s - 2; p <= e + 1; ++p)
                work[p] = h[p];
            hermiteFill(work, s, e);
        }
        for (int p = s; p < e; ++p) {
            const double magnitude = std::fabs(h[p]);
            const double estimate = polarity * work[p];
            // The result lies between the clipped magnitude and four times it: for 0.9, an
            // estimate of 0.7 gives 0.9 and one of 5.0 gives 3.6.
            h[p] = float(polarity * (magnitude > estimate ? magnitude : std::min(4.0 * magnitude, estimate)));
            // Clearing the mark keeps a run that reaches past this hop from being repaired again
            // in the next window.
            m[p] = 0;
        }
        g = q;
    }
    m_repairedCount.fetch_add(accepted, std::memory_order_relaxed);
}

void DeClip::emitOutput()
{
    const int channels = windowChannels();
    float peak = 0.0f;
    for (int c = 0; c < channels; ++c) {
        const float *region = history(c) + m_contextLength;
        for (int i = 0; i < m_hop; ++i)
            peak = std::max(peak, std::fabs(region[i]));
    }
    const double b = m_automaticGain;
    // The gain only falls: a peak of 1.2 at unity gives about 0.824, and quieter hops keep the
    // present value until clearState. All channels share it, which preserves their balance.
    const double c = m_autoGain && !m_offlineMode && peak * b > kCeiling ? kCeiling / peak : b;
    for (int ch = 0; ch < channels; ++ch) {
        float *out = outputHop(ch);
        float *waiting = delay(ch);
        if (b == 1.0 && c == 1.0) {
            std::memcpy(out, waiting, size_t(m_hop) * sizeof(float));
        } else {
            // The hop going out is the one before the hop just measured, so the ramp reaches c on
            // its final sample, before the loud hop follows.
            for (int k = 0; k < m_hop; ++k)
                out[k] = float(waiting[k] * (b + (c - b) * (k + 1) / m_hop));
        }
        std::memcpy(waiting, history(ch) + m_contextLength, size_t(m_hop) * sizeof(float));
    }
    m_automaticGain = c;
    m_gainDb = float(20.0 * std::log10(std::max(1e-12, c)));
}

void DeClip::shiftState()
{
    const size_t kept = size_t(m_windowLength - m_hop);
    for (int c = 0; c < windowChannels(); ++c) {
        uint8_t *m = mask(c);
        // The marks must move by the same hop as the history they describe; the ranges can
        // overlap, hence memmove.
        std::memmove(m, m + m_hop, kept);
        std::fill(m + kept, m + m_windowLength, uint8_t(0));
    }
}

namespace {

// The switches of an offline render, read as the repair reads them (DeClip::readParams):
// the catalog hands over the values with the descriptor's defaults filled in, and the
// whole and the streamed render must not fall back to different values without them.
struct OfflineSwitches {
    bool autoLevel = false;
    bool autoGain = false;
};

OfflineSwitches offlineSwitches(const core::ParamValues &params)
{
    return {params.number(QStringLiteral("autoLevel")) >= 0.5, params.number(QStringLiteral("autoGain")) >= 0.5};
}

// The repair of an offline render: the clip level from the range's peak, one static gain.
void prepareOffline(DeClip &declip, const core::ParamValues &params, double knownPeak, const core::AudioSource &source)
{
    declip.setKnownPeak(knownPeak);
    declip.setOfflineMode(true);
    declip.setParams(params);
    core::ProcessSpec spec;
    spec.sampleRate = source.sampleRate();
    spec.channels = source.channelCount();
    spec.maxBlockFrames = kDeClipBlockFrames;
    spec.offline = true;
    declip.prepare(spec);
}

} // namespace

bool DeClipOffline::render(core::AudioSource &source, core::Frames start, core::Frames length,
                           const core::ParamValues &params, core::AudioBuffer *out, const core::ProgressFn &progress,
                           QString *error)
{
    if (!out)
        return false;
    if (!core::readToBuffer(source, start, length, out, progress, 0.0, 0.4, error))
        return false;
    const auto [autoLevel, autoGain] = offlineSwitches(params);

    DeClip declip;
    // The peak is taken from the unprocessed input, before the loop below overwrites the buffer.
    prepareOffline(declip, params, autoLevel ? double(out->peak(-1)) : 0.0, source);

    // The repair runs block by block with its latency compensated, reporting progress
    // from 0.4 to 0.9 so a long range can be followed and cancelled.
    const int channels = out->channels;
    const core::Frames frames = out->frames;
    if (channels > 0 && frames > 0) {
        const core::Frames latency = declip.latencyFrames();
        core::AudioBuffer scratch(channels, kDeClipBlockFrames);
        std::vector<float *> pointers(static_cast<size_t>(channels));
        for (int c = 0; c < channels; ++c)
            pointers[static_cast<size_t>(c)] = scratch.channel(c);
        // Extra silent input equal to the latency pushes the last real samples out of the
        // processor.
        const core::Frames total = latency + frames;
        for (core::Frames h = 0; h < total; h += kDeClipBlockFrames) {
            const core::Frames n = std::min(kDeClipBlockFrames, total - h);
            std::fill(scratch.samples.begin(), scratch.samples.end(), 0.0f);
            if (h < frames) {
                const core::Frames copy = std::min(frames - h, n);
                for (int c = 0; c < channels; ++c)
                    std::memcpy(scratch.channel(c), out->channel(c) + h, size_t(copy) * sizeof(float));
            }
            declip.process(core::AudioBlock{pointers.data(), channels, n});
            // Output before the latency is dropped. With a latency of 5000 the first block yields
            // nothing, and the second skips 904 frames and lands at 0. Writes trail the reads, so
            // working in place overwrites no unread input.
            const core::Frames skip = std::max<core::Frames>(0, latency - h);
            if (skip < n) {
                const core::Frames to = h + skip - latency;
                const core::Frames count = std::min(n - skip, frames - to);
                for (int c = 0; c < channels; ++c)
                    std::memcpy(out->channel(c) + to, scratch.channel(c) + skip, size_t(count) * sizeof(float));
            }
            if (progress && !progress(0.4 + 0.5 * double(std::min(h + n, total)) / double(total)))
                return false;
        }
    }
    if (progress && !progress(0.9))
        return false;

    if (autoGain) {
        const float peak = out->peak(-1);
        if (peak > kCeiling) {
            const float scale = float(kCeiling / peak);
            for (float &v : out->samples)
                v *= scale;
        }
    }
    return progress ? progress(1.0) : true;
}

bool DeClipOffline::renderTo(core::AudioSource &source, core::Frames start, core::Frames length,
                             const core::ParamValues &params, const core::OfflineSink &sink,
                             const core::ProgressFn &progress, QString *error)
{
    const auto [autoLevel, autoGain] = offlineSwitches(params);
    const auto peakOf = [](const core::AudioBuffer &buffer, core::Frames n) {
        float peak = 0.0f;
        for (int c = 0; c < buffer.channels; ++c)
            peak = std::max(peak, core::largestMagnitude(buffer.channel(c), size_t(n)));
        return peak;
    };
    float inputPeak = 0.0f;
    if (autoLevel) {
        const ChunkUse measure = [&](core::AudioBuffer &chunk, core::Frames, core::Frames n) {
            inputPeak = std::max(inputPeak, peakOf(chunk, n));
            return true;
        };
        if (!forEachChunk(source, start, length, measure, progress, 0.0, 0.2, error))
            return false;
    }
    // A fresh processor per pass starts both from the same state, so the peak measured in the
    // first holds for the samples written in the second.
    const auto repair = [&](const core::OfflineSink &use, double from, double to) {
        DeClip declip;
        prepareOffline(declip, params, autoLevel ? double(inputPeak) : 0.0, source);
        return streamProcessor(declip, source, start, length, kDeClipBlockFrames, use, progress, from, to, error);
    };
    float scale = 1.0f;
    if (autoGain) {
        float outputPeak = 0.0f;
        const core::OfflineSink measure = [&](const core::AudioBuffer &block, core::Frames n) {
            outputPeak = std::max(outputPeak, peakOf(block, n));
            return true;
        };
        if (!repair(measure, 0.2, 0.6))
            return false;
        if (outputPeak > kCeiling)
            scale = float(kCeiling / outputPeak);
    }
    core::AudioBuffer scaled;
    // The block is const, so scaling goes into a separate buffer that is reset only when its
    // channels differ or it is too short.
    const core::OfflineSink write = [&](const core::AudioBuffer &block, core::Frames n) {
        if (scale == 1.0f)
            return sink(block, n);
        if (scaled.channels != block.channels || scaled.frames < n)
            scaled.reset(block.channels, std::max(n, block.frames));
        for (int c = 0; c < block.channels; ++c) {
            const float *x = block.channel(c);
            float *y = scaled.channel(c);
            for (core::Frames i = 0; i < n; ++i)
                y[i] = x[i] * scale;
        }
        return sink(scaled, n);
    };
    // Without automatic gain the measuring pass is skipped, so this pass takes its share of the
    // progress.
    if (!repair(write, autoGain ? 0.6 : 0.2, 1.0))
        return false;
    return progress ? progress(1.0) : true;
}

} // namespace cv::dsp::fx
