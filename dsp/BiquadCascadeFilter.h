#pragma once

#include "dsp/Biquad.h"
#include "dsp/BiquadFilter.h"

#include <array>

namespace cv::dsp {

// Up to eight sections in series over up to eight channels. A change of the section count
// cannot glide (the sections mean different things afterwards), so it takes effect at once
// and clears the state.
class BiquadCascadeFilter
{
public:
    void setRampLength(int samples);
    void setCoefficients(const BiquadCascade &cascade);
    void setTarget(const BiquadCascade &cascade);
    void process(float *const *channels, int channelCount, int frames);
    void reset();

    int sectionCount() const { return count; }
    const BiquadFilter &section(int index) const { return sections[size_t(index)]; }

private:
    void takeAtOnce(const BiquadCascade &cascade, int newCount);

    std::array<BiquadFilter, BiquadCascade::kMaxSections> sections{};
    int count = 0;
};

} // namespace cv::dsp
