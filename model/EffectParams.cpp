#include "model/EffectParams.h"

#include "core/EffectCatalog.h"

#include <QJsonArray>

namespace cv::model {

const core::ParamSpec *findParam(const core::EffectDescriptor &descriptor, const QString &id)
{
    for (const core::ParamSpec &spec : descriptor.parameters) {
        if (spec.id == id)
            return &spec;
    }
    return nullptr;
}

core::ParamValues normalizeEffectParams(const QString &effect, const core::ParamValues &values)
{
    const core::EffectDescriptor *descriptor = core::EffectCatalog::instance().find(effect);
    if (!descriptor)
        return values;
    return core::normalizeParams(*descriptor, values);
}

QJsonObject paramValuesToJson(const core::ParamValues &values)
{
    QJsonObject o;
    QJsonObject numbers;
    for (auto it = values.numbers.cbegin(); it != values.numbers.cend(); ++it)
        numbers.insert(it.key(), it.value());
    o.insert(QLatin1String("values"), numbers);
    if (!values.curves.isEmpty()) {
        QJsonObject curves;
        for (auto it = values.curves.cbegin(); it != values.curves.cend(); ++it) {
            QJsonArray points;
            for (const QPointF &p : it.value())
                points.append(QJsonArray{p.x(), p.y()});
            curves.insert(it.key(), points);
        }
        o.insert(QLatin1String("curves"), curves);
    }
    if (!values.data.isEmpty()) {
        QJsonObject data;
        for (auto it = values.data.cbegin(); it != values.data.cend(); ++it)
            data.insert(it.key(), QString::fromLatin1(it.value().toBase64()));
        o.insert(QLatin1String("data"), data);
    }
    return o;
}

} // namespace cv::model
