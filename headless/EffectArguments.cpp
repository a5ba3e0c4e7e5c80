/*
 * Checks the effect arguments of tool calls against the effect catalog, turns them into parameter
 * values, and writes such values back as JSON. readEffectParams lays the given "params" over an
 * optional preset and normalises the result; readRackEffects does this for each entry of a rack
 * and hands the entries over only when all are good. checkEffectArguments runs the same value
 * readers ahead of a call, without a host and into values it throws away, leaving out what cannot
 * be judged yet. Refusals are texts that say where in the call the mistake is. The catalog is
 * reached through effectCatalog, which registers the built-in effects first.
 */
#include "headless/EffectArguments.h"

#include "core/EffectCatalog.h"
#include "core/NumberText.h"
#include "dsp/fx/BuiltinEffects.h"
#include "dsp/NoisePrint.h"
#include "headless/ArgReader.h"
#include "headless/HeadlessSession.h"
#include "headless/ToolSchema.h"
#include "media/AudioReader.h"
#include "services/PresetStore.h"
#include "services/Session.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <vector>

namespace cv::headless {

namespace {

// Range checks let a value through that misses a bound only by rounding.
constexpr double kTolerance = 1e-9;
// Frames read from an impulse-response file at a time: memory grows with what the file
// really holds, not with what a (possibly damaged) header claims.
constexpr core::Frames kImpulseBlockFrames = 65536;

// Gives the fewest digits that still read back as the same number, so a bound of 0.1 appears as
// 0.1 in messages.
QString shortest(double value)
{
    return core::numberText(value, 'g', QLocale::FloatingPointShortest);
}

QString quotedList(const QStringList &items)
{
    QStringList quoted;
    for (const QString &item : items)
        quoted.append(QStringLiteral("\"%1\"").arg(item));
    return quoted.join(QLatin1String(", "));
}

QString effectIds()
{
    QStringList ids;
    for (const core::EffectDescriptor *descriptor : effectCatalog().all())
        ids.append(descriptor->id);
    return joinList(ids);
}

// A print lacking any one of these counts as no print. readDataValue relies on this when it passes
// a default NoisePrint for a handle number it could not read.
bool usablePrint(const dsp::NoisePrint &print)
{
    return print.sampleRate > 0 && print.fftSize > 0 && print.channelCount() >= 1 && print.frames >= 1;
}

// Everything a value check needs to know of one parameter.
struct ParamCheck {
    const HeadlessSession *host; // null: a check before the call, which leaves data values alone
    // A reference into the catalog's descriptor, not a copy. The callers here build a check for
    // one value and drop it after the read.
    const core::ParamSpec &spec;
    QString label; // "<where>: parameter \"id\" of effect"
};

// Stores the number only once type, range and wholeness have passed, so a refused value leaves
// *values as it was. Text such as "3" is refused and not converted.
bool readNumberValue(const ParamCheck &check, const QJsonValue &value, core::ParamValues *values, QString *error)
{
    const core::ParamSpec &spec = check.spec;
    if (!value.isDouble()) {
        *error = QStringLiteral("%1 must be a number.").arg(check.label);
        return false;
    }
    const double number = value.toDouble();
    if (QString refusal = effectNumberRefusal(spec, number, check.label); !refusal.isEmpty()) {
        *error = refusal;
        return false;
    }
    // This comparison is exact, unlike the range check before it: with a maximum of 3, the number
    // 3.0000000001 is within tolerance but is refused as not whole.
    if (spec.kind == core::ParamKind::Integer && std::floor(number) != number) {
        *error = QStringLiteral("%1 must be a whole number.").arg(check.label);
        return false;
    }
    values->numbers.insert(spec.id, number);
    return true;
}

// Toggles are kept among the numbers, so true is stored as 1.0 and false as 0.0. The numbers 0 and
// 1 are taken too; 0.5 or the text "true" ends at the message.
bool readToggleValue(const ParamCheck &check, const QJsonValue &value, core::ParamValues *values, QString *error)
{
    if (value.isBool()) {
        values->numbers.insert(check.spec.id, value.toBool() ? 1.0 : 0.0);
        return true;
    }
    if (value.isDouble() && (value.toDouble() == 0.0 || value.toDouble() == 1.0)) {
        values->numbers.insert(check.spec.id, value.toDouble());
        return true;
    }
    *error = QStringLiteral("%1 must be true or false.").arg(check.label);
    return false;
}

// Takes an index or a word and stores the index in both cases. With the choices "low", "mid" and
// "high", both 1 and "MID" store 1.0.
bool readChoiceValue(const ParamCheck &check, const QJsonValue &value, core::ParamValues *values, QString *error)
{
    const QStringList &choices = check.spec.choices;
    int index = -1;
    if (value.isDouble()) {
        const double number = value.toDouble();
        // Tested as a double before the cast, so a number too large for int is never converted. A
        // fraction such as 1.5 or an index past the end leaves -1 and is refused together with the
        // unknown words.
        if (std::floor(number) == number && number >= 0.0 && number < double(choices.size()))
            index = int(number);
    } else if (value.isString()) {
        for (int i = 0; i < choices.size(); ++i) {
            if (value.toString().compare(choices.at(i), Qt::CaseInsensitive) == 0)
                index = i;
        }
    }
    if (index < 0) {
        *error = QStringLiteral("%1 must be one of %2 (or an index 0..%3).")
                     .arg(check.label, quotedList(choices), QString::number(choices.size() - 1));
        return false;
    }
    values->numbers.insert(check.spec.id, double(index));
    return true;
}

// Gathers the points on the side and stores them only when each one is a pair of numbers. Their
// order and range are not checked here, and an empty list gives an empty curve.
bool readCurveValue(const ParamCheck &check, const QJsonValue &value, core::ParamValues *values, QString *error)
{
    const auto refuse = [&] {
        *error = QStringLiteral("%1 must be a list of [x, y] points.").arg(check.label);
        return false;
    };
    if (!value.isArray())
        return refuse();
    core::CurvePoints points;
    for (const QJsonValue &element : value.toArray()) {
        const QJsonArray pair = element.toArray();
        if (!element.isArray() || pair.size() != 2 || !pair.at(0).isDouble() || !pair.at(1).isDouble())
            return refuse();
        points.append(QPointF(pair.at(0).toDouble(), pair.at(1).toDouble()));
    }
    values->curves.insert(check.spec.id, points);
    return true;
}

// The bytes of a serialised noise print in a small file; empty when the file is large,
// unreadable or holds something else.
QByteArray noisePrintFileBytes(const QString &path)
{
    QFile file(path);
    const qint64 size = file.size();
    // A file of exactly kMaxNoisePrintFileBytes already counts as large.
    if (size >= kMaxNoisePrintFileBytes || !file.open(QIODevice::ReadOnly))
        return QByteArray();
    // Reads what the size promised (a read reserves all it may return), and refuses a
    // file that grew meanwhile.
    const QByteArray bytes = file.read(size);
    // Parsed only to prove the format; what is returned is the file's own bytes.
    dsp::NoisePrint print;
    if (!file.atEnd() || !dsp::NoisePrint::fromBytes(bytes, &print, nullptr))
        return QByteArray();
    return bytes;
}

// The first frames (at most kMaxImpulseFrames) of every channel as impulse-response bytes;
// empty when the audio cannot be read as one.
QByteArray impulseBytes(core::AudioSource &source)
{
    const int channels = source.channelCount();
    // A longer source is cut at the limit and not refused, while one that reports no frames is
    // refused just below.
    const core::Frames wanted = std::min<core::Frames>(source.frameCount(), kMaxImpulseFrames);
    if (channels < 1 || channels > dsp::kImpulseMaxChannels || wanted < 1)
        return QByteArray();
    std::vector<std::vector<float>> planes(static_cast<size_t>(channels));
    core::AudioBuffer block(channels, std::min(wanted, kImpulseBlockFrames));
    std::vector<float *> pointers(static_cast<size_t>(channels));
    for (core::Frames done = 0; done < wanted;) {
        // The last block takes what is left: 150000 wanted frames are read as 65536, 65536 and
        // 18928. The read position and the stored length both advance by this count.
        const core::Frames count = std::min(wanted - done, block.frames);
        for (int c = 0; c < channels; ++c)
            pointers[size_t(c)] = block.channel(c);
        // One failed block gives up the whole response, so a shortened one is never returned.
        if (!source.read(done, count, pointers.data()))
            return QByteArray();
        for (int c = 0; c < channels; ++c)
            planes[size_t(c)].insert(planes[size_t(c)].end(), block.channel(c), block.channel(c) + count);
        done += count;
    }
    // The read block is released before the full-size buffer is made, and each plane below right
    // after it was copied, to keep the time when two copies exist short.
    block = core::AudioBuffer();
    core::AudioBuffer impulse(channels, wanted);
    for (int c = 0; c < channels; ++c) {
        std::copy(planes[size_t(c)].cbegin(), planes[size_t(c)].cend(), impulse.channel(c));
        // Swapping with an empty vector gives the memory back at once, where clear() would keep
        // the capacity.
        std::vector<float>().swap(planes[size_t(c)]);
    }
    return dsp::writeImpulseResponse(impulse, source.sampleRate());
}

// A data parameter from an existing file: a noise-print file, or audio read as an impulse
// response ("impulse") or analysed for a noise print (every other data parameter).
bool readDataFile(const ParamCheck &check, const QString &path, QByteArray *bytes, QString *error)
{
    // A stored noise print can never be an impulse response: it would only fail later, in
    // the middle of a render.
    const bool impulse = check.spec.id == QLatin1String("impulse");
    // *bytes must be empty on entry. For an impulse nothing is written before the next test, so
    // leftover bytes would be returned as if they had come from this file.
    if (!impulse)
        *bytes = noisePrintFileBytes(path);
    if (!bytes->isEmpty())
        return true;
    QString opened;
    const std::unique_ptr<media::AudioReader> source = media::openSource(path, media::RateRequest{}, &opened);
    // openSource may leave a reason in `opened`; without one a general message is used.
    if (!source) {
        *error = QStringLiteral("%1: %2").arg(
            check.label, opened.isEmpty() ? QStringLiteral("the file cannot be read as audio.") : opened);
        return false;
    }
    if (impulse) {
        *bytes = impulseBytes(*source);
        if (bytes->isEmpty())
            *error = QStringLiteral("%1: the impulse response cannot be read.").arg(check.label);
        return !bytes->isEmpty();
    }
    // The whole file, from frame 0 to its end, is analysed as noise, since a path alone names no
    // range within it.
    const dsp::NoisePrint print =
        dsp::captureNoisePrint(*source, 0, source->frameCount(), dsp::NoisePrintSettings{2048, dsp::WindowHann}, {});
    // An unusable print leaves the bytes empty, which the test after it turns into the message.
    if (usablePrint(print))
        *bytes = print.toBytes();
    if (bytes->isEmpty())
        *error = QStringLiteral("%1: no noise print could be taken from the file.").arg(check.label);
    return !bytes->isEmpty();
}

// Needs check.host to look up a handle, so it must not be called with a check made without one.
// The bytes are stored only after a handle or a file has supplied them.
bool readDataValue(const ParamCheck &check, const QJsonValue &value, core::ParamValues *values, QString *error)
{
    if (!value.isString()) {
        *error = QStringLiteral("%1 must be a noise print handle (\"np1\") or a file path.").arg(check.label);
        return false;
    }
    const QString text = value.toString();
    // Tried before the file system, so "np1" always means the handle; a file of that name is
    // reached with a path such as "./np1".
    static const QRegularExpression handlePattern(QStringLiteral("^np(\\d+)$"));
    QByteArray bytes;
    if (const QRegularExpressionMatch match = handlePattern.match(text); match.hasMatch()) {
        bool number = false;
        // Digits that do not fit 64 bits fail to convert and get the same message as a handle that
        // does not exist.
        const core::Id id = match.captured(1).toULongLong(&number);
        const dsp::NoisePrint print = number ? check.host->noisePrint(id) : dsp::NoisePrint();
        if (usablePrint(print))
            bytes = print.toBytes();
        if (bytes.isEmpty()) {
            *error = QStringLiteral("%1: there is no noise print \"%2\" (noise_print captures one; list_open lists them).")
                         .arg(check.label, text);
            return false;
        }
    } else if (QFileInfo(text).isFile()) {
        if (!readDataFile(check, text, &bytes, error))
            return false;
    } else {
        *error = QStringLiteral("%1: \"%2\" is neither a noise print handle (\"np1\") nor a file.").arg(check.label, text);
        return false;
    }
    values->data.insert(check.spec.id, bytes);
    return true;
}

// The kind of the parameter decides the reader and with it the place of the value: curves go to
// `curves`, data to `data`, everything else to `numbers`. A kind not listed is read as a plain
// number, so a new kind that is not one needs its own case.
bool readParamValue(const ParamCheck &check, const QJsonValue &value, core::ParamValues *values, QString *error)
{
    switch (check.spec.kind) {
    case core::ParamKind::Toggle:
        return readToggleValue(check, value, values, error);
    case core::ParamKind::Choice:
        return readChoiceValue(check, value, values, error);
    case core::ParamKind::Curve:
        return readCurveValue(check, value, values, error);
    case core::ParamKind::Data:
        return readDataValue(check, value, values, error);
    default:
        return readNumberValue(check, value, values, error);
    }
}

// Fills *values from the named preset and has to run before the given parameters are read, so that
// they can replace its values. A call without "preset" succeeds and changes nothing.
bool applyPreset(const HeadlessSession &host, const core::EffectDescriptor &effect, const QJsonObject &args,
                 const QString &where, core::ParamValues *values, QString *error)
{
    if (!args.contains(QLatin1String("preset")))
        return true;
    // A value that is not text becomes an empty name and is looked up like any other.
    const QString name = args.value(QLatin1String("preset")).toString();
    services::PresetStore *store = host.session()->presetStore();
    if (store->findEffectPreset(effect.id, name, values))
        return true;
    QStringList names;
    for (const core::EffectPreset &preset : store->effectPresets(effect.id))
        names.append(preset.name);
    *error = QStringLiteral("%1: %2 has no preset \"%3\". Presets: %4.").arg(where, effect.id, name, quotedList(names));
    return false;
}

// One rack entry after its effect and values were read: bypass and mix.
bool readInstanceFlags(const QJsonObject &entry, const QString &label, model::EffectInstance *instance,
                       QString *error)
{
    // Both flags are read before the outcome is asked for, and an absent key keeps what the
    // instance already has. *error is overwritten on success too, with the reader's empty message.
    ArgReader reader(entry, label, ArgRows::ofGroup(QStringLiteral("rack_effect")));
    reader.readBool("bypass", &instance->bypass);
    reader.readNumber("mix", &instance->wetDry);
    *error = reader.error();
    return reader.ok();
}

} // namespace

// Registers on each call, so no caller has to prepare the catalog first; the registration must
// therefore stand being repeated.
const core::EffectCatalog &effectCatalog()
{
    dsp::fx::registerBuiltinEffects();
    return core::EffectCatalog::instance();
}

namespace {

// The effect a call names, its "params" object and their ids: false with the message of
// the first that is wrong.
const core::EffectDescriptor *findNamedEffect(const QString &effectId, const QString &where, QString *error)
{
    const core::EffectDescriptor *effect = effectCatalog().find(effectId);
    if (!effect)
        *error = QStringLiteral("%1: there is no effect \"%2\". Effects: %3.").arg(where, effectId, effectIds());
    return effect;
}

// *ids must come in empty. It is filled in the order of effect.parameters, and the callers use the
// position of a key in it as an index into those parameters; leftover ids would shift it.
bool readGivenParams(const core::EffectDescriptor &effect, const QJsonObject &args, const QString &where,
                     QJsonObject *given, QStringList *ids, QString *error)
{
    // Leaving "params" out is the same as giving an empty object, but a null is refused because
    // the key is present.
    const QJsonValue params = args.value(QLatin1String("params"));
    if (args.contains(QLatin1String("params")) && !params.isObject()) {
        *error = QStringLiteral("%1: \"params\" must be an object of parameter values.").arg(where);
        return false;
    }
    *given = params.toObject();
    for (const core::ParamSpec &spec : effect.parameters)
        ids->append(spec.id);
    *error = checkKeys(*given, *ids, QStringLiteral("the parameters of %1").arg(effect.id));
    // checkKeys answers with an empty text when it knows all the keys, so the message itself
    // decides the result.
    return error->isEmpty();
}

QString paramLabel(const QString &where, const core::ParamSpec &spec, const core::EffectDescriptor &effect)
{
    return QStringLiteral("%1: parameter \"%2\" of %3").arg(where, spec.id, effect.id);
}

QString notInRack(const QString &where, const QString &effectId)
{
    return QStringLiteral("%1: \"%2\" only works on a whole range and cannot be in a rack: use apply_effect.")
        .arg(where, effectId);
}

} // namespace

// Preset, then given parameters, then normalising: if the preset sets a parameter to 0.5 and
// "params" gives 0.8, it is 0.8 that gets normalised. After a false return *values may hold the
// preset or some of the parameters and should not be used.
bool readEffectParams(const HeadlessSession &host, const QString &effectId, const QJsonObject &args,
                      const QString &where, core::ParamValues *values, QString *error)
{
    const core::EffectDescriptor *effect = findNamedEffect(effectId, where, error);
    if (!effect)
        return false;
    if (!applyPreset(host, *effect, args, where, values, error))
        return false;
    QJsonObject given;
    QStringList ids;
    if (!readGivenParams(*effect, args, where, &given, &ids, error))
        return false;
    for (auto it = given.constBegin(); it != given.constEnd(); ++it) {
        // indexOf finds each key, because readGivenParams has already refused those that are not
        // among the ids.
        const core::ParamSpec &spec = effect->parameters.at(ids.indexOf(it.key()));
        if (!readParamValue(ParamCheck{&host, spec, paramLabel(where, spec, *effect)}, it.value(), values, error))
            return false;
    }
    *values = core::normalizeParams(*effect, *values);
    return true;
}

// Empty when nothing is wrong. Parameter values for which `later` answers true are passed over,
// and an empty `later` puts none off. A "preset" is not looked up, as that needs a host;
// presetRefusal does it.
QString checkEffectArguments(const QString &effectId, const QJsonObject &args, const QString &where, bool inRack,
                             const std::function<bool(const QJsonValue &)> &later)
{
    QString error;
    const core::EffectDescriptor *effect = findNamedEffect(effectId, where, &error);
    QJsonObject given;
    QStringList ids;
    if (!effect || !readGivenParams(*effect, args, where, &given, &ids, &error))
        return error;
    // Gives the readers somewhere to write; only their messages matter here.
    core::ParamValues scratch;
    for (auto it = given.constBegin(); it != given.constEnd(); ++it) {
        const core::ParamSpec &spec = effect->parameters.at(ids.indexOf(it.key()));
        // A noise print or an impulse file may be made by the steps before the call.
        if (spec.kind == core::ParamKind::Data || (later && later(it.value())))
            continue;
        // The null host is never touched: readDataValue is the one reader that uses it, and data
        // parameters were skipped above.
        if (!readParamValue(ParamCheck{nullptr, spec, paramLabel(where, spec, *effect)}, it.value(), &scratch, &error))
            return error;
    }
    // Asked last, so a wrong parameter is reported before an effect that does not fit a rack.
    return inRack && !effect->realtime ? notInRack(where, effect->id) : QString();
}

QString rackPresetRefusal(const HeadlessSession &host, const QString &name)
{
    services::PresetStore *store = host.session()->presetStore();
    // With no place given for the values, this asks only whether the preset exists.
    if (store->findRackPreset(name, nullptr))
        return {};
    QStringList names;
    for (const services::RackPreset &preset : store->rackPresets())
        names.append(QStringLiteral("\"%1\"").arg(preset.name));
    return QStringLiteral("There is no rack preset \"%1\". Rack presets: %2.").arg(name, names.join(QLatin1String(", ")));
}

// Wraps the name as call arguments so that applyPreset does the lookup and words the message; the
// values it loads are dropped. An unknown effect also gives an empty answer, so the effect itself
// must be checked elsewhere, as checkEffectArguments does.
QString presetRefusal(const HeadlessSession &host, const QString &effectId, const QString &name, const QString &where)
{
    const core::EffectDescriptor *effect = effectCatalog().find(effectId);
    if (!effect)
        return {};
    core::ParamValues values;
    QJsonObject args{{QStringLiteral("preset"), name}};
    QString error;
    applyPreset(host, *effect, args, where, &values, &error);
    return error;
}

// Judges the list as a whole: an empty one is refused like something that is no list, and one with
// exactly kMaxEffects entries passes. The entries are checked by readRackEffects.
QString rackListRefusal(const QJsonValue &list, const QString &where)
{
    if (!list.isArray() || list.toArray().isEmpty())
        return QStringLiteral("%1 must be a list of {\"effect\": id, \"params\": {...}}.").arg(where);
    if (list.toArray().size() > model::EffectRack::kMaxEffects)
        return QStringLiteral("%1: a rack holds at most %2 effects.")
            .arg(where, QString::number(model::EffectRack::kMaxEffects));
    return {};
}

QString rackEntryRefusal(const QString &label)
{
    return QStringLiteral("%1 must be {\"effect\": id, \"params\": {...}}.").arg(label);
}

QString presetSaveRefusal(const QString &why)
{
    return QStringLiteral("save needs \"effect\" + \"params\" (an effect preset) or \"effects\" (a rack preset). ")
        + why;
}

// Makes the id independent of letter case: "NOISE" and "noise" both give "generateNoise". Any kind
// yields an id, so whether that effect exists still has to be found out from the catalog.
QString generatorEffect(const QString &kind)
{
    return QStringLiteral("generate") + kind.left(1).toUpper() + kind.mid(1).toLower();
}

// Keeps "params" and drops the other keys of the call. The result has the key even when the call
// did not, then with an empty object.
bool generatorParams(const QJsonObject &args, QJsonObject *paramsOnly, QString *error)
{
    const QJsonValue params = args.value(QLatin1String("params"));
    if (args.contains(QLatin1String("params")) && !params.isObject()) {
        *error = QStringLiteral("\"params\" must be an object.");
        return false;
    }
    *paramsOnly = QJsonObject{{QStringLiteral("params"), params.toObject()}};
    return true;
}

bool readRackEffects(const HeadlessSession &host, const QJsonValue &list, const QString &where,
                     QList<model::EffectInstance> *effects, QString *error)
{
    if (QString refusal = rackListRefusal(list, where); !refusal.isEmpty()) {
        *error = refusal;
        return false;
    }
    const QJsonArray entries = list.toArray();
    // Entries gather here and are appended at the end, so a bad third entry leaves *effects
    // without the first two. On success they follow whatever the caller's list already held.
    QList<model::EffectInstance> read;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QString label = QStringLiteral("effect %1 of %2").arg(i + 1).arg(where);
        const QJsonObject entry = entries.at(i).toObject();
        if (!entries.at(i).isObject() || !entry.value(QLatin1String("effect")).isString()) {
            *error = rackEntryRefusal(label);
            return false;
        }
        if (const QString unknown = checkToolKeys(entry, QStringLiteral("rack_effect"), label); !unknown.isEmpty()) {
            *error = unknown;
            return false;
        }
        model::EffectInstance instance;
        // The id is the position counted from 1, as in the label, so it is unique only within this
        // list.
        instance.id = core::Id(i + 1);
        instance.effect = entry.value(QLatin1String("effect")).toString();
        // Only the name is noted here; readEffectParams loads the preset's values from the same
        // entry.
        instance.preset = entry.value(QLatin1String("preset")).toString();
        if (!readEffectParams(host, instance.effect, entry, label, &instance.params, error))
            return false;
        // find cannot return null at this point, because readEffectParams succeeds only for an
        // effect in the catalog.
        if (!effectCatalog().find(instance.effect)->realtime) {
            *error = notInRack(label, instance.effect);
            return false;
        }
        // Bypass and mix belong to the rack entry and not to the effect's parameters, so they are
        // read from the entry itself.
        if (!readInstanceFlags(entry, label, &instance, error))
            return false;
        read.append(instance);
    }
    effects->append(read);
    return true;
}

// The bounds themselves are allowed, with 1e-9 to spare: for a maximum of 1, 1.0000000005 passes
// and 1.00001 is refused. Infinity and NaN are refused whatever the bounds. A value that passes is
// not clamped here.
QString effectNumberRefusal(const core::ParamSpec &spec, double number, const QString &label)
{
    if (std::isfinite(number) && number >= spec.minimum - kTolerance && number <= spec.maximum + kTolerance)
        return {};
    // The unit appears once, after the upper bound, and brings its own space so that a parameter
    // without a unit leaves no gap.
    const QString unit = core::unitText(spec.unit);
    return QStringLiteral("%1 must be between %2 and %3%4 (got %5).")
        .arg(label, shortest(spec.minimum), shortest(spec.maximum), unit.isEmpty() ? QString() : QLatin1Char(' ') + unit,
             shortest(number));
}

// Curve and data parameters get no entry, since their values are not numbers; whoever uses the
// result must expect them to be missing.
core::ParamValues defaultParamValues(const core::EffectDescriptor &descriptor)
{
    core::ParamValues values;
    for (const core::ParamSpec &spec : descriptor.parameters) {
        if (spec.kind != core::ParamKind::Curve && spec.kind != core::ParamKind::Data)
            values.numbers.insert(spec.id, spec.defaultValue);
    }
    return values;
}

// Walks the descriptor's parameters and not the stored values, so a number under an id the effect
// does not have is dropped. A parameter with no stored number is left out and not shown with its
// default, and curves and data are not written.
QJsonObject paramValuesJson(const core::EffectDescriptor &descriptor, const core::ParamValues &values)
{
    QJsonObject json;
    for (const core::ParamSpec &spec : descriptor.parameters) {
        const auto found = values.numbers.constFind(spec.id);
        if (found == values.numbers.cend() || spec.kind == core::ParamKind::Curve || spec.kind == core::ParamKind::Data)
            continue;
        const double value = found.value();
        if (spec.kind == core::ParamKind::Toggle) {
            // Turns the stored number back into a boolean, with the line drawn at 0.5 in case it
            // is not exactly 0 or 1.
            json.insert(spec.id, value >= 0.5);
        } else if (spec.kind == core::ParamKind::Choice) {
            // The cast cuts off a fraction, so 1.9 gives choice 1. An index outside the list is
            // written as an empty string instead of reading past the end.
            const int index = int(value);
            json.insert(spec.id, index >= 0 && index < spec.choices.size() ? spec.choices.at(index) : QString());
        } else {
            json.insert(spec.id, value);
        }
    }
    return json;
}

// For callers that have only the id. An unknown effect gives an empty object, the same as an
// effect with no numbers to show.
QJsonObject paramValuesJson(const QString &effectId, const core::ParamValues &values)
{
    const core::EffectDescriptor *effect = effectCatalog().find(effectId);
    return effect ? paramValuesJson(*effect, values) : QJsonObject();
}

} // namespace cv::headless
