// Every vector path of the media kernels against the plain one, on the same inputs.
#include "dsp/MemorySource.h"
#include "media/PeakData.h"
#include "media/SincResampler.h"
#include "support/Signals.h"
#include "support/SimdPaths.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace cv;
using core::SimdPath;

TEST(SimdPath, ResamplerMatchesThePlainPathWithinRounding)
{
    // Every output is a double sum of `taps` products; the paths only group the partial
    // sums differently (and fuse the products), so they differ by a few eps of double,
    // far below the float the result is stored in: at most one float step apart.
    const std::vector<SimdPath> wider = test::widerSimdPaths();
    if (wider.empty())
        GTEST_SKIP() << "this processor runs only the plain kernels";
    struct Case {
        int from;
        int to;
        int quality;
    } cases[] = {{44100, 48000, 2}, {48000, 44100, 3}, {96000, 44100, 0}, {8000, 48000, 1}, {44100, 48001, 2}};
    const std::vector<float> input = test::whiteNoise(20000, -6.0, 5);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to << " quality " << c.quality);
        const auto run = [&] {
            media::SincResampler resampler(c.from, c.to, c.quality);
            std::vector<float> out(3000);
            const qint64 first = 500;
            const qint64 at = resampler.firstInput(first);
            resampler.process(input.data() + at, at, first, qint64(out.size()), out.data());
            return out;
        };
        const std::vector<float> plain = test::onSimdPath(SimdPath::Plain, run);
        for (const SimdPath path : wider) {
            SCOPED_TRACE(core::simdPathName(path));
            const std::vector<float> vector = test::onSimdPath(path, run);
            for (size_t i = 0; i < plain.size(); ++i)
                ASSERT_LE(std::fabs(vector[i] - plain[i]), std::nextafter(std::fabs(plain[i]), 2.0f) - std::fabs(plain[i]))
                    << i;
        }
    }
}

TEST(SimdPath, PeaksMatchThePlainPath)
{
    // Minimum and maximum are exact on every path; the mean square is a double sum, so
    // the paths agree to well within the float it is stored in (one float step).
    const std::vector<SimdPath> wider = test::widerSimdPaths();
    if (wider.empty())
        GTEST_SKIP() << "this processor runs only the plain kernels";
    const core::Frames frames = 3 * 65536 + 1000;
    const core::AudioBuffer input =
        test::bufferOf({test::whiteNoise(frames, -10.0, 1), test::sine(997.0, 48000, frames, -3.0)});
    const auto run = [&] {
        dsp::MemorySource source(input, 48000);
        return media::buildPeaks(source);
    };
    const auto plain = test::onSimdPath(SimdPath::Plain, run);
    ASSERT_TRUE(plain);
    for (const SimdPath path : wider) {
        SCOPED_TRACE(core::simdPathName(path));
        const auto vector = test::onSimdPath(path, run);
        ASSERT_TRUE(vector);
        for (int level = 0; level < 3; ++level) {
            const std::vector<float> &a = vector->levels[size_t(level)].values;
            const std::vector<float> &b = plain->levels[size_t(level)].values;
            ASSERT_EQ(a.size(), b.size());
            for (size_t i = 0; i < b.size(); ++i) {
                if (i % 3 == 2)
                    ASSERT_LE(std::fabs(a[i] - b[i]), std::nextafter(b[i], 2.0f) - b[i]) << level << " " << i;
                else
                    ASSERT_EQ(a[i], b[i]) << level << " " << i;
            }
        }
    }
}
