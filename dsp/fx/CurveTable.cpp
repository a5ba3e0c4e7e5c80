#include "dsp/fx/CurveTable.h"

#include <algorithm>

namespace cv::dsp::fx {

void CurveTable::assign(const core::CurvePoints &curve)
{
    count = int(std::min<qsizetype>(curve.size(), kMaxPoints));
    for (int i = 0; i < count; ++i)
        points[size_t(i)] = {curve.at(i).x(), curve.at(i).y()};
    // Insertion sort: stable, in place, and the tables are short.
    for (int i = 1; i < count; ++i) {
        const Point moving = points[size_t(i)];
        int j = i;
        while (j > 0 && points[size_t(j - 1)].x > moving.x) {
            points[size_t(j)] = points[size_t(j - 1)];
            --j;
        }
        points[size_t(j)] = moving;
    }
}

void readCurve(const core::ParamValues &values, const QString &id, CurveTable *table)
{
    if (!table)
        return;
    const auto it = values.curves.constFind(id);
    if (it == values.curves.cend()) {
        table->count = 0;
        return;
    }
    table->assign(it.value());
}

} // namespace cv::dsp::fx
