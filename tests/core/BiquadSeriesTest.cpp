#include "dsp/Biquad.h"
#include "dsp/BiquadFilter.h"

#include "support/Signals.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

using namespace cv;
using dsp::BiquadFilter;

// Running filters in series in one pass gives the same samples and state, to the bit, as
// running each over the block in turn: for every group size, odd channel counts, blocks
// shorter than the pipeline, and with a ramping filter among steady ones.
TEST(BiquadSeries, SamePassAsOneFilterAfterAnother)
{
    const dsp::BiquadCoefficients designs[] = {
        dsp::designBiquad(dsp::BiquadPeak, 48000, 250, 1.0, -3),   dsp::designBiquad(dsp::BiquadLowPass, 48000, 9000, 0.6, 0),
        dsp::designBiquad(dsp::BiquadHighPass, 48000, 80, 1.3, 0), dsp::designBiquad(dsp::BiquadLowShelf, 48000, 100, 0.7, 6),
        dsp::designBiquad(dsp::BiquadNotch, 48000, 1000, 5, 0),    dsp::designBiquad(dsp::BiquadPeak, 48000, 4000, 2, 4),
        dsp::designBiquad(dsp::BiquadBandPass, 48000, 700, 0.8, 0), dsp::designBiquad(dsp::BiquadHighShelf, 48000, 8000, 0.7, -5),
        dsp::designBiquad(dsp::BiquadAllPass, 48000, 3000, 0.9, 0),
    };
    constexpr int kMax = 9;
    for (int count = 1; count <= kMax; ++count) {
        for (int channels = 1; channels <= 3; ++channels) {
            for (const int ramping : {-1, count / 2}) {
                for (const int frames : {1, 2, 3, 517}) {
                    SCOPED_TRACE(testing::Message() << count << " filters, " << channels << " channels, ramping "
                                                    << ramping << ", " << frames << " frames");
                    std::array<BiquadFilter, kMax> series{}, oneByOne{};
                    for (int i = 0; i < count; ++i) {
                        series[size_t(i)].setCoefficients(designs[i]);
                        oneByOne[size_t(i)].setCoefficients(designs[i]);
                        if (i == ramping) {
                            series[size_t(i)].setTarget(designs[(i + 1) % kMax]);
                            oneByOne[size_t(i)].setTarget(designs[(i + 1) % kMax]);
                        }
                    }
                    std::vector<std::vector<float>> a, b;
                    for (int c = 0; c < channels; ++c)
                        a.push_back(test::whiteNoise(3 * frames, -10, uint32_t(c + 1)));
                    b = a;
                    // Three blocks in a row, so the state handed from block to block is compared too.
                    for (int block = 0; block < 3; ++block) {
                        std::vector<float *> pa, pb;
                        for (int c = 0; c < channels; ++c) {
                            pa.push_back(a[size_t(c)].data() + block * frames);
                            pb.push_back(b[size_t(c)].data() + block * frames);
                        }
                        std::array<BiquadFilter *, kMax> pointers{};
                        for (int i = 0; i < count; ++i)
                            pointers[size_t(i)] = &series[size_t(i)];
                        BiquadFilter::processSeries(pointers.data(), count, pa.data(), channels, frames);
                        for (int i = 0; i < count; ++i)
                            oneByOne[size_t(i)].process(pb.data(), channels, frames);
                    }
                    ASSERT_EQ(a, b);
                }
            }
        }
    }
}
