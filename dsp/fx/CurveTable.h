#pragma once

#include "core/ParamValues.h"

#include <QString>

#include <array>

namespace cv::dsp::fx {

// A curve parameter copied out of ParamValues into fixed storage, sorted by x, so an
// effect can read it on the audio thread without allocating.
struct CurveTable {
    static constexpr int kMaxPoints = 256;
    struct Point {
        double x = 0.0;
        double y = 0.0;
    };
    std::array<Point, kMaxPoints> points{};
    int count = 0;

    // Keeps the finite points among the first kMaxPoints, then sorts them by x; equal x keep their order.
    void assign(const core::CurvePoints &curve);
};

// Fills the table from the curve stored under `id`; an absent curve leaves it empty.
void readCurve(const core::ParamValues &values, const QString &id, CurveTable *table);

} // namespace cv::dsp::fx
