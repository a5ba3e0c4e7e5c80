/*
 * Checks edits and soloing confined to a span of frames and a band of frequencies by measuring
 * known tones before and after. A buffer of four sines goes through a document edit or straight
 * into the solo call, and a correlation at one frequency then reads how strong each tone still is.
 * Plain value checks cover the transform size for a sample rate, the region built from a selection
 * and the refusal of an empty one.
 */
#include "services/SpectralRender.h"

#include "DocumentFixture.h"
#include "TestEffects.h"
#include "services/DocOp.h"
#include "services/Operations.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

using namespace cv;

namespace {

constexpr int kSpectralRate = 48000;
const double kTones[] = {500.0, 1500.0, 2250.0, 3000.0};

// Four tones of 0.1 each; 2 s.
core::AudioBuffer fourTones()
{
    std::vector<float> x(size_t(2 * kSpectralRate), 0.0f);
    for (const double hz : kTones) {
        const std::vector<float> tone = test::sine(hz, kSpectralRate, 2 * kSpectralRate, -20.0);
        for (size_t i = 0; i < x.size(); ++i)
            x[i] += tone[i];
    }
    return test::bufferOf({x, x});
}

// The amplitude of one frequency over frames [from, from + n), n a whole number of its periods.
double amplitude(const float *x, core::Frames from, core::Frames n, double hz)
{
    // Correlates the samples with a complex exponential at hz. A sine of amplitude A sums to A * n
    // / 2 in magnitude, hence the factor 2 / n. Over 24000 frames (0.5 s) the four tones make 250,
    // 750, 1125 and 1500 periods, so none of them leaks into another's reading.
    std::complex<double> sum;
    for (core::Frames i = 0; i < n; ++i)
        sum += double(x[from + i]) * std::polar(1.0, -2.0 * M_PI * hz * double(i) / kSpectralRate);
    return 2.0 * std::abs(sum) / double(n);
}

// The two frequencies are stored as given, not sorted, which lets the tests pass them in reverse.
model::WaveSelectionState band(model::FrameRange range, double low, double high)
{
    model::WaveSelectionState s;
    s.range = range;
    s.spectralMode = model::SpectralMode::Band;
    s.lowFrequency = low;
    s.highFrequency = high;
    return s;
}

} // namespace

// An effect applied to the band 1000..2000 Hz changes the tones inside it only; a frequency
// feather lets a tone just outside the band move part of the way.
TEST(SpectralRenderTest, BandEditChangesOnlyTheBand)
{
    test::registerTestEffects();
    struct Case {
        double feather;
        double changeDb[4]; // per tone; NaN: some change between 1 and 19 dB down
    };
    // With a feather of 500 Hz the upper slope runs from 2000 to 2500 Hz, so 2250 Hz is halfway
    // down it. 500 Hz lies exactly at the far end of the lower slope and must stay unchanged.
    const Case cases[] = {
        {0.0, {0.0, -20.0, 0.0, 0.0}},
        {500.0, {0.0, -20.0, NAN, 0.0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.feather);
        test::DocumentFixture fixture;
        const core::AudioBuffer original = fourTones();
        fixture.load(original, kSpectralRate);
        services::EffectRequest request =
            services::EffectRequest::forEffect("amplify", test::values({{"gain", -20.0}}));
        request.spectralFrequencyFeather = c.feather;
        QString error;
        // The range is a start and a length, so the edit covers frames 24000 to 72000. The band is
        // given high before low on purpose: the order must not matter.
        ASSERT_TRUE(services::runDocOpSync(&fixture.document, &fixture.store,
                                           services::ops::effect(request, band({24000, 48000}, 2000.0, 1000.0)), {},
                                           &error))
            << error.toStdString();
        const core::AudioBuffer out = fixture.samples();
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(kTones[i]);
            // The window, frames 36000 to 60000, keeps 12000 frames clear of both ends of the
            // edit, so its edges don't colour the reading.
            const double changeDb = 20.0 * std::log10(amplitude(out.channel(1), 36000, 24000, kTones[i])
                                                      / amplitude(original.channel(1), 36000, 24000, kTones[i]));
            if (std::isnan(c.changeDb[i])) {
                EXPECT_LT(changeDb, -1.0);
                EXPECT_GT(changeDb, -19.0);
            } else {
                EXPECT_NEAR(changeDb, c.changeDb[i], c.changeDb[i] == 0.0 ? 0.05 : 0.5);
            }
        }
        // Away from the edit's span the audio is the same, sample for sample.
        for (core::Frames f = 0; f < 20000; ++f)
            ASSERT_EQ(out.channel(0)[f], original.channel(0)[f]);
        EXPECT_EQ(fixture.document.undoText(), "Amplify");
    }
}

TEST(SpectralRenderTest, SettingsAndRegions)
{
    // The pairs sit on both sides of two limits: 22050 is the first rate with 2048, and 48000 is
    // the last.
    const std::pair<int, int> sizes[] = {{16000, 1024}, {22049, 1024}, {22050, 2048}, {44100, 2048},
                                         {48000, 2048}, {48001, 4096}, {96000, 4096}, {192000, 8192}};
    for (const auto &[rate, size] : sizes)
        EXPECT_EQ(services::spectralFftSize(rate), size) << rate;

    const dsp::SpectralRegion ordered = services::makeSpectralRegion(band({100, 400}, 300, 3000), {100, 400}, 2, 5);
    const dsp::SpectralRegion reversed = services::makeSpectralRegion(band({100, 400}, 3000, 300), {100, 400}, 2, 5);
    EXPECT_EQ(reversed.low, ordered.low);
    EXPECT_EQ(reversed.high, ordered.high);
    EXPECT_EQ(ordered.start, 100);
    EXPECT_EQ(ordered.end, 500);

    // Two points enclose no area, so the free-form selection falls back to its band: the start
    // stays 100 rather than 150, and the low edge 300 rather than 500.
    model::WaveSelectionState twoPoints = band({100, 400}, 300, 3000);
    twoPoints.spectralMode = model::SpectralMode::FreeForm;
    twoPoints.points = {{150, 500.0}, {300, 900.0}};
    const dsp::SpectralRegion asBand = services::makeSpectralRegion(twoPoints, {100, 400}, 0, 0);
    EXPECT_FALSE(asBand.isPolygon());
    EXPECT_EQ(asBand.start, 100);
    EXPECT_EQ(asBand.low, 300.0);

    test::DocumentFixture fixture;
    fixture.load(fourTones(), kSpectralRate);
    const services::RenderedEdit empty = services::renderSpectral(
        fixture.document.data(), &fixture.store, services::EffectRequest::forEffect("amplify", {}),
        band({1000, 0}, 100, 200), {1000, 0}, {0, 1}, ~0u, {});
    EXPECT_FALSE(empty.ok);
    EXPECT_EQ(empty.error, "The spectral selection is empty.");
}

TEST(SpectralRenderTest, SoloKeepsOnlyTheSelection)
{
    core::AudioBuffer outside = fourTones();
    // The buffer starts at document frame 500000, far past the selection's end at 1100. Nothing
    // overlaps, which still counts as success: the audio becomes silent and keeps its length.
    ASSERT_TRUE(services::soloSpectralSelection(&outside, kSpectralRate, 500000, band({100, 1000}, 1000, 2000)));
    EXPECT_EQ(outside.peak(), 0.0f);
    EXPECT_EQ(outside.frames, 2 * kSpectralRate);

    // The buffer holds document frames from 10000 on; the selection is 34000..82000 there.
    core::AudioBuffer inside = fourTones();
    // Less the offset of 10000, the selection covers buffer frames 24000 to 72000, which contains
    // the measured window.
    ASSERT_TRUE(services::soloSpectralSelection(&inside, kSpectralRate, 10000, band({34000, 48000}, 1000, 2000)));
    EXPECT_NEAR(amplitude(inside.channel(0), 36000, 24000, 1500.0), 0.1, 0.002);
    // 0.001 against the original 0.1 means at least 40 dB down.
    EXPECT_LT(amplitude(inside.channel(0), 36000, 24000, 500.0), 0.001);
    EXPECT_LT(amplitude(inside.channel(0), 36000, 24000, 3000.0), 0.001);
    EXPECT_EQ(inside.channel(1)[1000], 0.0f); // before the region's span
}
