/*
 * Brings incoming numbers into the range a parameter accepts, and builds the specs that define
 * that range. The builders start from a default ParamSpec and fill in what their kind needs,
 * storing range and default as given; clampValue applies them later, choosing its rule by kind.
 * The modifiers at the end take a spec by value and return the changed copy, so they can be
 * wrapped around a builder call.
 */
#include "core/ParamSpec.h"

#include <cmath>

namespace cv::core {

namespace {

// Written out rather than std::clamp, which is undefined when a parameter's minimum
// lies above its maximum; such a parameter yields its minimum.
double limit(double value, double low, double high)
{
    if (value > high)
        value = high;
    if (value < low)
        value = low;
    return value;
}

} // namespace

double ParamSpec::clampValue(double value) const
{
    // Comes first because every comparison with NaN is false, so limit would let it through. The
    // default then passes through the same clamping as any other value.
    if (std::isnan(value))
        value = defaultValue;
    switch (kind) {
    case ParamKind::Continuous:
        value = limit(value, minimum, maximum);
        // Steps are counted from minimum, not from zero: with minimum 1 and step 4, 8 is 1.75
        // steps up, rounds to 2 and becomes 9.
        if (step > 0.0) {
            value = minimum + std::round((value - minimum) / step) * step;
            // Rounding can step past the end: in 0..10 with step 4, 10 is 2.5 steps, rounds to 12
            // and is brought back to 10. The maximum thus stays reachable off the grid.
            value = limit(value, minimum, maximum);
        }
        return value;
    case ParamKind::Integer:
        return limit(std::round(value), minimum, maximum);
    case ParamKind::Toggle:
        return value >= 0.5 ? 1.0 : 0.0;
    case ParamKind::Choice: {
        value = std::round(value);
        const double last = choices.isEmpty() ? maximum : double(choices.size() - 1);
        // The upper bound goes first so that zero wins: choice() with an empty list sets maximum
        // to -1, and the next test lifts that to 0.
        if (value > last)
            value = last;
        if (value < 0.0)
            value = 0.0;
        return value;
    }
    default:
        return value;
    }
}

ParamSpec ParamSpec::number(const QString &id, const QString &label, double minimum, double maximum,
                            double defaultValue, ParamUnit unit, const QString &group, int logarithmic)
{
    ParamSpec spec;
    spec.id = id;
    spec.label = label;
    spec.kind = ParamKind::Continuous;
    spec.unit = unit;
    spec.logarithmic = logarithmic;
    spec.minimum = minimum;
    spec.maximum = maximum;
    spec.defaultValue = defaultValue;
    spec.group = group;
    return spec;
}

ParamSpec ParamSpec::logNumber(const QString &id, const QString &label, double minimum, double maximum,
                               double defaultValue, ParamUnit unit, const QString &group)
{
    return number(id, label, minimum, maximum, defaultValue, unit, group, 1);
}

ParamSpec ParamSpec::integer(const QString &id, const QString &label, int minimum, int maximum,
                             int defaultValue, ParamUnit unit, const QString &group)
{
    // The int bounds convert to double exactly, so rounding and then limiting in clampValue still
    // ends on a whole number.
    ParamSpec spec = number(id, label, minimum, maximum, defaultValue, unit, group, 0);
    spec.kind = ParamKind::Integer;
    spec.step = 1.0;
    return spec;
}

ParamSpec ParamSpec::toggle(const QString &id, const QString &label, bool on, const QString &group)
{
    ParamSpec spec;
    spec.id = id;
    spec.label = label;
    spec.kind = ParamKind::Toggle;
    spec.minimum = 0.0;
    spec.maximum = 1.0;
    spec.defaultValue = on ? 1.0 : 0.0;
    spec.group = group;
    return spec;
}

ParamSpec ParamSpec::choice(const QString &id, const QString &label, const QStringList &choices,
                            int defaultIndex, const QString &group)
{
    ParamSpec spec;
    spec.id = id;
    spec.label = label;
    spec.kind = ParamKind::Choice;
    spec.minimum = 0.0;
    spec.maximum = double(choices.size() - 1);
    spec.defaultValue = defaultIndex;
    spec.choices = choices;
    spec.group = group;
    spec.automatable = false;
    return spec;
}

ParamSpec ParamSpec::curve(const QString &id, const QString &label, const QString &group)
{
    ParamSpec spec;
    spec.id = id;
    spec.label = label;
    spec.kind = ParamKind::Curve;
    spec.group = group;
    spec.automatable = false;
    return spec;
}

ParamSpec ParamSpec::notAutomatable(ParamSpec spec)
{
    spec.automatable = false;
    return spec;
}

ParamSpec ParamSpec::shownWhen(ParamSpec spec, const QString &condition)
{
    spec.visibleWhen = condition;
    return spec;
}

ParamSpec ParamSpec::ofChannel(ParamSpec spec, int channel)
{
    spec.channel = channel;
    return spec;
}

} // namespace cv::core
