/*
 * Turns a parameter's value into display text and settles how many decimals its number gets. A
 * step decides the decimals where there is one, otherwise the unit or the width of the range does.
 * Both public routes share these helpers, but for hertz the text depends on the value itself,
 * while decimalsFor looks only at the spec.
 */
#include "ui/panels/effects/ParamDisplay.h"

#include "core/NumberText.h"
#include "core/ParamSpec.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>

namespace cv::ui::panels {

namespace {

int fromStep(double step)
{
    // Subtracting 1e-9 before rounding up keeps logarithm noise from adding a digit at exact
    // powers of ten: 0.01 gives 2, and 0.05 (1.30 rounded up) gives 2 as well.
    return std::clamp(int(std::ceil(-std::log10(step) - 1e-9)), 0, 4);
}

// Rules of decimalsFor that do not depend on the unit.
int decimalsByShape(const core::ParamSpec &spec, bool *decided)
{
    *decided = true;
    if (spec.step >= 1.0)
        return 0;
    if (spec.step > 0.0)
        return fromStep(spec.step);
    *decided = false;
    return 0;
}

int decimalsByRange(const core::ParamSpec &spec)
{
    // One digit more than the minimum needs, so values near it stay distinct: a minimum of 0.05
    // gives 2 + 1 = 3.
    if (spec.logarithmic == 1 && spec.minimum > 0.0 && spec.minimum < 1.0)
        return std::clamp(int(std::ceil(-std::log10(spec.minimum))) + 1, 2, 4);
    const double range = std::fabs(spec.maximum - spec.minimum);
    if (range <= 2.0)
        return 3;
    if (range <= 20.0)
        return 2;
    if (range <= 2000.0)
        return 1;
    return 0;
}

} // namespace

int decimalsFor(const core::ParamSpec &spec)
{
    if (spec.kind != core::ParamKind::Continuous)
        return 0;
    bool decided = false;
    const int byShape = decimalsByShape(spec, &decided);
    if (decided)
        return byShape;
    if (spec.unit == core::ParamUnit::Hertz)
        return 0;
    return decimalsByRange(spec);
}

QString unitSuffix(core::ParamUnit unit)
{
    const QString text = core::unitText(unit);
    if (text.isEmpty())
        return {};
    const bool joined = unit == core::ParamUnit::Percent || unit == core::ParamUnit::Ratio || unit == core::ParamUnit::Degrees;
    return joined ? text : QLatin1Char(' ') + text;
}

QString formatParamValue(const core::ParamSpec &spec, double value)
{
    switch (spec.kind) {
    case core::ParamKind::Toggle:
        return value >= 0.5 ? QCoreApplication::translate("cv::ui::panels", "On")
                            : QCoreApplication::translate("cv::ui::panels", "Off");
    case core::ParamKind::Choice: {
        const long index = std::lround(value);
        return index >= 0 && index < spec.choices.size() ? spec.choices.at(index) : QString();
    }
    case core::ParamKind::Curve:
    case core::ParamKind::Data:
        return {};
    default:
        break;
    }
    int decimals = 0;
    if (spec.kind == core::ParamKind::Continuous) {
        if (spec.unit == core::ParamUnit::Hertz) {
            // The step is not consulted for hertz: 62.5 keeps its decimal, 440 is shown whole.
            decimals = value < 100.0 ? 1 : 0;
        } else {
            bool decided = false;
            decimals = decimalsByShape(spec, &decided);
            if (!decided)
                decimals = decimalsByRange(spec);
        }
    }
    return core::fixedText(value, decimals) + unitSuffix(spec.unit);
}

} // namespace cv::ui::panels
