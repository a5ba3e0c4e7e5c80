/*
 * Checks what the filter and equalizer effects declare in a catalog: their order, metadata,
 * parameters and presets, and that four equalizers and the notch filter leave audio untouched at
 * their defaults. The first three tests each register into a local catalog, so they share no
 * state, while the last one goes through the process-wide instance. Registration has to come
 * before any find, and the descriptors found are used by pointer or reference while their catalog
 * is still alive.
 */
#include "FilterMeasure.h"
#include "core/EffectCatalog.h"
#include "dsp/fx/BuiltinEffects.h"
#include "dsp/fx/filter/FilterEqEffects.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

using namespace cv;

namespace {

// The order matters: both the local and the process-wide catalog are compared with this list as
// one unbroken run.
const QStringList kFamily = {"parametricEq", "graphicEq10", "graphicEq20",     "graphicEq30",
                             "fftFilter",    "notchFilter", "scientificFilter"};

QStringList idsOf(const core::EffectCatalog &catalog)
{
    QStringList ids;
    for (const core::EffectDescriptor *d : catalog.all())
        ids.append(d->id);
    return ids;
}

// Returns a pointer into d.parameters, so the descriptor must outlive it, or null for an unknown
// id. Most callers dereference the result at once, so a renamed id crashes the test instead of
// failing an expectation.
const core::ParamSpec *param(const core::EffectDescriptor &d, const char *id)
{
    for (const core::ParamSpec &p : d.parameters)
        if (p.id == QLatin1String(id))
            return &p;
    return nullptr;
}

} // namespace

TEST(FilterEqEffects, RegistersTheFamilyInOrderAndReplacesInPlace)
{
    core::EffectCatalog catalog;
    // One entry on either side of the family shows on the second registration whether ids were
    // appended again or moved: a remove-and-append would put them behind "after".
    core::EffectDescriptor before(QStringLiteral("before"), QStringLiteral("Before"), core::CategoryAmplitude, {});
    catalog.add(before);
    dsp::fx::registerFilterEq(catalog);
    catalog.add(core::EffectDescriptor(QStringLiteral("after"), QStringLiteral("After"), core::CategoryReverb, {}));
    const QStringList expected = QStringList{"before"} + kFamily + QStringList{"after"};
    EXPECT_EQ(idsOf(catalog), expected);
    dsp::fx::registerFilterEq(catalog);
    EXPECT_EQ(idsOf(catalog), expected);

    struct Entry {
        const char *id;
        const char *name;
        const char *family;
        int parameters;
    };
    // Each graphic equalizer has one parameter more than it has bands, for example 31 for 30.
    const Entry entries[] = {
        {"parametricEq", "Parametric Equalizer", "parametricEq", 41},
        {"graphicEq10", "Graphic Equalizer (10 Bands)", "graphicEq", 11},
        {"graphicEq20", "Graphic Equalizer (20 Bands)", "graphicEq", 21},
        {"graphicEq30", "Graphic Equalizer (30 Bands)", "graphicEq", 31},
        {"fftFilter", "FFT Filter", "fftFilter", 2},
        {"notchFilter", "Notch Filter", "", 25},
        {"scientificFilter", "Scientific Filter", "filterResponse", 4},
    };
    for (const Entry &e : entries) {
        SCOPED_TRACE(e.id);
        const core::EffectDescriptor *d = catalog.find(QString::fromLatin1(e.id));
        ASSERT_TRUE(d);
        EXPECT_EQ(d->name, QString::fromLatin1(e.name));
        EXPECT_EQ(d->familyId, QString::fromLatin1(e.family));
        EXPECT_EQ(d->category, core::CategoryFilterEq);
        EXPECT_EQ(d->parameters.size(), e.parameters);
        EXPECT_TRUE(d->realtime);
        EXPECT_TRUE(d->makeProcessor);
        // These effects run as realtime processors, so the offline factory stays empty; the
        // generators are the reverse.
        EXPECT_FALSE(d->makeOffline);
        EXPECT_TRUE(d->readouts.isEmpty());
        ASSERT_FALSE(d->presets.isEmpty());
        EXPECT_EQ(d->presets.first().name, "(Default)");
        // The default preset stores no numbers of its own, so the declared parameter defaults are
        // what it stands for.
        EXPECT_TRUE(d->presets.first().values.numbers.isEmpty());
        for (const core::ParamSpec &p : d->parameters)
            EXPECT_TRUE(p.visibleWhen.isEmpty()) << p.id.toStdString();
        const auto processor = d->makeProcessor();
        EXPECT_TRUE(processor);
    }
}

// What the descriptors declare is what the processors take as their own defaults: the
// normalised defaults of the equalizers and the notch filter pass audio bit for bit.
TEST(FilterEqEffects, DescriptorDefaultsAreFlat)
{
    core::EffectCatalog catalog;
    dsp::fx::registerFilterEq(catalog);
    for (const char *id : {"parametricEq", "graphicEq10", "graphicEq20", "graphicEq30", "notchFilter"}) {
        SCOPED_TRACE(id);
        const core::EffectDescriptor *d = catalog.find(QString::fromLatin1(id));
        ASSERT_TRUE(d);
        const auto processor = d->makeProcessor();
        // Normalising an empty set makes the descriptor's defaults explicit, so the processor is
        // tested with those and not with whatever it was built with.
        processor->setParams(core::normalizeParams(*d, {}));
        processor->prepare({48000, 1, 4096, false});
        const std::vector<float> input = test::whiteNoise(6000, -12, 1);
        std::vector<float> x = input;
        // Runs as blocks of 4096 and 1904 frames. Exact equality also rules out latency, since a
        // delay of even one sample would shift the noise.
        filtertest::runMono(*processor, x);
        EXPECT_EQ(x, input);
    }
}

TEST(FilterEqEffects, ParametersAndPresets)
{
    core::EffectCatalog catalog;
    dsp::fx::registerFilterEq(catalog);
    const core::EffectDescriptor &eq = *catalog.find("parametricEq");
    const core::ParamSpec *type1 = param(eq, "band1Type");
    ASSERT_TRUE(type1);
    EXPECT_EQ(type1->defaultValue, 4.0);
    EXPECT_EQ(type1->maximum, 6.0);
    EXPECT_FALSE(type1->automatable);
    EXPECT_EQ(type1->group, "Band 1");
    EXPECT_EQ(param(eq, "band3Q")->defaultValue, 1.0);
    EXPECT_EQ(param(eq, "band2Q")->defaultValue, 0.7071);
    EXPECT_EQ(int(param(eq, "band2Q")->unit), 12);
    EXPECT_EQ(param(eq, "band8Frequency")->logarithmic, 1);
    EXPECT_EQ(eq.parameters.last().id, "outputGain");
    EXPECT_EQ(eq.parameters.last().group, "Output");
    QStringList names;
    for (const core::EffectPreset &p : eq.presets)
        names.append(p.name);
    EXPECT_EQ(names, QStringList({"(Default)", "Vocal Presence", "Rumble Filter 80 Hz", "Loudness Smile", "Telephone",
                                  "Remove Mud", "Air"}));
    // The fallback of -1 differs from the expected value, so a key missing from the preset fails
    // the check.
    EXPECT_EQ(eq.presets[4].values.number("band8Type", -1), 3.0);
    EXPECT_EQ(eq.presets[4].values.number("band8Frequency", -1), 3400.0);
    // A preset stores just part of the 41 parameters.
    EXPECT_EQ(eq.presets[4].values.numbers.size(), 15);

    const core::EffectDescriptor &graphic10 = *catalog.find("graphicEq10");
    // The labels pin the band spacing: 62.5 Hz doubled four times is 1 kHz, so ten bands step by
    // octaves. The other two fit a start at 25 Hz, with half octaves (25 * sqrt(2) = 35.4) and
    // third octaves (25 * 2^(29/3) = 20319).
    EXPECT_EQ(param(graphic10, "band2")->label, "62.5 Hz");
    EXPECT_EQ(param(graphic10, "band6")->label, "1 kHz");
    EXPECT_EQ(param(*catalog.find("graphicEq20"), "band2")->label, "35.4 Hz");
    EXPECT_EQ(param(*catalog.find("graphicEq30"), "band30")->label, "20.3 kHz");
    ASSERT_EQ(graphic10.presets.size(), 6);
    const core::EffectPreset &bass = graphic10.presets[1];
    EXPECT_EQ(bass.name, "Bass Boost");
    const double bassExpected[] = {6, 4, 2, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(bass.values.number(QStringLiteral("band%1").arg(i + 1), -99), bassExpected[i]) << i;
    // Preset gains must be multiples of 0.5: 1.5 doubles to 3 and leaves 0, while 1.3 doubles to
    // 2.6 and leaves 0.6.
    for (const core::EffectPreset &p : graphic10.presets)
        for (auto it = p.values.numbers.cbegin(); it != p.values.numbers.cend(); ++it)
            EXPECT_EQ(std::fmod(it.value() * 2.0, 1.0), 0.0) << p.name.toStdString() << " " << it.key().toStdString();

    const core::EffectDescriptor &fft = *catalog.find("fftFilter");
    EXPECT_EQ(fft.parameters[0].kind, core::ParamKind::Curve);
    // The size parameter is an index, not a length: 2 selects 512 << 2 = 2048 points.
    EXPECT_EQ(fft.parameters[1].defaultValue, 2.0);
    EXPECT_EQ(fft.presets[1].name, "Low-Pass 8 kHz");
    EXPECT_EQ(fft.presets[1].values.curves.value("response").size(), 4);

    const core::EffectDescriptor &notch = *catalog.find("notchFilter");
    EXPECT_EQ(param(notch, "notch4Frequency")->defaultValue, 200.0);
    EXPECT_EQ(param(notch, "notch1Gain")->label, "Depth");
    EXPECT_EQ(notch.parameters.last().id, "harmonics");
    EXPECT_FALSE(notch.parameters.last().automatable);
    EXPECT_EQ(notch.presets.size(), 6);

    const core::EffectDescriptor &sci = *catalog.find("scientificFilter");
    EXPECT_FALSE(param(sci, "order")->automatable);
    EXPECT_TRUE(param(sci, "frequency")->automatable);
    EXPECT_EQ(sci.presets[4].name, "Voice Band 300 - 3400 Hz");
    EXPECT_EQ(sci.presets[4].values.number("highFrequency", -1), 3400.0);
}

TEST(FilterEqEffects, BuiltinRegistrationIncludesTheFamily)
{
    // This fills the shared catalog, which may hold other effects too, so the test looks for the
    // family as a contiguous run and makes no claim about the total.
    dsp::fx::registerBuiltinEffects();
    const QStringList ids = idsOf(core::EffectCatalog::instance());
    const qsizetype first = ids.indexOf("parametricEq");
    // indexOf gives -1 for a missing id, and mid would then compare the wrong stretch.
    ASSERT_GE(first, 0);
    EXPECT_EQ(ids.mid(first, kFamily.size()), kFamily);
}
