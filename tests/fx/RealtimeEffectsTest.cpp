// Every effect a rack can hold, driven as the engine drives it on the audio thread: blocks
// of any size up to the prepared maximum with steady settings, new settings between blocks
// (each parameter to its ends and choices, all at once, curves redrawn), side-chain blocks,
// resets. None of it may allocate, free, lock or wait.
#include "EffectHarness.h"

#include "core/EffectCatalog.h"
#include "dsp/ImpulseResponse.h"
#include "dsp/MemorySource.h"
#include "dsp/NoisePrint.h"
#include "support/RealtimeWatch.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace cv;

namespace {

constexpr core::Frames kRealtimeMaxBlock = 512;
constexpr core::Frames kRealtimeBlockSizes[] = {kRealtimeMaxBlock, 1, 37, 256, kRealtimeMaxBlock - 1, 64};

struct RealtimeFormat {
    int sampleRate;
    int channels;
};

// Drives one prepared processor; every call is made with buffers and values made before.
class AudioThread
{
public:
    AudioThread(core::EffectProcessor &processor, int channels, bool sideChain)
        : m_processor(processor)
        , m_buffer(test::hotNoise(channels, kRealtimeMaxBlock))
        , m_side(test::hotNoise(channels, kRealtimeMaxBlock))
        , m_pointers(size_t(channels))
        , m_sidePointers(size_t(channels))
        , m_sideChain(sideChain)
    {
    }

    void blocks(int count)
    {
        for (int b = 0; b < count; ++b) {
            const core::Frames n = kRealtimeBlockSizes[m_cycle++ % std::size(kRealtimeBlockSizes)];
            for (int c = 0; c < m_buffer.channels; ++c) {
                m_pointers[size_t(c)] = m_buffer.channel(c);
                m_sidePointers[size_t(c)] = m_side.channel(c);
            }
            // Fresh input every block: output fed back in could settle into silence.
            for (size_t i = 0; i < m_buffer.samples.size(); ++i)
                m_buffer.samples[i] = m_side.samples[(i + m_cycle * 7) % m_side.samples.size()];
            const core::AudioBlock side{m_sidePointers.data(), m_buffer.channels, n};
            if (m_sideChain)
                m_processor.setSideChain(&side);
            m_processor.process(core::AudioBlock{m_pointers.data(), m_buffer.channels, n});
        }
    }

private:
    core::EffectProcessor &m_processor;
    core::AudioBuffer m_buffer;
    core::AudioBuffer m_side;
    std::vector<float *> m_pointers;
    std::vector<float *> m_sidePointers;
    bool m_sideChain;
    size_t m_cycle = 0;
};

std::vector<std::string> rackEffectIds()
{
    dsp::fx::registerBuiltinEffects();
    std::vector<std::string> ids;
    for (const core::EffectDescriptor *descriptor : core::EffectCatalog::instance().all())
        if (descriptor->realtime && descriptor->makeProcessor)
            ids.push_back(descriptor->id.toStdString());
    return ids;
}

// A redrawn curve for every curve parameter of the effect: the same number of points as a
// rack's editor would hand over, moved.
core::ParamValues withRedrawnCurves(const core::EffectDescriptor &effect, core::ParamValues values)
{
    for (const core::ParamSpec &spec : effect.parameters)
        if (spec.kind == core::ParamKind::Curve)
            values.curves.insert(spec.id, core::CurvePoints{{0.0, 0.2}, {0.3, 0.9}, {0.7, 0.1}, {1.0, 0.5}});
    return values;
}

} // namespace

class RealtimeEffects : public testing::TestWithParam<std::string>
{
protected:
    const core::EffectDescriptor &effect() const { return test::builtinEffect(GetParam().c_str()); }
};

TEST_P(RealtimeEffects, AudioThreadCallsNeverAllocateLockOrWait)
{
    const core::EffectDescriptor &descriptor = effect();
    for (const RealtimeFormat format : {RealtimeFormat{48000, 2}, RealtimeFormat{96000, 6}}) {
        SCOPED_TRACE(testing::Message() << format.sampleRate << " Hz, " << format.channels << " channels");
        const std::vector<test::Variant> variants = test::extremeVariants(descriptor, true);
        std::vector<core::ParamValues> curves;
        for (const test::Variant &variant : variants)
            curves.push_back(withRedrawnCurves(descriptor, variant.values));

        std::unique_ptr<core::EffectProcessor> processor = descriptor.makeProcessor();
        processor->setParams(variants.front().values);
        processor->prepare({format.sampleRate, format.channels, kRealtimeMaxBlock, false});
        processor->setParams(variants.front().values);
        AudioThread thread(*processor, format.channels, descriptor.sideChain);
        // The first blocks may settle what prepare left (an impulse built on another thread).
        thread.blocks(8);

        EXPECT_EQ(test::realtimeViolationsDuring([&] { thread.blocks(400); }).describe(), "none")
            << "steady settings";
        for (size_t v = 0; v < variants.size(); ++v) {
            const test::RealtimeViolations seen = test::realtimeViolationsDuring([&] {
                processor->setParams(variants[v].values);
                thread.blocks(3);
                processor->setParams(curves[v]);
                thread.blocks(3);
            });
            EXPECT_EQ(seen.describe(), "none") << "after a change to " << variants[v].name;
        }
        EXPECT_EQ(test::realtimeViolationsDuring([&] {
                      processor->reset();
                      thread.blocks(20);
                      processor->setParams(variants.front().values);
                      processor->reset();
                      thread.blocks(20);
                  })
                      .describe(),
                  "none")
            << "reset";
    }
}

INSTANTIATE_TEST_SUITE_P(Catalog, RealtimeEffects, testing::ValuesIn(rackEffectIds()),
                         [](const testing::TestParamInfo<std::string> &info) { return info.param; });

TEST(RealtimeEffects, NewDataIsReadAwayFromTheAudioThread)
{
    // A noise print or an impulse must be parsed and laid out before the audio can use it:
    // that work happens on another thread, and the processing thread only swaps the result
    // in at the start of a block. Until then the old data stays in use.
    const int rate = 48000;
    // A print of the very noise the blocks carry, so the reduction shows once it is in use.
    const core::AudioBuffer noiseBuffer = test::hotNoise(2, kRealtimeMaxBlock * 40);
    dsp::MemorySource noiseSource(noiseBuffer, rate);
    const QByteArray print = dsp::captureNoisePrint(noiseSource, 0, noiseBuffer.frames, {}, {}).toBytes();
    core::AudioBuffer longImpulse = test::bufferOf({test::whiteNoise(9600, -20.0, 4), test::whiteNoise(9600, -20.0, 5)});
    core::AudioBuffer unitImpulse(2, 1);
    unitImpulse.channel(0)[0] = unitImpulse.channel(1)[0] = 1.0f;

    struct Case {
        const char *id;
        const char *key;
        QByteArray before;
        QByteArray after;
        core::ParamValues numbers;
        // Whether the processor runs on the new data.
        std::function<bool(const core::EffectProcessor &)> adopted;
    } cases[] = {
        {"noiseReduction", "noisePrint", {}, print, test::numbers({{"reduction", 30}}),
         [](const core::EffectProcessor &p) { return p.readout(QStringLiteral("reduction")) > 3.0; }},
        {"convolutionReverb", "impulse", dsp::writeImpulseResponse(unitImpulse, rate),
         dsp::writeImpulseResponse(longImpulse, rate), test::numbers({{"source", 3}, {"mix", 100}}),
         [](const core::EffectProcessor &p) { return p.tailFrames() >= 9600; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        const core::EffectDescriptor &descriptor = test::builtinEffect(c.id);
        core::ParamValues before = core::normalizeParams(descriptor, c.numbers);
        before.data.insert(QString::fromLatin1(c.key), c.before);
        core::ParamValues after = before;
        after.data.insert(QString::fromLatin1(c.key), c.after);

        std::unique_ptr<core::EffectProcessor> processor = descriptor.makeProcessor();
        processor->setParams(before);
        processor->prepare({rate, 2, kRealtimeMaxBlock, false});
        AudioThread thread(*processor, 2, false);
        thread.blocks(50);
        ASSERT_FALSE(c.adopted(*processor));

        EXPECT_EQ(test::realtimeViolationsDuring([&] {
                      processor->setParams(after);
                      thread.blocks(3);
                  })
                      .describe(),
                  "none");
        bool adopted = false;
        for (int attempt = 0; attempt < 500 && !adopted; ++attempt) {
            const test::RealtimeViolations seen = test::realtimeViolationsDuring([&] { thread.blocks(20); });
            ASSERT_EQ(seen.describe(), "none");
            adopted = c.adopted(*processor);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(adopted);
    }
}
