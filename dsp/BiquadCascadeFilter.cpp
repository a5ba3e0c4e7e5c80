/*
 * Keeps a bank of section filters in step with a cascade description and runs the active ones in
 * series, in place. New coefficients either replace the old ones at once or become glide targets,
 * and a different section count forces the first way.
 */
#include "dsp/BiquadCascadeFilter.h"

#include <algorithm>

namespace cv::dsp {

void BiquadCascadeFilter::setRampLength(int samples)
{
    // Inactive sections get the length too, so one that becomes active later glides like the rest.
    for (BiquadFilter &f : sections)
        f.setRampLength(samples);
}

void BiquadCascadeFilter::takeAtOnce(const BiquadCascade &cascade, int newCount)
{
    const bool changed = newCount != count;
    count = newCount;
    for (int i = 0; i < count; ++i)
        sections[size_t(i)].setCoefficients(cascade.sections[size_t(i)]);
    // With an unchanged count the filter state survives, so the signal carries on through the new
    // coefficients.
    if (changed)
        reset();
}

void BiquadCascadeFilter::setCoefficients(const BiquadCascade &cascade)
{
    takeAtOnce(cascade, std::clamp(cascade.count, 0, BiquadCascade::kMaxSections));
}

void BiquadCascadeFilter::setTarget(const BiquadCascade &cascade)
{
    const int newCount = std::clamp(cascade.count, 0, BiquadCascade::kMaxSections);
    if (newCount != count) {
        takeAtOnce(cascade, newCount);
        return;
    }
    for (int i = 0; i < count; ++i)
        sections[size_t(i)].setTarget(cascade.sections[size_t(i)]);
}

void BiquadCascadeFilter::process(float *const *channels, int channelCount, int frames)
{
    BiquadFilter *active[BiquadCascade::kMaxSections];
    for (int i = 0; i < count; ++i)
        active[i] = &sections[size_t(i)];
    BiquadFilter::processSeries(active, count, channels, channelCount, frames);
}

void BiquadCascadeFilter::reset()
{
    for (BiquadFilter &f : sections)
        f.reset();
}

} // namespace cv::dsp
