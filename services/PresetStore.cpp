/*
 * Holds user presets in memory and mirrors them in two JSON files, one for effects and one for
 * racks. Construction loads both files; lookups then put factory entries ahead of the user's,
 * which live in the shared Private state. A save or remove first checks its arguments, then asks
 * makeWritable(), changes the list in memory, writes the complete content and emits the signal.
 * Keep that order: a refusal must leave memory and listeners untouched, and the content written is
 * built from the lists already changed.
 */
#include "services/PresetStore.h"

#include "core/EffectCatalog.h"
#include "dsp/fx/BuiltinEffects.h"
#include "dsp/fx/ChainPresets.h"
#include "model/EffectParams.h"
#include "services/AppFolders.h"
#include "services/RackJson.h"
#include "services/StoreFile.h"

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

// The format strings tell StoreFile which files belong to this store. Changing one makes files
// already saved count as foreign, so their presets would no longer load.
const char kEffectsFormat[] = "cvaudio-effect-presets";
const char kRacksFormat[] = "cvaudio-rack-presets";
const char kEffectsFile[] = "effects.json";
const char kRacksFile[] = "racks.json";

// Free functions have no tr(), so the context is given by hand. Translations are looked up under
// exactly this context; without a match the English text is returned.
QString presetText(const char *text)
{
    return QCoreApplication::translate("cv::services::PresetStore", text);
}

QString presetKey(const char *name)
{
    return QLatin1String(name);
}

// Orders names for display only. "Warm" and "warm" rank as equal here but stay two presets,
// because replacing, finding and removing compare names exactly.
bool lessByName(const QString &a, const QString &b)
{
    return QString::compare(a, b, Qt::CaseInsensitive) < 0;
}

const core::EffectDescriptor *findPresetEffect(const QString &id)
{
    // The catalog must be filled before find(), or built-in effects would look unknown to a caller
    // that gets here early.
    dsp::fx::registerBuiltinEffects();
    return core::EffectCatalog::instance().find(id);
}

// Turns a chain's steps into rack entries in the same order. Ids count from 1, so three steps get
// 1, 2 and 3, the numbering rackFromJson() also gives; fields not set here keep the defaults of
// the model types.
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

// A file the store could not read is kept under another name before its first write; a
// newer version's file is left alone and every change refused.
StoreFile::Texts storeTexts()
{
    return {presetText("\"%1\" was written by a newer version of Wavelark and is left unchanged; the presets were "
                       "not saved."),
            presetText("\"%1\" could not be read and could not be moved aside; the presets were not saved."),
            presetText("\"%1\" could not be read; it was kept as \"%2\" and a new file was started.")};
}

// The store reads only its own files; anything else counts as empty until replaced.
QJsonObject readOwn(StoreFile &file)
{
    // The read has to come first, since the state tested next describes its outcome. Content from
    // a newer version is still shown, although makeWritable() will refuse to change that file.
    const QJsonObject object = file.read();
    return file.state() == StoreFile::State::Ours || file.state() == StoreFile::State::Newer ? object : QJsonObject();
}

} // namespace

struct PresetStore::Private {
    // User presets only, keyed by effect id. Loading and removing drop an id whose list has become
    // empty, and each list stays sorted by lessByName().
    QMap<QString, QList<core::EffectPreset>> effects;
    QList<RackPreset> racks;
    StoreFile effectsFile;
    StoreFile racksFile;

    void loadEffects(const QJsonObject &object);
    void loadRacks(const QJsonObject &object);
    QJsonObject effectsContent() const;
    QJsonObject racksContent() const;
};

// Ids are not checked against the catalog and values are kept as read. Presets of an effect that
// is not registered therefore survive the next rewrite of the file.
void PresetStore::Private::loadEffects(const QJsonObject &object)
{
    const QJsonObject byEffect = object.value(presetKey("effects")).toObject();
    for (auto it = byEffect.constBegin(); it != byEffect.constEnd(); ++it) {
        // operator[] creates the entry even if no preset turns out to be usable, which is why an
        // empty list is removed after the inner loop.
        QList<core::EffectPreset> &list = effects[it.key()];
        for (const QJsonValue &element : it.value().toArray()) {
            const QJsonObject o = element.toObject();
            core::EffectPreset preset;
            preset.name = o.value(presetKey("name")).toString().trimmed();
            if (preset.name.isEmpty())
                continue;
            preset.values = paramValuesFromJson(o.value(presetKey("params")).toObject());
            // The last of several equal names wins. Names are trimmed before this test, so " Warm
            // " followed by "Warm" leaves one preset with the second one's values.
            list.removeIf([&](const core::EffectPreset &p) { return p.name == preset.name; });
            list.append(preset);
            std::sort(list.begin(), list.end(),
                      [](const core::EffectPreset &a, const core::EffectPreset &b) { return lessByName(a.name, b.name); });
        }
        if (list.isEmpty())
            effects.remove(it.key());
    }
}

// Merges into the current list instead of clearing it. saveRackPreset() depends on this to add or
// replace a single rack; a same-named rack gives way to the one read later.
void PresetStore::Private::loadRacks(const QJsonObject &object)
{
    for (const QJsonValue &element : object.value(presetKey("racks")).toArray()) {
        const QJsonObject o = element.toObject();
        RackPreset preset;
        preset.name = o.value(presetKey("name")).toString().trimmed();
        if (preset.name.isEmpty())
            continue;
        preset.description = o.value(presetKey("description")).toString();
        preset.rack = rackFromJson(o.value(presetKey("rack")).toObject());
        racks.removeIf([&](const RackPreset &p) { return p.name == preset.name; });
        racks.append(preset);
    }
    std::sort(racks.begin(), racks.end(),
              [](const RackPreset &a, const RackPreset &b) { return lessByName(a.name, b.name); });
}

QJsonObject PresetStore::Private::effectsContent() const
{
    QJsonObject byEffect;
    for (auto it = effects.constBegin(); it != effects.constEnd(); ++it) {
        if (it.value().isEmpty())
            continue;
        QJsonArray list;
        for (const core::EffectPreset &preset : it.value())
            list.append(QJsonObject{{presetKey("name"), preset.name}, {presetKey("params"), paramValuesToJson(preset.values)}});
        byEffect.insert(it.key(), list);
    }
    return {{presetKey("effects"), byEffect}};
}

// The factory flag is not written: this list holds user racks only, and reading them back leaves
// the flag at its default of false.
QJsonObject PresetStore::Private::racksContent() const
{
    QJsonArray list;
    for (const RackPreset &preset : racks)
        list.append(QJsonObject{{presetKey("name"), preset.name},
                                {presetKey("description"), preset.description},
                                {presetKey("rack"), rackToJson(preset.rack)}});
    return {{presetKey("racks"), list}};
}

PresetStore::PresetStore(QObject *parent) : PresetStore(presetsFolder(), parent)
{
}

PresetStore::PresetStore(const QString &folder, QObject *parent) : QObject(parent), d(std::make_unique<Private>())
{
    d->effectsFile = StoreFile(QDir(folder).filePath(QLatin1String(kEffectsFile)), kEffectsFormat);
    d->racksFile = StoreFile(QDir(folder).filePath(QLatin1String(kRacksFile)), kRacksFormat);
    // Both StoreFile objects must have their paths before this, as the ones created with Private
    // are only placeholders.
    d->loadEffects(readOwn(d->effectsFile));
    d->loadRacks(readOwn(d->racksFile));
}

PresetStore::~PresetStore() = default;

QString PresetStore::effectPresetsPath() const
{
    return d->effectsFile.path();
}

QString PresetStore::rackPresetsPath() const
{
    return d->racksFile.path();
}

QList<core::EffectPreset> PresetStore::effectPresets(const QString &effectId) const
{
    QList<core::EffectPreset> list;
    if (const core::EffectDescriptor *effect = findPresetEffect(effectId))
        list = effect->presets;
    // value() gives an empty list for an id without user presets and adds nothing to the map. An
    // effect missing from the catalog still lists its user presets.
    list += d->effects.value(effectId);
    return list;
}

bool PresetStore::findEffectPreset(const QString &effectId, const QString &name, core::ParamValues *values) const
{
    for (const core::EffectPreset &preset : effectPresets(effectId)) {
        if (preset.name != name)
            continue;
        // A null pointer just asks whether the preset exists. Values are completed on the copy
        // handed out, so the stored preset stays as it was loaded; when nothing matches, the
        // caller's values are not touched.
        if (values)
            *values = model::normalizeEffectParams(effectId, preset.values);
        return true;
    }
    return false;
}

bool PresetStore::isFactoryPreset(const QString &effectId, const QString &name) const
{
    const core::EffectDescriptor *effect = findPresetEffect(effectId);
    return effect && std::any_of(effect->presets.cbegin(), effect->presets.cend(),
                                 [&](const core::EffectPreset &p) { return p.name == name; });
}

OpResult PresetStore::saveEffectPreset(const QString &effectId, const QString &name, const core::ParamValues &values)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return OpResult::failure(presetText("Give the preset a name."));
    const core::EffectDescriptor *effect = findPresetEffect(effectId);
    if (!effect)
        return OpResult::failure(presetText("The effect \"%1\" is not available.").arg(effectId));
    // Tested with the trimmed name, so " (Default) " is refused like "(Default)". Lookups return
    // the factory preset first, and a user preset of the same name could never be found.
    if (isFactoryPreset(effectId, trimmed))
        return OpResult::failure(presetText("\"%1\" is a factory preset. Choose another name.").arg(trimmed));
    QString notice;
    const OpResult writable = d->effectsFile.makeWritable(storeTexts(), &notice);
    if (!writable.ok)
        return writable;

    // Taken only after the checks above, so a refused save leaves no empty entry behind. Removing
    // the old preset and appending the new one makes saving under an existing name a replacement.
    QList<core::EffectPreset> &list = d->effects[effectId];
    list.removeIf([&](const core::EffectPreset &p) { return p.name == trimmed; });
    core::EffectPreset preset;
    preset.name = trimmed;
    preset.values = core::normalizeParams(*effect, values);
    list.append(preset);
    std::sort(list.begin(), list.end(),
              [](const core::EffectPreset &a, const core::EffectPreset &b) { return lessByName(a.name, b.name); });
    const OpResult written = d->effectsFile.write(d->effectsContent(), notice);
    emit effectPresetsChanged(effectId);
    return written;
}

OpResult PresetStore::removeEffectPreset(const QString &effectId, const QString &name)
{
    const auto it = d->effects.find(effectId);
    const bool present = it != d->effects.end()
                         && std::any_of(it->cbegin(), it->cend(), [&](const core::EffectPreset &p) { return p.name == name; });
    // User presets are looked at first. A file may hold one that shares a factory name, since
    // loading does not compare them, and that one can still be deleted. The name is matched
    // exactly, without trimming.
    if (!present) {
        if (isFactoryPreset(effectId, name))
            return OpResult::failure(presetText("Factory presets cannot be deleted."));
        return OpResult::failure(presetText("There is no preset named \"%1\".").arg(name));
    }
    QString notice;
    const OpResult writable = d->effectsFile.makeWritable(storeTexts(), &notice);
    if (!writable.ok)
        return writable;
    it->removeIf([&](const core::EffectPreset &p) { return p.name == name; });
    // Erasing invalidates the iterator, so it must not be used past this point.
    if (it->isEmpty())
        d->effects.erase(it);
    const OpResult written = d->effectsFile.write(d->effectsContent(), notice);
    emit effectPresetsChanged(effectId);
    return written;
}

QList<RackPreset> PresetStore::rackPresets() const
{
    // Factory racks come first, so findRackPreset() picks them over a user rack of the same name.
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
    const OpResult writable = d->racksFile.makeWritable(storeTexts(), &notice);
    if (!writable.ok)
        return writable;

    // Stored exactly as reading it back from the file would give it.
    const QJsonObject entry{{presetKey("name"), trimmed}, {presetKey("description"), description}, {presetKey("rack"), rackToJson(rack)}};
    // Going through rackToJson() and rackFromJson() normalizes the rack: effect ids 7 and 9 become
    // 1 and 2, and a wet/dry of 1.5 becomes 1.0. Memory then matches what the next start will
    // load.
    d->loadRacks(QJsonObject{{presetKey("racks"), QJsonArray{entry}}});
    const OpResult written = d->racksFile.write(d->racksContent(), notice);
    emit rackPresetsChanged();
    return written;
}

OpResult PresetStore::removeRackPreset(const QString &name)
{
    // Only user racks are searched, so a factory name normally ends here with the same message as
    // an unknown one.
    if (std::none_of(d->racks.cbegin(), d->racks.cend(), [&](const RackPreset &p) { return p.name == name; }))
        return OpResult::failure(presetText("There is no user preset named \"%1\".").arg(name));
    QString notice;
    const OpResult writable = d->racksFile.makeWritable(storeTexts(), &notice);
    if (!writable.ok)
        return writable;
    d->racks.removeIf([&](const RackPreset &p) { return p.name == name; });
    const OpResult written = d->racksFile.write(d->racksContent(), notice);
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
        // Set only here; racks loaded from the file or saved by the user keep false.
        preset.factory = true;
        preset.rack = rackOfChain(chain);
        presets.append(preset);
    }
    return presets;
}

// Refers to the default presets folder. A store constructed over another folder reports its own
// file through effectPresetsPath().
QString effectPresetsFilePath()
{
    return QDir(presetsFolder()).filePath(QLatin1String(kEffectsFile));
}

QString rackPresetsFilePath()
{
    return QDir(presetsFolder()).filePath(QLatin1String(kRacksFile));
}

// Uses a StoreFile of its own, so no PresetStore is needed and none is affected. A newer version's
// content is returned too.
QJsonObject readPresetFile(const QString &path, const char *format)
{
    StoreFile file(path, format);
    return readOwn(file);
}

} // namespace cv::services
