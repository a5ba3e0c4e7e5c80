#pragma once

// A player on an unpaced fake device whose blocks the test delivers itself, on the test
// thread, so every transport step can be checked block by block. Sessions come from the
// engine tests' builder with media held in memory.

#include "engine/EngineTestSupport.h"
#include "engine/Graph.h"
#include "engine/live/FakeAudioDevice.h"
#include "engine/live/Player.h"
#include "dsp/SpectrumSettings.h"
#include "support/OpeningGate.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace livetest {

using namespace enginetest;
using engine::TransportState;

inline engine::DeviceConfig deviceConfig(int channels = 2, int block = 512)
{
    engine::DeviceConfig c;
    c.channels = channels;
    c.blockFrames = block;
    return c;
}

struct PlayerRig {
    engine::FakeAudioDevice device;
    engine::Player player{&device};
    std::shared_ptr<MemoryResolver> resolver = std::make_shared<MemoryResolver>();
    int block = 512;

    explicit PlayerRig(int blockFrames = 512, int deviceChannels = 2, bool open = true)
        : block(blockFrames)
    {
        registerEffects();
        player.setMediaResolver(resolver);
        if (open) {
            QString error;
            EXPECT_TRUE(player.openOutput(deviceConfig(deviceChannels, blockFrames), &error)) << error.toStdString();
        }
    }

    // Installs the session and lets the audio thread take its plan.
    void install(const SessionBuilder &session)
    {
        player.setSession(session.build());
        EXPECT_TRUE(player.waitForPlans());
        device.process(block);
    }

    // Blocks of audio, each once the streams hold what it plays (the stream worker fills
    // them on its own thread, which a test delivering blocks at full speed would outrun).
    void run(core::Frames frames)
    {
        for (core::Frames done = 0; done < frames; done += block) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (!player.graph().streamsReady(player.position(), block, 0, 0)
                   && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            device.process(block);
        }
    }

    // The captured output of channel c from frame `from` on.
    float out(int c, core::Frames frame) const { return device.captured(c)[frame]; }
};

// Media in memory whose open waits in a gate while the test holds it.
class HeldResolver : public MemoryResolver
{
public:
    std::unique_ptr<core::AudioSource> resolve(const model::MediaRef &media, int sampleRate, QString *error) override
    {
        gate.pass();
        return MemoryResolver::resolve(media, sampleRate, error);
    }
    cv::test::OpeningGate gate;
};

// A constant of `value` on every channel for `frames` frames.
inline core::AudioBuffer dc(int channels, core::Frames frames, float value)
{
    return makeBuffer(channels, frames, [value](int, core::Frames) { return value; });
}

// A reader of a buffer it shares, so the reader may outlive whoever made it.
class SharedBufferSource : public core::AudioSource
{
public:
    SharedBufferSource(std::shared_ptr<const core::AudioBuffer> buffer, int sampleRate)
        : m_buffer(std::move(buffer))
        , m_reader(*m_buffer, sampleRate)
    {
    }
    int sampleRate() const override { return m_reader.sampleRate(); }
    int channelCount() const override { return m_reader.channelCount(); }
    core::Frames frameCount() const override { return m_reader.frameCount(); }
    bool read(core::Frames start, core::Frames frames, float *const *channels) override
    {
        return m_reader.read(start, frames, channels);
    }
    QString errorString() const override { return {}; }

private:
    std::shared_ptr<const core::AudioBuffer> m_buffer;
    dsp::MemorySource m_reader;
};

// A session with one stereo track holding one clip of a constant 0.5 at frame 0.
inline SessionBuilder dcSession(MemoryResolver &resolver, core::Frames frames = 480000)
{
    SessionBuilder s;
    resolver.add(10, dc(2, frames, 0.5f));
    s.media(10, frames);
    s.track(1);
    s.clip(20, 1, 0, frames, 10);
    return s;
}

// A session with one stereo track holding ten seconds of a 1 kHz sine at -20 dBFS, and a
// second, silent track.
inline SessionBuilder sineSession(MemoryResolver &resolver)
{
    SessionBuilder s;
    const std::vector<float> sine = cv::test::sine(1000.0, 48000, 10 * 48000, -20.0);
    resolver.add(10, cv::test::bufferOf({sine, sine}));
    s.media(10, 10 * 48000);
    s.track(1);
    s.track(2); // silent
    s.clip(20, 1, 0, 10 * 48000, 10);
    return s;
}

// The live spectrum's settings with this FFT size and the other fields at their defaults.
inline dsp::SpectrumSettings fftSettings(int size)
{
    dsp::SpectrumSettings settings;
    settings.fftSize = size;
    return settings;
}

} // namespace livetest
