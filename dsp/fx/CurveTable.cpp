#include "dsp/fx/CurveTable.h"

#include <algorithm>
#include <cmath>

namespace cv::dsp::fx {

void CurveTable::assign(const core::CurvePoints &curve)
{
    // Curves arrive from files and scripts: a non-finite point would break the sort's
    // ordering and turn an effect's output into NaN, so it is dropped.
    count = 0;
    const qsizetype taken = std::min<qsizetype>(curve.size(), kMaxPoints);
    for (qsizetype i = 0; i < taken; ++i) {
        const QPointF &p = curve.at(i);
        if (std::isfinite(p.x()) && std::isfinite(p.y()))
            points[size_t(count++)] = {p.x(), p.y()};
    }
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
