/*
 * Supplies effects whose output can be worked out by hand, so that tests of the render paths can
 * compare exact samples. registerTestEffects puts descriptors into the shared catalog, and their
 * factories make a new processor or whole-range effect for each call. The real-time one delays and
 * scales through a ring buffer; the whole-range ones read their full input and write an output
 * that may differ in length. A processor needs its parameters before it is prepared, since the
 * delay sets the size of the ring.
 */
#pragma once

#include "core/EffectCatalog.h"
#include "core/EffectProcessor.h"
#include "core/OfflineEffect.h"
#include "dsp/fx/BuiltinEffects.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace cv::test {

// Effects with behaviour known by construction, registered beside the built-ins:
//   "test.delayGain"   real time: y(n) = gain * x(n - delay); reports "latency" and "tail"
//                      (a negative tail is one of open length).
//   "test.offlineScale" whole range only: 2 x, its output `shorten` frames short (or long
//                      when negative), which the renders must cut or pad.
//   "test.doubleLength" whole range only, changes the length: the range played twice.
//   "test.noProcessor" real time, but its factory makes nothing.
//   "test.neither"     no factory at all.
class DelayGainProcessor : public core::EffectProcessor
{
public:
    // Must follow setParams, and again after a change of delay: process takes the ring length from
    // m_delay, so a ring sized for a shorter delay would be indexed past its end.
    void prepare(const core::ProcessSpec &spec) override
    {
        m_channels = spec.channels;
        // Each channel gets delay + 1 slots in a row. The extra slot makes a delay of 0 work, and
        // the zeros make the first `delay` output frames silent.
        m_ring.assign(size_t(m_channels) * size_t(m_delay + 1), 0.0f);
        m_pos = 0;
    }
    void setParams(const core::ParamValues &values) override
    {
        m_delay = core::Frames(values.number(QStringLiteral("delay")));
        // The reported latency is independent of the real delay, so a test can set the two apart.
        m_latency = core::Frames(values.number(QStringLiteral("latency")));
        m_tail = core::Frames(values.number(QStringLiteral("tail")));
        m_gain = float(values.number(QStringLiteral("gain"), 1.0));
    }
    void process(const core::AudioBlock &block) noexcept override
    {
        const size_t length = size_t(m_delay + 1);
        for (core::Frames i = 0; i < block.frames; ++i) {
            // Channels of the block beyond the prepared count pass through unchanged.
            for (int c = 0; c < std::min(block.channelCount, m_channels); ++c) {
                float *ring = m_ring.data() + size_t(c) * length;
                // The write comes before the read so that a delay of 0 returns the current sample.
                // With a delay of 2 there are 3 slots: at position 0 the read takes slot 1, last
                // written two frames ago.
                ring[m_pos] = block.channels[c][i];
                block.channels[c][i] = m_gain * ring[(m_pos + 1) % length];
            }
            // Moves once per frame, after the channel loop, because the channels share one
            // position.
            m_pos = (m_pos + 1) % length;
        }
    }
    // The position can stay where it is: a ring full of zeros sounds the same from any slot.
    void reset() override { std::fill(m_ring.begin(), m_ring.end(), 0.0f); }
    core::Frames latencyFrames() const override { return m_latency; }
    core::Frames tailFrames() const override { return m_tail; }
    void setSideChain(const core::AudioBlock *) override {}
    double readout(const QString &) const override { return 0.0; }

private:
    int m_channels = 0;
    core::Frames m_delay = 0, m_latency = 0, m_tail = 0;
    float m_gain = 1.0f;
    std::vector<float> m_ring;
    size_t m_pos = 0;
};

class ScaledRangeEffect : public core::OfflineEffect
{
public:
    explicit ScaledRangeEffect(bool doubleLength) : m_doubleLength(doubleLength) {}
    bool render(core::AudioSource &source, core::Frames start, core::Frames length, const core::ParamValues &params,
                core::AudioBuffer *out, const core::ProgressFn &progress, QString *error) override
    {
        const core::Frames shorten = core::Frames(params.number(QStringLiteral("shorten")));
        // For a range of 1000, a shorten of 100 gives 900 frames, -100 gives 1100, and 2000 gives
        // 0 instead of a negative length. When doubling, shorten has no effect.
        const core::Frames outFrames = m_doubleLength ? 2 * length : std::max<core::Frames>(0, length - shorten);
        core::AudioBuffer in(source.channelCount(), length);
        std::vector<float *> pointers;
        for (int c = 0; c < in.channels; ++c)
            pointers.push_back(in.channel(c));
        // A failed read passes on the source's own message and leaves the output untouched.
        if (!source.read(start, length, pointers.data())) {
            if (error)
                *error = source.errorString();
            return false;
        }
        out->reset(in.channels, outFrames);
        // The test on length keeps i % length from dividing by zero. Doubling a range of 1000,
        // output frame 1300 takes input frame 300; when padding, frames past the input become 0.
        for (int c = 0; c < in.channels; ++c)
            for (core::Frames i = 0; i < outFrames && length > 0; ++i)
                out->channel(c)[i] = m_doubleLength ? in.channel(c)[i % length] : 2.0f * (i < length ? in.channel(c)[i] : 0.0f);
        // Progress is reported once, after the output is complete. If the callback answers false
        // the render fails without setting an error.
        return !progress || progress(1.0);
    }

private:
    bool m_doubleLength;
};

// The whole-range render of an effect that holds several copies of its range: it finds
// no room beyond `kRoomFrames`, as a long range finds none in the memory of a machine.
class MemoryBoundEffect : public ScaledRangeEffect
{
public:
    static constexpr core::Frames kRoomFrames = 100000;
    MemoryBoundEffect() : ScaledRangeEffect(false) {}
    // Only the frame count matters here, not the channels or parameters: 100000 frames still fit,
    // 100001 do not.
    bool fitsInMemory(int, core::Frames length, const core::ParamValues &, QString *error) const override
    {
        if (length <= kRoomFrames)
            return true;
        if (error)
            *error = QStringLiteral("The range is too long to process in memory.");
        return false;
    }
};

inline void registerTestEffects()
{
    dsp::fx::registerBuiltinEffects();
    core::EffectCatalog &catalog = core::EffectCatalog::instance();
    // The first effect added stands for the whole set, so a test may call this at its start
    // without adding anything twice.
    if (catalog.find(QStringLiteral("test.delayGain")))
        return;
    core::EffectDescriptor delayGain(QStringLiteral("test.delayGain"), QStringLiteral("Delay Gain"),
                                     core::CategorySpecial, {});
    delayGain.parameters = {core::ParamSpec::integer(QStringLiteral("delay"), {}, 0, 1000000, 0),
                            core::ParamSpec::integer(QStringLiteral("latency"), {}, 0, 1000000, 0),
                            core::ParamSpec::integer(QStringLiteral("tail"), {}, -1, 10000000, 0),
                            core::ParamSpec::number(QStringLiteral("gain"), {}, -100.0, 100.0, 1.0)};
    delayGain.makeProcessor = [] { return std::unique_ptr<core::EffectProcessor>(new DelayGainProcessor); };
    catalog.add(delayGain);

    core::EffectDescriptor offline(QStringLiteral("test.offlineScale"), QStringLiteral("Offline Scale"),
                                   core::CategorySpecial, {});
    offline.realtime = false;
    offline.parameters = {core::ParamSpec::integer(QStringLiteral("shorten"), {}, -100000, 100000, 0)};
    offline.makeOffline = [] { return std::unique_ptr<core::OfflineEffect>(new ScaledRangeEffect(false)); };
    catalog.add(offline);

    core::EffectDescriptor doubled(QStringLiteral("test.doubleLength"), QStringLiteral("Double Length"),
                                   core::CategoryTimePitch, {});
    doubled.realtime = false;
    doubled.changesLength = true;
    doubled.makeOffline = [] { return std::unique_ptr<core::OfflineEffect>(new ScaledRangeEffect(true)); };
    catalog.add(doubled);

    // Has both a real-time and a whole-range factory. At the default gain and delay the processor
    // returns the input as it is while the whole-range effect doubles it, so the output tells
    // which one ran.
    core::EffectDescriptor bound(QStringLiteral("test.memoryBound"), QStringLiteral("Memory Bound"),
                                 core::CategorySpecial, {});
    bound.parameters = delayGain.parameters;
    bound.makeProcessor = delayGain.makeProcessor;
    bound.makeOffline = [] { return std::unique_ptr<core::OfflineEffect>(new MemoryBoundEffect); };
    catalog.add(bound);

    core::EffectDescriptor broken(QStringLiteral("test.noProcessor"), QStringLiteral("No Processor"),
                                  core::CategorySpecial, {});
    // The factory exists but returns a null pointer, a different failure from the next effect,
    // which has no factory set.
    broken.makeProcessor = [] { return std::unique_ptr<core::EffectProcessor>(); };
    catalog.add(broken);

    catalog.add(core::EffectDescriptor(QStringLiteral("test.neither"), QStringLiteral("Neither"),
                                       core::CategorySpecial, {}));
}

// Sets just the ids listed; a reader's fallback, such as the gain of 1.0 above, covers the others.
inline core::ParamValues values(std::initializer_list<std::pair<const char *, double>> pairs)
{
    core::ParamValues v;
    for (const auto &[id, value] : pairs)
        v.numbers.insert(QString::fromLatin1(id), value);
    return v;
}

} // namespace cv::test
