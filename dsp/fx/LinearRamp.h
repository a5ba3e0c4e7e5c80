#pragma once

namespace cv::dsp::fx {

// Moves one value (a gain, a frequency) linearly to its target over `length`
// samples, so parameter changes do not click. The owner sets `length` in allocate.
struct LinearRamp {
    double current = 0.0;
    double target = 0.0;
    double step = 0.0;
    int remaining = 0;
    int length = 960;

    // The same target leaves a running ramp alone; a new one restarts it from the
    // current value over the full length.
    void setTarget(double value)
    {
        if (value == target)
            return;
        target = value;
        if (length < 1) {
            // Without a length there is no ramp to run: a step of (v - c) / 0 would
            // leave the value stuck short of its target.
            snap();
            return;
        }
        remaining = length;
        step = (value - current) / length;
    }

    // Advances one sample and returns the value to use for it.
    double next()
    {
        if (remaining > 0) {
            --remaining;
            current = remaining == 0 ? target : current + step;
        }
        return current;
    }

    void skip(int samples)
    {
        if (remaining > samples) {
            current += samples * step;
            remaining -= samples;
        } else {
            snap();
        }
    }

    void snap()
    {
        current = target;
        remaining = 0;
    }

    bool steady() const { return remaining <= 0; }
};

} // namespace cv::dsp::fx
