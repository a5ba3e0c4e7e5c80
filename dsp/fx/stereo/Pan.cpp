/*
 * Turns a pan position and a law into one left and one right gain, then applies them to each
 * stereo pair. Parameter changes only move the ramp targets; processBlock follows them over 20 ms.
 * Channels outside a pair pass unchanged.
 */
#include "dsp/fx/stereo/Pan.h"

#include "dsp/fx/stereo/StereoPairs.h"

#include <algorithm>
#include <cmath>

namespace cv::dsp::fx {

void Pan::lawGains(int law, double pan, double *left, double *right)
{
    const double p = std::clamp(pan, -1.0, 1.0);
    // Maps -1 .. 1 to a quarter circle, 0 to pi/2. The centre is pi/4, where sine and cosine are
    // both about 0.707.
    const double a = (p + 1.0) * 3.141592653589793 * 0.25;
    switch (law) {
    case 1:
        *left = std::cos(a);
        *right = std::sin(a);
        break;
    // At the centre both gains are sqrt(0.7071 * 0.5), about 0.595.
    case 2:
        // The geometric mean of the constant-power and linear laws.
        *left = std::sqrt(std::cos(a) * (1.0 - p) * 0.5);
        *right = std::sqrt(std::sin(a) * (1.0 + p) * 0.5);
        break;
    case 3:
        *left = (1.0 - p) * 0.5;
        *right = (1.0 + p) * 0.5;
        break;
    // Only the side being moved away from is lowered: p = 0.5 gives left 0.5 and right 1.
    default:
        *left = p > 0.0 ? 1.0 - p : 1.0;
        *right = p < 0.0 ? 1.0 + p : 1.0;
        break;
    }
}

void Pan::readParams(const core::ParamValues &values)
{
    m_pan = values.number(QStringLiteral("pan"));
    m_law = int(std::lround(values.number(QStringLiteral("law"))));
}

void Pan::allocate()
{
    m_left.length = std::max(1, int(m_spec.sampleRate * 20 * 0.001));
    m_right.length = m_left.length;
}

void Pan::updateCoefficients()
{
    double left = 1.0;
    double right = 1.0;
    lawGains(m_law, m_pan * 0.01, &left, &right);
    m_left.setTarget(left);
    m_right.setTarget(right);
}

void Pan::snapSmoothers()
{
    m_left.snap();
    m_right.snap();
}

void Pan::processBlock(const core::AudioBlock &block) noexcept
{
    const StereoPairs pairs = stereoPairs(std::min(m_spec.channels, block.channelCount));
    if (pairs.count == 0)
        return;
    // The ramps advance once per frame, outside the pair loop, so front and surround pairs get
    // identical gains and the ramp time does not depend on the pair count.
    for (core::Frames t = 0; t < block.frames; ++t) {
        const double l = m_left.next();
        const double r = m_right.next();
        for (int p = 0; p < pairs.count; ++p) {
            float &left = block.channels[pairs.left[p]][t];
            float &right = block.channels[pairs.right[p]][t];
            left = float(left * l);
            right = float(right * r);
        }
    }
}

} // namespace cv::dsp::fx
