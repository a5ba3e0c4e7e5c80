// Every effect of the catalog rendered once with no values at all and once with every
// number its descriptor declares set to the declared default: the two renders must be the
// same to the bit, so an effect can hold no default of its own that differs from the one
// its descriptor states (and that the editors, the console and the presets show).
#include "EffectHarness.h"

#include "core/EffectCatalog.h"
#include "dsp/MemorySource.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace cv;

namespace {

constexpr int kDefaultsRate = 48000;
constexpr int kDefaultsChannels = 2;
constexpr core::Frames kDefaultsFrames = 6000;

core::ParamValues declaredDefaults(const core::EffectDescriptor &effect)
{
    core::ParamValues values;
    for (const core::ParamSpec &spec : effect.parameters)
        if (spec.kind != core::ParamKind::Curve && spec.kind != core::ParamKind::Data)
            values.numbers.insert(spec.id, spec.defaultValue);
    return values;
}

bool sameSamples(const core::AudioBuffer &a, const core::AudioBuffer &b)
{
    // Bit for bit, so that a NaN in both renders counts as the same; two empty renders (an
    // effect that refuses without its data) hold nothing to compare.
    return a.channels == b.channels && a.frames == b.frames && a.samples.size() == b.samples.size()
           && (a.samples.empty()
               || std::memcmp(a.samples.data(), b.samples.data(), a.samples.size() * sizeof(float)) == 0);
}

struct RealtimeRender {
    core::AudioBuffer out;
    core::Frames latency = 0;
    core::Frames tail = 0;
};

RealtimeRender renderRealtime(const core::EffectDescriptor &effect, const core::ParamValues &values)
{
    std::unique_ptr<core::EffectProcessor> processor = effect.makeProcessor();
    processor->setParams(values);
    processor->prepare({kDefaultsRate, kDefaultsChannels, 512, false});
    RealtimeRender result{test::hotNoise(kDefaultsChannels, kDefaultsFrames), processor->latencyFrames(), processor->tailFrames()};
    test::processInBlocks(*processor, result.out, 512);
    // A second set of the same values while audio runs must not move anything either.
    processor->setParams(values);
    test::processInBlocks(*processor, result.out, 512);
    return result;
}

struct OfflineRender {
    bool ok = false;
    QString error;
    core::AudioBuffer out;
};

OfflineRender renderOffline(const core::EffectDescriptor &effect, const core::ParamValues &values)
{
    const core::AudioBuffer input = test::hotNoise(kDefaultsChannels, kDefaultsFrames);
    dsp::MemorySource source(input, kDefaultsRate);
    OfflineRender result;
    result.ok = effect.makeOffline()->render(source, 0, input.frames, values, &result.out, {}, &result.error);
    return result;
}

std::vector<std::string> everyCatalogEffect()
{
    dsp::fx::registerBuiltinEffects();
    std::vector<std::string> ids;
    for (const core::EffectDescriptor *effect : core::EffectCatalog::instance().all())
        ids.push_back(effect->id.toStdString());
    return ids;
}

class EffectDefaults : public testing::TestWithParam<std::string>
{
};

} // namespace

TEST_P(EffectDefaults, NoValuesRenderAsTheDescriptorsDefaults)
{
    const core::EffectDescriptor &effect = test::builtinEffect(GetParam().c_str());
    ASSERT_TRUE(effect.makeProcessor || effect.makeOffline);
    const core::ParamValues defaults = declaredDefaults(effect);
    if (effect.makeProcessor) {
        const RealtimeRender none = renderRealtime(effect, {});
        const RealtimeRender declared = renderRealtime(effect, defaults);
        EXPECT_EQ(none.latency, declared.latency);
        EXPECT_EQ(none.tail, declared.tail);
        EXPECT_TRUE(sameSamples(none.out, declared.out)) << "real-time render";
    }
    if (effect.makeOffline) {
        const OfflineRender none = renderOffline(effect, {});
        const OfflineRender declared = renderOffline(effect, defaults);
        EXPECT_EQ(none.ok, declared.ok);
        EXPECT_EQ(none.error, declared.error);
        EXPECT_TRUE(sameSamples(none.out, declared.out)) << "offline render";
    }
}

INSTANTIATE_TEST_SUITE_P(Catalog, EffectDefaults, testing::ValuesIn(everyCatalogEffect()),
                         [](const testing::TestParamInfo<std::string> &info) { return info.param; });
