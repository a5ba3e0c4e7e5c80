#pragma once

#include "core/EffectPreset.h"
#include "core/ParamValues.h"
#include "model/EffectRack.h"
#include "services/OpResult.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>

namespace cv::services {

// A named rack: built in (factory) or saved by the user.
struct RackPreset {
    QString name; // trimmed, never empty
    QString description;
    bool factory = false;
    model::EffectRack rack;
};

// The named parameter sets of single effects and of whole racks. Factory presets come
// from the effect catalog and the built-in effect chains and are never written; user
// presets live in "effects.json" and "racks.json" of the presets folder, read once at
// construction and rewritten whole after every change. A file that could not be read (not
// JSON, another format) is moved aside before it would be replaced, and one written by a
// newer version is never replaced. Main thread only; signals are emitted after the write.
class PresetStore : public QObject
{
    Q_OBJECT
public:
    // Over the application's presets folder.
    explicit PresetStore(QObject *parent = nullptr);
    PresetStore(const QString &folder, QObject *parent);
    ~PresetStore() override;

    // The effect's factory presets in catalog order ("(Default)" first), then its user
    // presets sorted by name ignoring case.
    QList<core::EffectPreset> effectPresets(const QString &effectId) const;
    // The first preset of that exact name (factory presets first); its values completed
    // by the effect when the catalog knows it.
    bool findEffectPreset(const QString &effectId, const QString &name, core::ParamValues *values) const;
    bool isFactoryPreset(const QString &effectId, const QString &name) const;
    OpResult saveEffectPreset(const QString &effectId, const QString &name, const core::ParamValues &values);
    OpResult removeEffectPreset(const QString &effectId, const QString &name);

    QList<RackPreset> rackPresets() const;
    bool findRackPreset(const QString &name, model::EffectRack *rack) const;
    OpResult saveRackPreset(const QString &name, const model::EffectRack &rack, const QString &description = {});
    OpResult removeRackPreset(const QString &name);

    QString effectPresetsPath() const;
    QString rackPresetsPath() const;

signals:
    void effectPresetsChanged(const QString &effectId);
    void rackPresetsChanged();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// The built-in effect chains as rack presets, in their built-in order.
QList<RackPreset> factoryRackPresets();
// "effects.json" and "racks.json" in the application's presets folder.
QString effectPresetsFilePath();
QString rackPresetsFilePath();
// The file's top-level object, or an empty one when it cannot be opened, is not JSON or
// its "format" is not exactly `format`.
QJsonObject readPresetFile(const QString &path, const char *format);

} // namespace cv::services
