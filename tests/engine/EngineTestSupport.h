/*
 * Gives render tests their input and collects their output. SessionBuilder assembles a session and
 * build() takes a snapshot of it, MemoryResolver supplies the samples, and requestFor() joins the
 * two into a request that mixdown() renders into one buffer. A medium's description and its
 * samples are registered separately, so a test must use the same id for both. registerEffects()
 * has to run before a session that uses the test effects is rendered, because racks name effects
 * by their catalog id.
 */
#pragma once

// Sessions built in the test, media held in memory, small effects whose output is
// known exactly (a pure delay, a gain), and a mixdown collected into one buffer.

#include "core/AudioBuffer.h"
#include "core/EffectCatalog.h"
#include "dsp/MemorySource.h"
#include "dsp/fx/BuiltinEffects.h"
#include "dsp/fx/Processor.h"
#include "engine/MediaResolver.h"
#include "engine/OfflineRender.h"
#include "model/SessionData.h"

#include <QHash>

#include <cmath>
#include <memory>
#include <vector>

namespace enginetest {

using namespace cv;
using model::TrackKind;

inline constexpr core::Id kMaster = 1000;

// Media by id, read from buffers in memory at whatever rate is asked.
class MemoryResolver : public engine::MediaResolver
{
public:
    // Adding a second buffer under the same id replaces the first.
    void add(core::Id media, core::AudioBuffer buffer) { m_buffers.insert(media, std::move(buffer)); }
    std::unique_ptr<core::AudioSource> resolve(const model::MediaRef &media, int sampleRate, QString *error) override
    {
        const auto it = m_buffers.constFind(media.id);
        if (it == m_buffers.cend()) {
            // The error text is optional; a caller that passes null still gets the null result.
            if (error)
                *error = QStringLiteral("not in memory");
            return nullptr;
        }
        ++opened;
        return std::make_unique<dsp::MemorySource>(*it, sampleRate);
    }
    // Counts successful resolves only: asking twice for one medium adds 2, an unknown id adds
    // nothing. Nothing here sets it back to 0.
    int opened = 0;

private:
    QHash<core::Id, core::AudioBuffer> m_buffers;
};

// A session of audio tracks and buses before one master (id 1000).
struct SessionBuilder {
    model::SessionData data;

    explicit SessionBuilder(int rate = 48000, int masterChannels = 2)
    {
        data.settings.sampleRate = rate;
        data.settings.masterChannels = core::fromChannelCount(masterChannels);
        auto master = std::make_shared<model::Track>();
        master->id = kMaster;
        master->kind = TrackKind::Master;
        master->channels = data.settings.masterChannels;
        // The master goes in first, and track() inserts before it, so it stays the last entry.
        data.tracks.append(master);
    }

    // The reference points to a heap object held by the list, so it stays valid while more tracks
    // are added.
    model::Track &track(core::Id id, TrackKind kind = TrackKind::Audio, int channels = 2)
    {
        auto t = std::make_shared<model::Track>();
        t->id = id;
        t->kind = kind;
        t->channels = core::fromChannelCount(channels);
        // Inserting at size - 1 keeps the master last, which master() relies on. With tracks 1 and
        // 2 added in turn the order is 1, 2, 1000.
        data.tracks.insert(data.tracks.size() - 1, t);
        return *t;
    }
    model::Track &master() { return *data.tracks.last(); }
    // Goes through detachTrack(), unlike track() and master(), whose references write straight to
    // the shared object. The id must exist, as the index is used unchecked.
    model::Track &at(core::Id id) { return model::detachTrack(data.tracks[data.trackIndex(id)]); }

    // A medium of `frames` frames at the session rate.
    void media(core::Id id, core::Frames frames, int channels = 2)
    {
        // Only the description is made here. The rate is the session's at the time of this call,
        // and the path is just a label, since MemoryResolver looks media up by id.
        model::MediaRef m;
        m.id = id;
        m.path = QStringLiteral("/memory/%1.wav").arg(id);
        m.frames = frames;
        m.channels = channels;
        m.sampleRate = data.settings.sampleRate;
        data.media.append(m);
    }

    // Neither the track nor the medium is checked for existence. The returned reference lets a
    // test set further fields, such as mute.
    model::Clip &clip(core::Id id, core::Id track, core::Frames start, core::Frames length, core::Id media,
                      core::Frames sourceOffset = 0)
    {
        auto c = std::make_shared<model::Clip>();
        c->id = id;
        c->track = track;
        c->start = start;
        c->length = length;
        c->media = media;
        c->sourceOffset = sourceOffset;
        data.clips.append(c);
        return *c;
    }

    // Copies the lists and settings, so clips or tracks added later don't reach the snapshot. The
    // tracks and clips themselves are held by shared pointer, so after a build edit them through
    // at() or model::detachClip().
    std::shared_ptr<const model::SessionData> build() const { return std::make_shared<model::SessionData>(data); }
};

// An effect instance for a rack.
inline model::EffectInstance effect(core::Id id, const QString &effectId, core::ParamValues params = {})
{
    model::EffectInstance e;
    e.id = id;
    e.effect = effectId;
    e.params = std::move(params);
    return e;
}

inline core::ParamValues numbers(std::initializer_list<std::pair<const char *, double>> values)
{
    core::ParamValues p;
    for (const auto &[key, value] : values)
        p.numbers.insert(QString::fromLatin1(key), value);
    return p;
}

// "testDelay": a pure delay of "frames" frames that reports it as its latency; with
// "pass" set it reports the latency but lets the audio through undelayed.
// "testRepeat": the same delay, not reported as latency (as an echo's repeat), and a tail
// of "tail" frames reported whatever it delays by.
// "testGain": multiplies by 10^("gain"/20), an automatable parameter.
// "testProbe": passes audio and notes the frames of every block it processes.
class TestDelay : public dsp::fx::Processor
{
public:
    core::Frames latencyFrames() const override { return m_frames; }

protected:
    void readParams(const core::ParamValues &values) override
    {
        // allocate() sizes the rings from this value, so parameters must be read before it runs.
        m_frames = int(values.number(QStringLiteral("frames")));
        m_pass = values.number(QStringLiteral("pass")) >= 0.5;
    }
    void allocate() override { m_rings.assign(size_t(m_spec.channels), std::vector<float>(size_t(m_frames), 0.0f)); }
    // Silences the rings, so the next m_frames output samples are zeros rather than audio from
    // before the reset.
    void clearState() override
    {
        for (auto &ring : m_rings)
            std::fill(ring.begin(), ring.end(), 0.0f);
        m_pos = 0;
    }
    void processBlock(const core::AudioBlock &block) noexcept override
    {
        // Audio passes unchanged if the rings don't match the current delay, as when "frames"
        // changed without a new allocate(). Ruling out 0 here also keeps the modulo below valid.
        if (m_pass || m_frames == 0 || m_rings.empty() || int(m_rings[0].size()) != m_frames)
            return;
        // Block channels beyond the allocated rings are left undelayed.
        const int channels = std::min(block.channelCount, int(m_rings.size()));
        int pos = m_pos;
        for (core::Frames k = 0; k < block.frames; ++k) {
            // Each swap stores the new sample and takes out the one stored m_frames earlier. With
            // a delay of 3, input 1, 2, 3, 4 comes out as 0, 0, 0, 1.
            for (int c = 0; c < channels; ++c)
                std::swap(block.channels[c][k], m_rings[size_t(c)][size_t(pos)]);
            pos = (pos + 1) % m_frames;
        }
        // Kept between calls, so the delay is the same however the audio is cut into blocks.
        m_pos = pos;
    }

private:
    int m_frames = 0;
    bool m_pass = false;
    int m_pos = 0;
    std::vector<std::vector<float>> m_rings;
};

class TestRepeat : public TestDelay
{
public:
    core::Frames latencyFrames() const override { return 0; }
    core::Frames tailFrames() const override { return m_tail; }

protected:
    void readParams(const core::ParamValues &values) override
    {
        // The base class holds the delay length that its processBlock() uses, so it must read its
        // values too.
        TestDelay::readParams(values);
        m_tail = core::Frames(values.number(QStringLiteral("tail")));
    }

private:
    core::Frames m_tail = 0;
};

class TestGain : public dsp::fx::Processor
{
protected:
    // A gain of 20 gives a factor of 10, and -20 gives 0.1. There is no smoothing, so a new value
    // takes effect as a step.
    void readParams(const core::ParamValues &values) override { m_gain = float(std::pow(10.0, values.number(QStringLiteral("gain")) / 20.0)); }
    void processBlock(const core::AudioBlock &block) noexcept override
    {
        for (int c = 0; c < block.channelCount; ++c)
            for (core::Frames k = 0; k < block.frames; ++k)
                block.channels[c][k] *= m_gain;
    }

private:
    float m_gain = 1.0f;
};

class TestProbe : public dsp::fx::Processor
{
public:
    // One list for all instances and all tests in the process: clear it before the render to be
    // measured. It has no lock, so probes must not run on several threads at once.
    static std::vector<core::Frames> &blocks()
    {
        static std::vector<core::Frames> noted;
        return noted;
    }

protected:
    void processBlock(const core::AudioBlock &block) noexcept override { blocks().push_back(block.frames); }
};

inline const QString kDelayFx = QStringLiteral("testDelay");
inline const QString kProbeFx = QStringLiteral("testProbe");
inline const QString kGainFx = QStringLiteral("testGain");
inline const QString kRepeatFx = QStringLiteral("testRepeat");

// The built-in effects and the test effects, once.
inline void registerEffects()
{
    dsp::fx::registerBuiltinEffects();
    auto &catalog = core::EffectCatalog::instance();
    // The delay is the first of the four added below, so finding it means an earlier call has got
    // past this point. This lets each test's set-up call the function.
    if (catalog.find(kDelayFx))
        return;
    core::EffectDescriptor delay(kDelayFx, QStringLiteral("Test delay"), core::CategorySpecial, QString());
    delay.parameters = {core::ParamSpec::integer(QStringLiteral("frames"), QStringLiteral("Frames"), 0, 100000, 0),
                        core::ParamSpec::toggle(QStringLiteral("pass"), QStringLiteral("Pass"), false)};
    delay.makeProcessor = dsp::fx::maker<TestDelay>();
    catalog.add(delay);
    core::EffectDescriptor repeat(kRepeatFx, QStringLiteral("Test repeat"), core::CategorySpecial, QString());
    // Reuses the delay's "frames" parameter, so both effects accept the same range.
    repeat.parameters = {delay.parameters[0],
                         core::ParamSpec::integer(QStringLiteral("tail"), QStringLiteral("Tail"), 0, 1000000, 0)};
    repeat.makeProcessor = dsp::fx::maker<TestRepeat>();
    catalog.add(repeat);
    core::EffectDescriptor gain(kGainFx, QStringLiteral("Test gain"), core::CategoryAmplitude, QString());
    gain.parameters = {core::ParamSpec::number(QStringLiteral("gain"), QStringLiteral("Gain"), -60.0, 20.0, 0.0)};
    gain.makeProcessor = dsp::fx::maker<TestGain>();
    catalog.add(gain);
    core::EffectDescriptor probe(kProbeFx, QStringLiteral("Test probe"), core::CategorySpecial, QString());
    probe.makeProcessor = dsp::fx::maker<TestProbe>();
    catalog.add(probe);
}

// A buffer of `channels` channels, each the given generator's values for frames 0..frames-1.
template <typename F>
core::AudioBuffer makeBuffer(int channels, core::Frames frames, F value)
{
    // Generators may compute in double; each value is narrowed to float once. A ramp of f / 100000
    // holds 0.5 at frame 50000.
    core::AudioBuffer b(channels, frames);
    for (int c = 0; c < channels; ++c)
        for (core::Frames f = 0; f < frames; ++f)
            b.channel(c)[f] = float(value(c, f));
    return b;
}

// The entries of blocks add up to the length of audio: blocks of 64, 64 and 10 frames give 138.
struct Mixdown {
    engine::OfflineRenderResult result;
    core::AudioBuffer audio;
    std::vector<core::Frames> blocks; // frames of each block the sink received
};

inline Mixdown mixdown(const engine::OfflineRenderRequest &request, const engine::RenderProgress &progress = {})
{
    Mixdown out;
    std::vector<std::vector<float>> channels;
    const auto sink = [&](const core::AudioBlock &block) {
        // The first block creates the channel vectors. Later blocks must have the same channel
        // count, since the final buffer takes its length from channel 0.
        channels.resize(size_t(block.channelCount));
        for (int c = 0; c < block.channelCount; ++c)
            channels[size_t(c)].insert(channels[size_t(c)].end(), block.channels[c], block.channels[c] + block.frames);
        out.blocks.push_back(block.frames);
        return true;
    };
    out.result = engine::renderSession(request, sink, progress);
    // If the sink received no block, the buffer gets 0 channels and 0 frames, and channel 0 is not
    // touched.
    out.audio.reset(int(channels.size()), channels.empty() ? 0 : core::Frames(channels[0].size()));
    for (size_t c = 0; c < channels.size(); ++c)
        std::copy(channels[c].begin(), channels[c].end(), out.audio.channel(int(c)));
    return out;
}

inline engine::OfflineRenderRequest requestFor(std::shared_ptr<const model::SessionData> session,
                                               std::shared_ptr<engine::MediaResolver> resolver)
{
    engine::OfflineRenderRequest r;
    r.session = std::move(session);
    r.resolver = std::move(resolver);
    // One thread suits the unsynchronised counters in this header, MemoryResolver::opened and
    // TestProbe::blocks(). The fields not set here keep their defaults, and a test may change them
    // before calling mixdown().
    r.threads = 1;
    return r;
}

} // namespace enginetest
