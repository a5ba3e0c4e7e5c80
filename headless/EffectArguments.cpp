#include "headless/EffectArguments.h"

#include "core/EffectCatalog.h"
#include "core/ReadToBuffer.h"
#include "dsp/ImpulseResponse.h"
#include "dsp/NoisePrint.h"
#include "headless/ArgReader.h"
#include "headless/HeadlessSession.h"
#include "headless/ToolSchema.h"
#include "media/AudioReader.h"
#include "services/EffectApplier.h"
#include "services/PresetStore.h"
#include "services/Session.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QLocale>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <optional>

namespace cv::headless {

namespace {

// A value a hair outside its range (a decimal that came through a double) still passes.
constexpr double kRangeSlack = 1e-9;
// Noise-print files are read whole; anything this large is not one.
constexpr qint64 kMaxNoisePrintFileBytes = 64 * 1024 * 1024;
// An impulse response keeps at most this many frames per channel (about 23 minutes at
// 48 kHz): a longer file is not a room, and reading it whole would exhaust memory.
constexpr core::Frames kMaxImpulseFrames = core::Frames(1) << 26;

QString numberText(double value)
{
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

QStringList catalogIds()
{
    QStringList ids;
    for (const core::EffectDescriptor *descriptor : core::EffectCatalog::instance().all())
        ids.append(descriptor->id);
    return ids;
}

bool readPreset(const HeadlessSession &host, const core::EffectDescriptor &effect, const QJsonObject &args,
                const QString &where, core::ParamValues *values, QString *error)
{
    if (!args.contains(QLatin1String("preset")))
        return true;
    const QString name = args.value(QLatin1String("preset")).toString();
    const services::PresetStore *store = host.session()->presetStore();
    if (store->findEffectPreset(effect.id, name, values))
        return true;
    QStringList names;
    for (const core::EffectPreset &preset : store->effectPresets(effect.id))
        names.append(QStringLiteral("\"%1\"").arg(preset.name));
    *error = QStringLiteral("%1: %2 has no preset \"%3\". Presets: %4.").arg(where, effect.id, name, joinList(names));
    return false;
}

// A print this run captured, by id; the empty print for an id that holds none.
dsp::NoisePrint capturedNoisePrint(const HeadlessSession &host, core::Id id)
{
    return host.session()->effectApplier()->noisePrint(id);
}

bool isUsable(const dsp::NoisePrint &print)
{
    return print.sampleRate > 0 && print.fftSize > 0 && print.channelCount() > 0 && print.frames > 0;
}

// The bytes of a noise-print file, when the file is one.
std::optional<QByteArray> noisePrintFile(const QString &path)
{
    if (QFileInfo(path).size() >= kMaxNoisePrintFileBytes)
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    dsp::NoisePrint print;
    if (!dsp::NoisePrint::fromBytes(bytes, &print, nullptr))
        return std::nullopt;
    return bytes;
}

bool impulseFromAudio(media::AudioReader &reader, const QString &label, QByteArray *bytes, QString *error)
{
    const core::Frames frames = std::min(reader.frameCount(), kMaxImpulseFrames);
    core::AudioBuffer impulse;
    QString readError;
    if (frames > 0 && core::readToBuffer(reader, 0, frames, &impulse, {}, 0.0, 1.0, &readError))
        *bytes = dsp::writeImpulseResponse(impulse, reader.sampleRate());
    if (bytes->isEmpty()) {
        *error = QStringLiteral("%1: the impulse response cannot be read.").arg(label);
        return false;
    }
    return true;
}

bool noisePrintFromAudio(media::AudioReader &reader, const QString &label, QByteArray *bytes, QString *error)
{
    const dsp::NoisePrint print =
        dsp::captureNoisePrint(reader, 0, reader.frameCount(), dsp::NoisePrintSettings{2048, dsp::WindowHann}, {});
    if (!isUsable(print)) {
        *error = QStringLiteral("%1: no noise print could be taken from the file.").arg(label);
        return false;
    }
    *bytes = print.toBytes();
    return true;
}

// A data parameter: a noise-print handle of this run, a noise-print file, or an audio
// file read as an impulse response ("impulse") or captured as a noise print.
bool readDataValue(const HeadlessSession &host, const core::ParamSpec &spec, const QString &text,
                   const QString &label, QByteArray *bytes, QString *error)
{
    static const QRegularExpression handle(QStringLiteral("^np(\\d+)$"));
    if (const QRegularExpressionMatch match = handle.match(text); match.hasMatch()) {
        const dsp::NoisePrint print = capturedNoisePrint(host, match.captured(1).toULongLong());
        if (!isUsable(print)) {
            *error = QStringLiteral("%1: there is no noise print \"%2\" (noise_print captures one; list_open "
                                    "lists them).")
                         .arg(label, text);
            return false;
        }
        *bytes = print.toBytes();
        return true;
    }
    if (!QFileInfo(text).isFile()) {
        *error = QStringLiteral("%1: \"%2\" is neither a noise print handle (\"np1\") nor a file.").arg(label, text);
        return false;
    }
    if (const std::optional<QByteArray> stored = noisePrintFile(text)) {
        *bytes = *stored;
        return true;
    }
    QString openError;
    const std::unique_ptr<media::AudioReader> reader = media::openSource(text, media::RateRequest{}, &openError);
    if (!reader) {
        *error = QStringLiteral("%1: %2")
                     .arg(label, openError.isEmpty() ? QStringLiteral("the file cannot be read as audio.") : openError);
        return false;
    }
    return spec.id == QLatin1String("impulse") ? impulseFromAudio(*reader, label, bytes, error)
                                               : noisePrintFromAudio(*reader, label, bytes, error);
}

bool readNumberValue(const core::ParamSpec &spec, const QJsonValue &value, const QString &label, double *number,
                     QString *error)
{
    if (!value.isDouble() || !std::isfinite(value.toDouble())) {
        *error = QStringLiteral("%1 must be a number.").arg(label);
        return false;
    }
    const double given = value.toDouble();
    if (given < spec.minimum - kRangeSlack || given > spec.maximum + kRangeSlack) {
        const QString unit = core::unitText(spec.unit);
        *error = QStringLiteral("%1 must be between %2 and %3%4 (got %5).")
                     .arg(label, numberText(spec.minimum), numberText(spec.maximum),
                          unit.isEmpty() ? QString() : QLatin1Char(' ') + unit, numberText(given));
        return false;
    }
    if (spec.kind == core::ParamInteger && given != std::floor(given)) {
        *error = QStringLiteral("%1 must be a whole number.").arg(label);
        return false;
    }
    *number = given;
    return true;
}

bool readChoiceValue(const core::ParamSpec &spec, const QJsonValue &value, const QString &label, double *number,
                     QString *error)
{
    if (value.isDouble()) {
        const double index = value.toDouble();
        if (index == std::floor(index) && index >= 0 && index < spec.choices.size()) {
            *number = index;
            return true;
        }
    } else if (value.isString()) {
        int found = -1;
        for (int i = 0; i < spec.choices.size(); ++i) {
            if (spec.choices.at(i).compare(value.toString(), Qt::CaseInsensitive) == 0)
                found = i;
        }
        if (found >= 0) {
            *number = found;
            return true;
        }
    }
    QStringList quoted;
    for (const QString &choice : spec.choices)
        quoted.append(QStringLiteral("\"%1\"").arg(choice));
    *error = QStringLiteral("%1 must be one of %2 (or an index 0..%3).")
                 .arg(label, joinList(quoted), QString::number(spec.choices.size() - 1));
    return false;
}

bool readCurveValue(const QJsonValue &value, const QString &label, core::CurvePoints *points, QString *error)
{
    const auto isPoint = [](const QJsonValue &element) {
        const QJsonArray pair = element.toArray();
        return element.isArray() && pair.size() == 2 && pair.at(0).isDouble() && pair.at(1).isDouble();
    };
    const QJsonArray list = value.toArray();
    if (!value.isArray() || !std::all_of(list.begin(), list.end(), isPoint)) {
        *error = QStringLiteral("%1 must be a list of [x, y] points.").arg(label);
        return false;
    }
    points->clear();
    for (const QJsonValue &element : list) {
        const QJsonArray pair = element.toArray();
        points->append(QPointF(pair.at(0).toDouble(), pair.at(1).toDouble()));
    }
    return true;
}

// One entry of "params", stored by its parameter's kind.
bool readParamValue(const HeadlessSession &host, const core::ParamSpec &spec, const QJsonValue &value,
                    const QString &label, core::ParamValues *values, QString *error)
{
    double number = 0.0;
    switch (spec.kind) {
    case core::ParamToggle:
        if (value.isBool()) {
            number = value.toBool() ? 1.0 : 0.0;
        } else if (value.isDouble() && (value.toDouble() == 0.0 || value.toDouble() == 1.0)) {
            number = value.toDouble();
        } else {
            *error = QStringLiteral("%1 must be true or false.").arg(label);
            return false;
        }
        break;
    case core::ParamChoice:
        if (!readChoiceValue(spec, value, label, &number, error))
            return false;
        break;
    case core::ParamCurve:
        return readCurveValue(value, label, &values->curves[spec.id], error);
    case core::ParamData: {
        if (!value.isString()) {
            *error = QStringLiteral("%1 must be a noise print handle (\"np1\") or a file path.").arg(label);
            return false;
        }
        QByteArray bytes;
        if (!readDataValue(host, spec, value.toString(), label, &bytes, error))
            return false;
        values->data.insert(spec.id, bytes);
        return true;
    }
    default:
        if (!readNumberValue(spec, value, label, &number, error))
            return false;
        break;
    }
    values->numbers.insert(spec.id, number);
    return true;
}

const core::ParamSpec *paramNamed(const core::EffectDescriptor &effect, const QString &id)
{
    for (const core::ParamSpec &spec : effect.parameters) {
        if (spec.id == id)
            return &spec;
    }
    return nullptr;
}

bool readParamsObject(const HeadlessSession &host, const core::EffectDescriptor &effect, const QJsonObject &args,
                      const QString &where, core::ParamValues *values, QString *error)
{
    const QJsonValue given = args.value(QLatin1String("params"));
    if (args.contains(QLatin1String("params")) && !given.isObject()) {
        *error = QStringLiteral("%1: \"params\" must be an object of parameter values.").arg(where);
        return false;
    }
    const QJsonObject params = given.toObject();
    QStringList ids;
    for (const core::ParamSpec &spec : effect.parameters)
        ids.append(spec.id);
    if (QString unknown = checkKeys(params, ids, QStringLiteral("the parameters of %1").arg(effect.id));
        !unknown.isEmpty()) {
        *error = unknown;
        return false;
    }
    for (auto it = params.constBegin(); it != params.constEnd(); ++it) {
        const QString label = QStringLiteral("%1: parameter \"%2\" of %3").arg(where, it.key(), effect.id);
        if (!readParamValue(host, *paramNamed(effect, it.key()), it.value(), label, values, error))
            return false;
    }
    return true;
}

} // namespace

bool readEffectParams(const HeadlessSession &host, const QString &effectId, const QJsonObject &args,
                      const QString &where, core::ParamValues *values, QString *error)
{
    const core::EffectDescriptor *effect = core::EffectCatalog::instance().find(effectId);
    if (!effect) {
        *error = QStringLiteral("%1: there is no effect \"%2\". Effects: %3.").arg(where, effectId, joinList(catalogIds()));
        return false;
    }
    if (!readPreset(host, *effect, args, where, values, error) || !readParamsObject(host, *effect, args, where, values, error))
        return false;
    *values = core::normalizeParams(*effect, *values);
    return true;
}

bool readRackEffects(const HeadlessSession &host, const QJsonValue &list, const QString &where,
                     QList<model::EffectInstance> *effects, QString *error)
{
    const QJsonArray entries = list.toArray();
    if (!list.isArray() || entries.isEmpty()) {
        *error = QStringLiteral("%1 must be a list of {\"effect\": id, \"params\": {...}}.").arg(where);
        return false;
    }
    if (entries.size() > model::EffectRack::kMaxEffects) {
        *error = QStringLiteral("%1: a rack holds at most %2 effects.")
                     .arg(where, QString::number(model::EffectRack::kMaxEffects));
        return false;
    }
    for (int i = 0; i < entries.size(); ++i) {
        const QString label = QStringLiteral("effect %1 of %2").arg(QString::number(i + 1), where);
        const QJsonObject entry = entries.at(i).toObject();
        if (!entries.at(i).isObject() || !entry.value(QLatin1String("effect")).isString()) {
            *error = QStringLiteral("%1 must be {\"effect\": id, \"params\": {...}}.").arg(label);
            return false;
        }
        if (QString unknown = checkToolKeys(entry, QStringLiteral("rack_effect"), label); !unknown.isEmpty()) {
            *error = unknown;
            return false;
        }
        model::EffectInstance instance;
        instance.id = core::Id(i + 1);
        instance.effect = entry.value(QLatin1String("effect")).toString();
        instance.preset = entry.value(QLatin1String("preset")).toString();
        if (!readEffectParams(host, instance.effect, entry, label, &instance.params, error))
            return false;
        if (!core::EffectCatalog::instance().find(instance.effect)->realtime) {
            *error = QStringLiteral("%1: \"%2\" only works on a whole range and cannot be in a rack: use apply_effect.")
                         .arg(label, instance.effect);
            return false;
        }
        ArgReader reader(entry, label);
        reader.readBool("bypass", &instance.bypass);
        reader.readNumber("mix", &instance.wetDry, 0.0, 1.0);
        if (!reader.ok()) {
            *error = reader.error();
            return false;
        }
        effects->append(instance);
    }
    return true;
}

core::ParamValues defaultParamValues(const core::EffectDescriptor &descriptor)
{
    core::ParamValues values;
    for (const core::ParamSpec &spec : descriptor.parameters) {
        if (spec.kind != core::ParamCurve && spec.kind != core::ParamData)
            values.numbers.insert(spec.id, spec.defaultValue);
    }
    return values;
}

QJsonObject paramValuesJson(const core::EffectDescriptor &descriptor, const core::ParamValues &values)
{
    QJsonObject json;
    for (const core::ParamSpec &spec : descriptor.parameters) {
        const auto found = values.numbers.constFind(spec.id);
        if (found == values.numbers.constEnd() || spec.kind == core::ParamCurve || spec.kind == core::ParamData)
            continue;
        const double value = found.value();
        if (spec.kind == core::ParamToggle) {
            json.insert(spec.id, value >= 0.5);
        } else if (spec.kind == core::ParamChoice) {
            const double index = std::trunc(value);
            json.insert(spec.id, index >= 0 && index < spec.choices.size() ? spec.choices.at(int(index)) : QString());
        } else {
            json.insert(spec.id, value);
        }
    }
    return json;
}

} // namespace cv::headless
