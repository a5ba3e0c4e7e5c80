#pragma once

#include "core/ParamValues.h"

#include <QList>
#include <QString>

#include <utility>

namespace cv::core {

// A named set of parameter values. A preset holds only the values it names; the
// others take their defaults when it is applied (values are normalised first).
struct EffectPreset {
    QString name;
    ParamValues values;

    EffectPreset() = default;
    // Numbers from (parameter id, number) pairs in order; a later pair with the same id wins.
    EffectPreset(const QString &name, const QList<std::pair<QString, double>> &numbers);

    // "(Default)" with no values: every parameter at its default.
    static EffectPreset defaultPreset();

    bool operator==(const EffectPreset &) const = default;
};

} // namespace cv::core
