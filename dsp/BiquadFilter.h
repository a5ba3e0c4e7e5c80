#pragma once

#include "dsp/Biquad.h"

#include <array>

namespace cv::dsp {

// One section over up to eight channels, in transposed direct form II with double state.
// Coefficient changes through setTarget glide linearly over the ramp length so that a
// moving control does not click. Belongs to one processing thread; nothing here locks
// or allocates.
class BiquadFilter
{
public:
    static constexpr int kMaxChannels = 8;

    // Filters in place; channels beyond eight are left untouched.
    void process(float *const *channels, int channelCount, int frames);

    // Takes the coefficients at once, ending any ramp.
    void setCoefficients(const BiquadCoefficients &coefficients);
    // Glides to the coefficients over the ramp length; the same target again leaves a running ramp alone.
    void setTarget(const BiquadCoefficients &coefficients);
    void setRampLength(int samples);
    // Zeroes the state of every channel; the coefficients stay.
    void reset();

    // Runs the filters in series, as process on each in turn would, but sample by sample
    // through all of them, so the recursions of different sections overlap instead of each
    // waiting on its own. Filters with a ramp in progress are run one by one as usual.
    static void processSeries(BiquadFilter *const *filters, int count, float *const *channels, int channelCount,
                              int frames);

    const BiquadCoefficients &coefficients() const { return current; }
    const BiquadCoefficients &targetCoefficients() const { return target; }
    bool ramping() const { return rampRemaining > 0; }

private:
    struct State {
        double s1 = 0.0;
        double s2 = 0.0;
    };

    void processStatic(float *const *channels, int channelCount, int first, int frames);

    BiquadCoefficients current;
    BiquadCoefficients target;
    BiquadCoefficients increments{0.0, 0.0, 0.0, 0.0, 0.0};
    // About 5 ms at 48 kHz: shorter than any control gesture, long enough that a jump
    // of several dB does not click.
    int rampLength = 256;
    int rampRemaining = 0;
    std::array<State, kMaxChannels> state{};
};

} // namespace cv::dsp
