// Every effect of the catalog against the formats and parameter values it may meet:
// the extremes of each parameter, the clamped format range, odd block sizes. The
// output has to stay finite and the processor must not fall over; the effect's own
// numbers are tested in its own file.
#include "EffectHarness.h"

#include "core/EffectCatalog.h"
#include "dsp/MemorySource.h"
#include "dsp/NoisePrint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

using namespace cv;

namespace {

constexpr core::Frames kMaxBlock = 509;
constexpr core::Frames kFrames = 1500;
// Odd sizes, one of them the largest block, so block boundaries fall everywhere.
constexpr core::Frames kBlockSizes[] = {1, 7, 333, kMaxBlock, 64, 2};

// Processes the buffer in the cycle of odd block sizes; false at the first
// non-finite output sample.
bool processOddBlocks(core::EffectProcessor &processor, core::AudioBuffer &buffer, int blockChannels,
                      QString *where)
{
    std::vector<float *> pointers(static_cast<size_t>(blockChannels));
    size_t cycle = 0;
    for (core::Frames h = 0; h < buffer.frames;) {
        const core::Frames n = std::min(kBlockSizes[cycle++ % std::size(kBlockSizes)], buffer.frames - h);
        for (int c = 0; c < blockChannels; ++c)
            pointers[static_cast<size_t>(c)] = buffer.channel(c) + h;
        processor.process(core::AudioBlock{pointers.data(), blockChannels, n});
        for (int c = 0; c < blockChannels; ++c)
            for (core::Frames i = h; i < h + n; ++i)
                if (!std::isfinite(buffer.channel(c)[i])) {
                    *where = QStringLiteral("channel %1 frame %2: %3").arg(c).arg(i).arg(buffer.channel(c)[i]);
                    return false;
                }
        h += n;
    }
    return true;
}

struct Format {
    int sampleRate;
    int channels;      // prepared
    int blockChannels; // carried by each block
};

// Runs the values through `reused` after a reset when given (as a rack changes a
// preset), else through a processor given them before its prepare.
void runRealtime(const core::EffectDescriptor &descriptor, const core::ParamValues &values, const Format &format,
                 core::Frames frames = kFrames, core::EffectProcessor *reused = nullptr)
{
    std::unique_ptr<core::EffectProcessor> made;
    core::EffectProcessor *processor = reused;
    if (processor) {
        processor->reset();
        processor->setParams(values);
    } else {
        made = descriptor.makeProcessor();
        processor = made.get();
        processor->setParams(values);
        processor->prepare({format.sampleRate, format.channels, kMaxBlock, false});
    }
    EXPECT_GE(processor->latencyFrames(), 0);
    EXPECT_GE(processor->tailFrames(), 0);
    core::AudioBuffer buffer = test::hotNoise(format.blockChannels, frames);
    QString where;
    EXPECT_TRUE(processOddBlocks(*processor, buffer, format.blockChannels, &where)) << where.toStdString();
    // A change while audio runs ramps instead of jumping: the ramp must stay finite too.
    processor->setParams({});
    EXPECT_TRUE(processOddBlocks(*processor, buffer, format.blockChannels, &where)) << where.toStdString();
    for (const QString &name : descriptor.readouts)
        EXPECT_TRUE(std::isfinite(processor->readout(name))) << name.toStdString();
}

void runOffline(const core::EffectDescriptor &descriptor, const core::ParamValues &values, int sampleRate,
                int channels)
{
    const core::AudioBuffer input = test::hotNoise(channels, kFrames);
    dsp::MemorySource source(input, sampleRate);
    core::AudioBuffer out;
    QString error;
    if (!descriptor.makeOffline()->render(source, 0, input.frames, values, &out, {}, &error)) {
        // A refusal is a valid answer to extreme values, when it says why.
        EXPECT_FALSE(error.trimmed().isEmpty()) << "refused without a message";
        return;
    }
    EXPECT_EQ(out.channels, channels);
    for (float x : out.samples)
        if (!std::isfinite(x)) {
            ADD_FAILURE() << "non-finite offline output";
            return;
        }
}

// The ids of the catalog's effects that `applies` holds for: each suite below runs only
// for the effects its checks apply to.
std::vector<std::string> catalogIds(bool (*applies)(const core::EffectDescriptor &))
{
    dsp::fx::registerBuiltinEffects();
    std::vector<std::string> ids;
    for (const core::EffectDescriptor *descriptor : core::EffectCatalog::instance().all())
        if (applies(*descriptor))
            ids.push_back(descriptor->id.toStdString());
    return ids;
}

bool anyEffect(const core::EffectDescriptor &)
{
    return true;
}

bool hasProcessor(const core::EffectDescriptor &effect)
{
    return bool(effect.makeProcessor);
}

bool hasOfflineRender(const core::EffectDescriptor &effect)
{
    return bool(effect.makeOffline);
}

bool hasCurvesOrData(const core::EffectDescriptor &effect)
{
    return hasProcessor(effect) && std::any_of(effect.parameters.cbegin(), effect.parameters.cend(), [](const auto &spec) {
               return spec.kind == core::ParamKind::Curve || spec.kind == core::ParamKind::Data;
           });
}

std::string paramName(const testing::TestParamInfo<std::string> &info)
{
    return info.param;
}

} // namespace

// One test per effect, so a fault names its effect and each stays short.
class EffectRobustness : public testing::TestWithParam<std::string>
{
protected:
    const core::EffectDescriptor &descriptor() const { return test::builtinEffect(GetParam().c_str()); }
};

// The same for the checks of the real-time processor, of curve and data parameters and of
// the offline render.
class RealtimeRobustness : public EffectRobustness
{
};
class DataRobustness : public EffectRobustness
{
};
class OfflineRobustness : public EffectRobustness
{
};

TEST_P(EffectRobustness, ExtremeParametersAtEveryFormatStayFinite)
{
    const core::EffectDescriptor &effect = descriptor();
    const Format formats[] = {{1000, 1, 1}, {44100, 2, 2}, {384000, 8, 8}, {44100, 8, 2}, {44100, 1, 2}};
    if (effect.makeProcessor) {
        for (const Format &format : formats) {
            SCOPED_TRACE(testing::Message() << format.sampleRate << " Hz, " << format.channels << " / "
                                            << format.blockChannels << " channels");
            const bool each = format.sampleRate == 44100 && format.channels == 2;
            const std::vector<test::Variant> variants = test::extremeVariants(effect, each);
            // The parameters one at a time go through one prepared processor: preparing
            // the spectral effects costs more than their run.
            std::unique_ptr<core::EffectProcessor> shared;
            for (size_t v = 0; v < variants.size(); ++v) {
                SCOPED_TRACE(variants[v].name);
                if (v >= 3 && !shared) {
                    shared = effect.makeProcessor();
                    shared->prepare({format.sampleRate, format.channels, kMaxBlock, false});
                }
                runRealtime(effect, variants[v].values, format, kFrames, shared.get());
            }
        }
        // The offline render prepares for offline quality, which some effects build
        // differently.
        if (effect.makeOffline)
            for (const int rate : {1000, 384000})
                for (const test::Variant &variant : test::extremeVariants(effect, false)) {
                    SCOPED_TRACE(testing::Message() << "offline " << rate << " Hz, " << variant.name);
                    runOffline(effect, variant.values, rate, 2);
                }
    } else if (effect.makeOffline) {
        for (const int rate : {1000, 44100}) {
            SCOPED_TRACE(rate);
            for (test::Variant &variant : test::extremeVariants(effect, rate == 44100)) {
                SCOPED_TRACE(variant.name);
                // A generator's hour of output proves nothing more than a fraction of a second.
                const auto length = variant.values.numbers.find(QStringLiteral("length"));
                if (length != variant.values.numbers.end())
                    length.value() = std::min(length.value(), 200.0);
                runOffline(effect, variant.values, rate, 2);
            }
        }
    }
}

TEST_P(RealtimeRobustness, NonFiniteParametersNeverReachTheAudio)
{
    // Values from a hand-edited file or a script that skipped the catalog.
    const core::EffectDescriptor &effect = descriptor();
    const double hostile[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity()};
    // Each value for every parameter at once, given before prepare; then each parameter
    // alone, given to a running processor after a reset.
    for (const double value : hostile) {
        SCOPED_TRACE(testing::Message() << "all=" << value);
        core::ParamValues values;
        for (const core::ParamSpec &spec : effect.parameters)
            if (spec.kind != core::ParamKind::Curve && spec.kind != core::ParamKind::Data)
                values.numbers.insert(spec.id, value);
        runRealtime(effect, values, {44100, 2, 2}, 600);
    }
    std::unique_ptr<core::EffectProcessor> shared = effect.makeProcessor();
    shared->prepare({44100, 2, kMaxBlock, false});
    for (const core::ParamSpec &spec : effect.parameters) {
        if (spec.kind == core::ParamKind::Curve || spec.kind == core::ParamKind::Data)
            continue;
        for (const double value : hostile) {
            SCOPED_TRACE(testing::Message() << spec.id.toStdString() << "=" << value);
            core::ParamValues values;
            values.numbers.insert(spec.id, value);
            runRealtime(effect, values, {44100, 2, 2}, 600, shared.get());
        }
    }
}

TEST_P(DataRobustness, GarbageDataAndCurvesAreHarmless)
{
    // Bytes and points from a damaged preset file: the effect may ignore them, but the
    // audio stays finite.
    const core::EffectDescriptor &effect = descriptor();
    QByteArray noise(997, '\0');
    uint32_t state = 99u;
    for (char &byte : noise) {
        state = state * 1664525u + 1013904223u;
        byte = char(state >> 24);
    }
    const QByteArray ones(4096, char(0xff));
    // A well-formed noise print whose numbers are not.
    dsp::NoisePrint print;
    print.sampleRate = 44100;
    print.fftSize = 256;
    print.frames = 10;
    const float hostile[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             1e30f, -5.0f, 0.0f, 3e-39f};
    for (int c = 0; c < 2; ++c) {
        std::vector<float> values(129);
        for (size_t k = 0; k < values.size(); ++k)
            values[k] = hostile[(k + size_t(c)) % std::size(hostile)];
        print.magnitudes.push_back(values);
        print.variances.push_back(values);
    }
    const QByteArray hostilePrint = print.toBytes();
    ASSERT_FALSE(hostilePrint.isEmpty());
    const double big = 1e300;
    const core::CurvePoints wild{{-big, big}, {0.5, -big}, {0.5, 0.0}, {big, 1e-300}, {1.0, -1.0}};
    for (const core::ParamSpec &spec : effect.parameters) {
        if (spec.kind != core::ParamKind::Curve && spec.kind != core::ParamKind::Data)
            continue;
        SCOPED_TRACE(spec.id.toStdString());
        core::ParamValues values = core::normalizeParams(effect, {});
        if (spec.kind == core::ParamKind::Data) {
            for (const QByteArray &bytes : {noise, ones, QByteArray("x"), hostilePrint}) {
                values.data.insert(spec.id, bytes);
                runRealtime(effect, values, {44100, 2, 2}, 600);
            }
        } else {
            values.curves.insert(spec.id, wild);
            runRealtime(effect, values, {44100, 2, 2}, 600);
        }
    }
}

TEST_P(RealtimeRobustness, SettingsJumpingBetweenExtremesWhileRunningStayFinite)
{
    // Every block swaps all parameters between their ends, so ramps, crossfades and
    // size switches start from one extreme towards the other; then the processor is
    // prepared again for a smaller and for a larger format and runs on.
    const core::EffectDescriptor &effect = descriptor();
    const std::vector<test::Variant> variants = test::extremeVariants(effect, false);
    std::unique_ptr<core::EffectProcessor> processor = effect.makeProcessor();
    processor->setParams(variants[1].values);
    processor->prepare({44100, 2, kMaxBlock, false});
    core::AudioBuffer buffer = test::hotNoise(2, kFrames);
    std::vector<float *> pointers(2);
    size_t cycle = 0;
    for (core::Frames h = 0; h < buffer.frames; ++cycle) {
        const core::Frames n = std::min(kBlockSizes[cycle % std::size(kBlockSizes)], buffer.frames - h);
        processor->setParams(variants[1 + cycle % 2].values);
        for (int c = 0; c < 2; ++c)
            pointers[size_t(c)] = buffer.channel(c) + h;
        processor->process(core::AudioBlock{pointers.data(), 2, n});
        h += n;
    }
    for (const float x : buffer.samples)
        ASSERT_TRUE(std::isfinite(x));

    for (const Format &format : {Format{8000, 1, 1}, Format{192000, 8, 8}}) {
        SCOPED_TRACE(format.sampleRate);
        processor->setParams(variants[0].values);
        processor->prepare({format.sampleRate, format.channels, kMaxBlock, false});
        core::AudioBuffer again = test::hotNoise(format.blockChannels, kFrames);
        QString where;
        EXPECT_TRUE(processOddBlocks(*processor, again, format.blockChannels, &where)) << where.toStdString();
    }

    // The smallest largest block: scratch sized for one frame.
    processor->prepare({48000, 2, 1, false});
    core::AudioBuffer single = test::hotNoise(2, 300);
    for (core::Frames h = 0; h < single.frames; ++h) {
        for (int c = 0; c < 2; ++c)
            pointers[size_t(c)] = single.channel(c) + h;
        processor->process(core::AudioBlock{pointers.data(), 2, 1});
    }
    for (const float x : single.samples)
        ASSERT_TRUE(std::isfinite(x));
}

TEST_P(RealtimeRobustness, ResetLeavesNoTraceOfEarlierAudio)
{
    // A processor that ran (with other settings part of the time, so ramps were under
    // way), then was reset, answers the same input exactly as a fresh one: at the
    // defaults and with every parameter at either end (the longest feedback and times).
    const core::EffectDescriptor &effect = descriptor();
    const std::vector<test::Variant> variants = test::extremeVariants(effect, false);
    const core::AudioBuffer input = test::hotNoise(2, kFrames);
    for (size_t v = 0; v < variants.size(); ++v) {
        SCOPED_TRACE(variants[v].name);
        const core::ParamValues &values = variants[v].values;
        std::unique_ptr<core::EffectProcessor> fresh = effect.makeProcessor();
        fresh->setParams(values);
        fresh->prepare({44100, 2, kMaxBlock, false});
        core::AudioBuffer expected = input;
        QString where;
        processOddBlocks(*fresh, expected, 2, &where);

        std::unique_ptr<core::EffectProcessor> used = effect.makeProcessor();
        used->setParams(values);
        used->prepare({44100, 2, kMaxBlock, false});
        core::AudioBuffer earlier = test::hotNoise(2, 3 * kFrames);
        for (float &x : earlier.samples)
            x = -x * 0.7f;
        processOddBlocks(*used, earlier, 2, &where);
        // The convolution reverb builds a changed kernel on another thread and keeps the
        // old one until it is ready, so after a change its output depends on timing.
        if (effect.id != QLatin1String("convolutionReverb")) {
            used->setParams(variants[(v + 1) % variants.size()].values);
            processOddBlocks(*used, earlier, 2, &where);
            used->setParams(values);
        }
        used->reset();
        core::AudioBuffer actual = input;
        processOddBlocks(*used, actual, 2, &where);

        double worst = 0.0;
        for (size_t i = 0; i < actual.samples.size(); ++i)
            worst = std::max(worst, double(std::fabs(actual.samples[i] - expected.samples[i])));
        EXPECT_LT(worst, 1e-5);
    }
}

TEST_P(OfflineRobustness, OfflineRenderWithoutAnOutputFails)
{
    // A caller's slip, answered with false rather than a write through a null pointer.
    const core::EffectDescriptor &effect = descriptor();
    const core::AudioBuffer input = test::hotNoise(2, 4800);
    dsp::MemorySource source(input, 48000);
    EXPECT_FALSE(effect.makeOffline()->render(source, 0, input.frames, core::normalizeParams(effect, {}), nullptr,
                                              {}, nullptr));
}
INSTANTIATE_TEST_SUITE_P(Catalog, EffectRobustness, testing::ValuesIn(catalogIds(anyEffect)), paramName);
INSTANTIATE_TEST_SUITE_P(Catalog, RealtimeRobustness, testing::ValuesIn(catalogIds(hasProcessor)), paramName);
INSTANTIATE_TEST_SUITE_P(Catalog, DataRobustness, testing::ValuesIn(catalogIds(hasCurvesOrData)), paramName);
INSTANTIATE_TEST_SUITE_P(Catalog, OfflineRobustness, testing::ValuesIn(catalogIds(hasOfflineRender)), paramName);
