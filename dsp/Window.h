/*
 * Window shapes by type, plus the Kaiser helpers and a mean. WindowType is a plain int, so
 * out-of-range values compile: they give an empty name and, above size 1, a window of zeros.
 */
#pragma once

#include <QString>

#include <vector>

namespace cv::dsp {

using WindowType = int;

enum : WindowType {
    WindowRectangular = 0,
    WindowHann = 1,
    WindowHamming = 2,
    WindowBlackman = 3,
    WindowBlackmanHarris = 4,
    WindowKaiser = 5,
    WindowFlatTop = 6,
};

std::vector<float> makeWindow(WindowType type, int size, bool periodic = true, double kaiserBeta = 8.6);
std::vector<double> windowValues(WindowType type, int size, bool periodic = true, double kaiserBeta = 8.6);
QString windowName(WindowType type);
double besselI0(double x);
// Kaiser's beta for a stop-band attenuation in dB.
double kaiserBetaFor(double attenuationDb);
double meanOf(const float *values, int count);

} // namespace cv::dsp
