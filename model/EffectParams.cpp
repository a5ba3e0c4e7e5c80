/*
 * Looks up effect parameters, brings their values into range through the effect catalog, and
 * converts those values to and from JSON. The writer and the reader mirror each other: numbers,
 * curves and binary data travel as three maps keyed by parameter id. The reader checks JSON types
 * but not ranges, so a caller that needs complete, clamped values passes the result on to
 * normalizeEffectParams.
 */
#include "model/EffectParams.h"

#include "core/EffectCatalog.h"
#include "model/ModelFile.h"
#include "model/ObjectReader.h"

#include <QJsonArray>
#include <QPointF>

namespace cv::model {

// The result points into the descriptor's own parameter list, so it is valid only while that
// descriptor lives and its list stays unchanged.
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
        // Base64 uses only ASCII characters, so the Latin-1 conversions here and in the reader
        // lose nothing.
        for (auto it = values.data.cbegin(); it != values.data.cend(); ++it)
            data.insert(it.key(), QString::fromLatin1(it.value().toBase64()));
        o.insert(QLatin1String("data"), data);
    }
    return o;
}

namespace {

// [x, y] with two numbers; a longer array keeps its first two.
bool curvePointFromJson(const QJsonValue &value, QPointF *point)
{
    // toArray gives an empty array for a value of another type, so the size test also refuses
    // null, text and objects. On failure the point is left unwritten.
    const QJsonArray pair = value.toArray();
    if (pair.size() < 2 || !pair.at(0).isDouble() || !pair.at(1).isDouble())
        return false;
    *point = QPointF(pair.at(0).toDouble(), pair.at(1).toDouble());
    return true;
}

} // namespace

core::ParamValues paramValuesFromJson(const QJsonObject &object, QStringList *warnings)
{
    core::ParamValues values;
    ObjectReader reader(object, modelFileText("effect parameters"), warnings);
    const QJsonObject numbers = reader.readObject(QStringLiteral("values"));
    for (auto it = numbers.constBegin(); it != numbers.constEnd(); ++it) {
        // JSON integers count as doubles too, but a number written as text, such as "3", is
        // refused rather than converted.
        if (it.value().isDouble())
            values.numbers.insert(it.key(), it.value().toDouble());
        else
            reader.warn(modelFileText("The value of \"%1\" in effect parameters is not a number and was ignored.")
                            .arg(it.key()));
    }
    const QJsonObject curves = reader.readObject(QStringLiteral("curves"));
    for (auto it = curves.constBegin(); it != curves.constEnd(); ++it) {
        if (!it.value().isArray()) {
            reader.warn(modelFileText("The curve \"%1\" in effect parameters is not a list and was ignored.")
                            .arg(it.key()));
            continue;
        }
        core::CurvePoints points;
        // Collected over the whole curve, so many bad points give one warning, not one each.
        bool skipped = false;
        for (const QJsonValue &element : it.value().toArray()) {
            QPointF point;
            if (curvePointFromJson(element, &point))
                points.append(point);
            else
                skipped = true;
        }
        if (skipped)
            reader.warn(modelFileText("Points of the curve \"%1\" in effect parameters were not understood and were "
                                      "ignored.")
                            .arg(it.key()));
        // The curve is stored even when points were dropped: [[0,0],[1],[1,0.5]] keeps two points,
        // and a list with no usable point becomes an empty curve under its id.
        values.curves.insert(it.key(), points);
    }
    const QJsonObject data = reader.readObject(QStringLiteral("data"));
    for (auto it = data.constBegin(); it != data.constEnd(); ++it) {
        if (it.value().isString())
            values.data.insert(it.key(), QByteArray::fromBase64(it.value().toString().toLatin1()));
        else
            reader.warn(modelFileText("The data \"%1\" in effect parameters is not text and was ignored.")
                            .arg(it.key()));
    }
    // Stays after the last readObject, because only then have all three known maps been asked for.
    reader.finish();
    return values;
}

} // namespace cv::model
