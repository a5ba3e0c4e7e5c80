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

    // Blobs (impulses, noise prints: megabytes) that share their bytes are equal without being
    // read: refreshes and plan compiles meet the same blob again and again.
    bool operator==(const ParamValues &other) const
    {
        if (numbers != other.numbers || curves != other.curves || data.size() != other.data.size())
            return false;
        if (data.isSharedWith(other.data))
            return true;
        for (auto it = data.cbegin(); it != data.cend(); ++it) {
            const auto found = other.data.constFind(it.key());
            if (found == other.data.cend() || !(it.value().isSharedWith(found.value()) || it.value() == found.value()))
                return false;
        }
        return true;
    }
};

} // namespace cv::core
