#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPointF>
#include <QString>

namespace cv::core {

// One drawn curve: ordered (x, y) points.
using CurvePoints = QList<QPointF>;

// An effect's parameter values by parameter id (case-sensitive). Copies share
// their hashes until written, so a copy can be handed to another thread.
struct ParamValues {
    QHash<QString, double> numbers;
    QHash<QString, CurvePoints> curves;
    QHash<QString, QByteArray> data;

    double number(const QString &id, double fallback = 0.0) const
    {
        const auto it = numbers.constFind(id);
        return it == numbers.cend() ? fallback : it.value();
    }

    bool operator==(const ParamValues &other) const = default;
};

} // namespace cv::core
