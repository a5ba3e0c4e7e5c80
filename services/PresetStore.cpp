#include "services/PresetStore.h"

#include "core/EffectCatalog.h"
#include "dsp/fx/BuiltinEffects.h"
#include "dsp/fx/ChainPresets.h"
#include "model/EffectParams.h"
#include "services/AppFolders.h"
#include "services/AtomicFile.h"
#include "services/RackJson.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>

#include <algorithm>

namespace cv::services {

namespace {

const char kEffectsFormat[] = "cvaudio-effect-presets";
const char kRacksFormat[] = "cvaudio-rack-presets";
const char kEffectsFile[] = "effects.json";
const char kRacksFile[] = "racks.json";
constexpr int kFileVersion = 1;

QString presetText(const char *text)
{
    return QCoreApplication::translate("cv::services::PresetStore", text);
}

QString key(const char *name)
{
    return QLatin1String(name);
}

// What the file on disk was found to be when the store started.
enum class FileState {
    Absent,     // nothing there: a save writes a new file
    Ours,       // read: a save replaces it
    Unreadable, // not JSON, another format or not openable: moved aside before a save
    Newer,      // written by a newer version: never replaced
};

struct PresetFile {
    QString path;
    const char *format = nullptr;
    FileState state = FileState::Absent;
};

// The top-level object and what the file is; the object is empty unless the file is ours.
QJsonObject inspect(const QString &path, const char *format, FileState *state)
{
    *state = FileState::Absent;
    if (!QFileInfo::exists(path))
        return {};
    *state = FileState::Unreadable;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    const QJsonObject object = document.object();
    if (!document.isObject() || object.value(key("format")).toString() != QLatin1String(format))
        return {};
    *state = object.value(key("version")).toDouble(kFileVersion) > kFileVersion ? FileState::Newer : FileState::Ours;
    return object;
}

bool lessByName(const QString &a, const QString &b)
{
    return QString::compare(a, b, Qt::CaseInsensitive) < 0;
}

const core::EffectDescriptor *findEffect(const QString &id)
{
    dsp::fx::registerBuiltinEffects();
    return core::EffectCatalog::instance().find(id);
}

model::EffectRack rackOfChain(const dsp::fx::ChainPreset &chain)
{
    model::EffectRack rack;
    core::Id id = 0;
    for (const dsp::fx::ChainStep &step : chain.steps) {
        model::EffectInstance entry;
        entry.id = ++id;
        entry.effect = step.effectId;
        entry.params = step.params;
        rack.effects.append(entry);
    }
    return rack;
}

// The first free name beside the file for keeping an unreadable copy.
QString asideName(const QString &path)
{
    QString candidate = path + QStringLiteral(".bak");
    for (int n = 2; QFileInfo::exists(candidate); ++n)
        candidate = path + QStringLiteral(".bak%1").arg(n);
    return candidate;
}

} // namespace

struct PresetStore::Private {
    QMap<QString, QList<core::EffectPreset>> effects;
    QList<RackPreset> racks;
    PresetFile effectsFile;
    PresetFile racksFile;

    void loadEffects(const QJsonObject &object);
    void loadRacks(const QJsonObject &object);
    OpResult makeWritable(PresetFile &file, QString *notice);
    OpResult write(PresetFile &file, const QJsonObject &content, const QString &notice);
    QJsonObject effectsContent() const;
    QJsonObject racksContent() const;
};

void PresetStore::Private::loadEffects(const QJsonObject &object)
{
    const QJsonObject byEffect = object.value(key("effects")).toObject();
    for (auto it = byEffect.constBegin(); it != byEffect.constEnd(); ++it) {
        QList<core::EffectPreset> &list = effects[it.key()];
        for (const QJsonValue &element : it.value().toArray()) {
            const QJsonObject o = element.toObject();
            core::EffectPreset preset;
            preset.name = o.value(key("name")).toString().trimmed();
            if (preset.name.isEmpty())
                continue;
            preset.values = paramValuesFromJson(o.value(key("params")).toObject());
            list.removeIf([&](const core::EffectPreset &p) { return p.name == preset.name; });
            list.append(preset);
            std::sort(list.begin(), list.end(),
                      [](const core::EffectPreset &a, const core::EffectPreset &b) { return lessByName(a.name, b.name); });
        }
        if (list.isEmpty())
            effects.remove(it.key());
    }
}

void PresetStore::Private::loadRacks(const QJsonObject &object)
{
    for (const QJsonValue &element : object.value(key("racks")).toArray()) {
        const QJsonObject o = element.toObject();
        RackPreset preset;
        preset.name = o.value(key("name")).toString().trimmed();
        if (preset.name.isEmpty())
            continue;
        preset.description = o.value(key("description")).toString();
        preset.rack = rackFromJson(o.value(key("rack")).toObject());
        racks.removeIf([&](const RackPreset &p) { return p.name == preset.name; });
        racks.append(preset);
    }
    std::sort(racks.begin(), racks.end(),
              [](const RackPreset &a, const RackPreset &b) { return lessByName(a.name, b.name); });
}

// A file we could not read is kept under another name before ours replaces it; a newer
// version's file is left alone and the change refused.
OpResult PresetStore::Private::makeWritable(PresetFile &file, QString *notice)
{
    const QString shown = QDir::toNativeSeparators(file.path);
    if (file.state == FileState::Newer)
        return OpResult::failure(
            presetText("\"%1\" was written by a newer version of Wavelark and is left unchanged; the presets were not "
                       "saved.")
                .arg(shown));
    if (file.state != FileState::Unreadable)
        return OpResult::success();
    if (QFileInfo::exists(file.path)) {
        const QString aside = asideName(file.path);
        if (!QFile::rename(file.path, aside))
            return OpResult::failure(
                presetText("\"%1\" could not be read and could not be moved aside; the presets were not saved.")
                    .arg(shown));
        *notice = presetText("\"%1\" could not be read; it was kept as \"%2\" and a new file was started.")
                      .arg(shown, QDir::toNativeSeparators(aside));
    }
    file.state = FileState::Absent;
    return OpResult::success();
}

OpResult PresetStore::Private::write(PresetFile &file, const QJsonObject &content, const QString &notice)
{
    QJsonObject document{{key("format"), QLatin1String(file.format)}, {key("version"), kFileVersion}};
    for (auto it = content.constBegin(); it != content.constEnd(); ++it)
        document.insert(it.key(), it.value());
    QString error;
    if (!writeFileAtomic(file.path, QJsonDocument(document).toJson(QJsonDocument::Indented), &error))
        return OpResult::failure(error);
    file.state = FileState::Ours;
    return OpResult::success(notice);
}

QJsonObject PresetStore::Private::effectsContent() const
{
    QJsonObject byEffect;
    for (auto it = effects.constBegin(); it != effects.constEnd(); ++it) {
        if (it.value().isEmpty())
            continue;
        QJsonArray list;
        for (const core::EffectPreset &preset : it.value())
            list.append(QJsonObject{{key("name"), preset.name}, {key("params"), paramValuesToJson(preset.values)}});
        byEffect.insert(it.key(), list);
    }
    return {{key("effects"), byEffect}};
}

QJsonObject PresetStore::Private::racksContent() const
{
    QJsonArray list;
    for (const RackPreset &preset : racks)
        list.append(QJsonObject{{key("name"), preset.name},
                                {key("description"), preset.description},
                                {key("rack"), rackToJson(preset.rack)}});
    return {{key("racks"), list}};
}

PresetStore::PresetStore(QObject *parent) : PresetStore(presetsFolder(), parent)
{
}

PresetStore::PresetStore(const QString &folder, QObject *parent) : QObject(parent), d(std::make_unique<Private>())
{
    d->effectsFile = {QDir(folder).filePath(QLatin1String(kEffectsFile)), kEffectsFormat, FileState::Absent};
    d->racksFile = {QDir(folder).filePath(QLatin1String(kRacksFile)), kRacksFormat, FileState::Absent};
    d->loadEffects(inspect(d->effectsFile.path, kEffectsFormat, &d->effectsFile.state));
    d->loadRacks(inspect(d->racksFile.path, kRacksFormat, &d->racksFile.state));
}

PresetStore::~PresetStore() = default;

QString PresetStore::effectPresetsPath() const
{
    return d->effectsFile.path;
}

QString PresetStore::rackPresetsPath() const
{
    return d->racksFile.path;
}

QList<core::EffectPreset> PresetStore::effectPresets(const QString &effectId) const
{
    QList<core::EffectPreset> list;
    if (const core::EffectDescriptor *effect = findEffect(effectId))
        list = effect->presets;
    list += d->effects.value(effectId);
    return list;
}

bool PresetStore::findEffectPreset(const QString &effectId, const QString &name, core::ParamValues *values) const
{
    for (const core::EffectPreset &preset : effectPresets(effectId)) {
        if (preset.name != name)
            continue;
        if (values)
            *values = model::normalizeEffectParams(effectId, preset.values);
        return true;
    }
    return false;
}

bool PresetStore::isFactoryPreset(const QString &effectId, const QString &name) const
{
    const core::EffectDescriptor *effect = findEffect(effectId);
    return effect && std::any_of(effect->presets.cbegin(), effect->presets.cend(),
                                 [&](const core::EffectPreset &p) { return p.name == name; });
}

OpResult PresetStore::saveEffectPreset(const QString &effectId, const QString &name, const core::ParamValues &values)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return OpResult::failure(presetText("Give the preset a name."));
    const core::EffectDescriptor *effect = findEffect(effectId);
    if (!effect)
        return OpResult::failure(presetText("The effect \"%1\" is not available.").arg(effectId));
    if (isFactoryPreset(effectId, trimmed))
        return OpResult::failure(presetText("\"%1\" is a factory preset. Choose another name.").arg(trimmed));
    QString notice;
    const OpResult writable = d->makeWritable(d->effectsFile, &notice);
    if (!writable.ok)
        return writable;

    QList<core::EffectPreset> &list = d->effects[effectId];
    list.removeIf([&](const core::EffectPreset &p) { return p.name == trimmed; });
    core::EffectPreset preset;
    preset.name = trimmed;
    preset.values = core::normalizeParams(*effect, values);
    list.append(preset);
    std::sort(list.begin(), list.end(),
              [](const core::EffectPreset &a, const core::EffectPreset &b) { return lessByName(a.name, b.name); });
    const OpResult written = d->write(d->effectsFile, d->effectsContent(), notice);
    emit effectPresetsChanged(effectId);
    return written;
}

OpResult PresetStore::removeEffectPreset(const QString &effectId, const QString &name)
{
    const auto it = d->effects.find(effectId);
    const bool present = it != d->effects.end()
                         && std::any_of(it->cbegin(), it->cend(), [&](const core::EffectPreset &p) { return p.name == name; });
    if (!present) {
        if (isFactoryPreset(effectId, name))
            return OpResult::failure(presetText("Factory presets cannot be deleted."));
        return OpResult::failure(presetText("There is no preset named \"%1\".").arg(name));
    }
    QString notice;
    const OpResult writable = d->makeWritable(d->effectsFile, &notice);
    if (!writable.ok)
        return writable;
    it->removeIf([&](const core::EffectPreset &p) { return p.name == name; });
    if (it->isEmpty())
        d->effects.erase(it);
    const OpResult written = d->write(d->effectsFile, d->effectsContent(), notice);
    emit effectPresetsChanged(effectId);
    return written;
}

QList<RackPreset> PresetStore::rackPresets() const
{
    return factoryRackPresets() + d->racks;
}

bool PresetStore::findRackPreset(const QString &name, model::EffectRack *rack) const
{
    for (const RackPreset &preset : rackPresets()) {
        if (preset.name != name)
            continue;
        if (rack)
            *rack = preset.rack;
        return true;
    }
    return false;
}

OpResult PresetStore::saveRackPreset(const QString &name, const model::EffectRack &rack, const QString &description)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return OpResult::failure(presetText("Give the preset a name."));
    const QList<RackPreset> factory = factoryRackPresets();
    if (std::any_of(factory.cbegin(), factory.cend(), [&](const RackPreset &p) { return p.name == trimmed; }))
        return OpResult::failure(presetText("\"%1\" is a factory preset. Choose another name.").arg(trimmed));
    QString notice;
    const OpResult writable = d->makeWritable(d->racksFile, &notice);
    if (!writable.ok)
        return writable;

    // Stored exactly as reading it back from the file would give it.
    const QJsonObject entry{{key("name"), trimmed}, {key("description"), description}, {key("rack"), rackToJson(rack)}};
    d->loadRacks(QJsonObject{{key("racks"), QJsonArray{entry}}});
    const OpResult written = d->write(d->racksFile, d->racksContent(), notice);
    emit rackPresetsChanged();
    return written;
}

OpResult PresetStore::removeRackPreset(const QString &name)
{
    if (std::none_of(d->racks.cbegin(), d->racks.cend(), [&](const RackPreset &p) { return p.name == name; }))
        return OpResult::failure(presetText("There is no user preset named \"%1\".").arg(name));
    QString notice;
    const OpResult writable = d->makeWritable(d->racksFile, &notice);
    if (!writable.ok)
        return writable;
    d->racks.removeIf([&](const RackPreset &p) { return p.name == name; });
    const OpResult written = d->write(d->racksFile, d->racksContent(), notice);
    emit rackPresetsChanged();
    return written;
}

QList<RackPreset> factoryRackPresets()
{
    QList<RackPreset> presets;
    for (const dsp::fx::ChainPreset &chain : dsp::fx::builtinChainPresets()) {
        RackPreset preset;
        preset.name = chain.name;
        preset.description = chain.description;
        preset.factory = true;
        preset.rack = rackOfChain(chain);
        presets.append(preset);
    }
    return presets;
}

QString effectPresetsFilePath()
{
    return QDir(presetsFolder()).filePath(QLatin1String(kEffectsFile));
}

QString rackPresetsFilePath()
{
    return QDir(presetsFolder()).filePath(QLatin1String(kRacksFile));
}

QJsonObject readPresetFile(const QString &path, const char *format)
{
    FileState state = FileState::Absent;
    return inspect(path, format, &state);
}

} // namespace cv::services
