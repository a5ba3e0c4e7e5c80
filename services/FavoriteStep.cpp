/*
 * Builds the recorded steps of favorites and turns a conversion step back into a ConvertSpec. Each
 * builder sets the kind and just the fields that belong to it, leaving the rest at their defaults.
 * convertStep() and convertSpec() are a pair: they must agree on key names, since the arguments
 * travel as JSON in between.
 */
#include "services/FavoriteStep.h"

#include <QJsonArray>

#include <algorithm>

namespace cv::services {

namespace {

QString key(const char *name)
{
    return QLatin1String(name);
}

// QJsonValue::toInt() also gives the fallback for a number that is not whole, so 44100.5 counts as
// missing.
int intOf(const QJsonObject &args, const char *name, int fallback)
{
    const QJsonValue value = args.value(key(name));
    return value.isDouble() ? value.toInt(fallback) : fallback;
}

} // namespace

ConvertSpec FavoriteStep::convertSpec() const
{
    ConvertSpec spec;
    spec.sampleRate = intOf(args, "sampleRate", 0);
    spec.channels = intOf(args, "channels", 0);
    spec.bitDepth = intOf(args, "bitDepth", 0);
    spec.floatSamples = args.value(key("floatSamples")).toBool(false);
    // A missing quality gives 2, while one out of range goes to the nearest end: 7 becomes 3.
    spec.quality = std::clamp(intOf(args, "quality", 2), 0, 3);
    // A gain that is not a number becomes 0.0 and keeps its place, so the gains after it stay in
    // their columns.
    for (const QJsonValue &row : args.value(key("mixMatrix")).toArray()) {
        QList<float> gains;
        for (const QJsonValue &gain : row.toArray())
            gains.append(float(gain.toDouble(0.0)));
        spec.mixMatrix.append(gains);
    }
    return spec;
}

FavoriteStep editStep(const QString &op, const QJsonObject &args)
{
    FavoriteStep step;
    step.kind = QStringLiteral("edit");
    step.op = op;
    step.args = args;
    return step;
}

FavoriteStep effectStep(const QString &effectId, const core::ParamValues &params, int tailMode)
{
    FavoriteStep step;
    step.kind = QStringLiteral("effect");
    step.effectId = effectId;
    step.params = params;
    step.tailMode = tailMode;
    return step;
}

FavoriteStep rackStep(const model::EffectRack &rack, int tailMode)
{
    FavoriteStep step;
    step.kind = QStringLiteral("rack");
    step.rack = rack;
    step.tailMode = tailMode;
    return step;
}

FavoriteStep convertStep(const ConvertSpec &spec)
{
    QJsonObject args{{key("sampleRate"), spec.sampleRate},
                     {key("channels"), spec.channels},
                     {key("bitDepth"), spec.bitDepth},
                     {key("floatSamples"), spec.floatSamples},
                     {key("quality"), spec.quality}};
    // Without the key, convertSpec() reads an empty matrix again, so leaving it out loses nothing.
    // Widening a gain from float to double is exact.
    if (!spec.mixMatrix.isEmpty()) {
        QJsonArray rows;
        for (const QList<float> &row : spec.mixMatrix) {
            QJsonArray gains;
            for (const float gain : row)
                gains.append(double(gain));
            rows.append(gains);
        }
        args.insert(key("mixMatrix"), rows);
    }
    FavoriteStep step;
    step.kind = QStringLiteral("convert");
    step.args = args;
    return step;
}

} // namespace cv::services
