#pragma once

#include "core/ParamValues.h"

#include <QPointer>
#include <QString>
#include <QWidget>

class QComboBox;
class QToolButton;

namespace cv::services {
class PresetStore;
}

namespace cv::ui::panels {

class EffectBinding;

// The presets row of an effect window: the effect's factory and user presets in a combo box
// ("(Custom)" first, for values edited by hand), Save (asks a name), Delete (user presets
// only, without asking) and A/B, which keeps a second setting to swap with the live one.
// A load keeps the data the preset does not carry (a captured noise print, a loaded
// impulse). Loads and swaps are one gesture each. Without a store the descriptor's own
// presets are listed and nothing can be saved or deleted. Main thread only.
class EffectPresetBar : public QWidget
{
    Q_OBJECT
public:
    EffectPresetBar(EffectBinding *binding, services::PresetStore *store, QWidget *dialogParent, QWidget *parent);

    void reloadPresets();
    // Selects the binding's preset in the list, "(Custom)" when it has none or it is not listed.
    void syncToBinding();
    bool loadPreset(const QString &name);
    void promptSave();
    bool savePreset(const QString &name);
    bool deleteCurrent();
    void toggleCompare();

signals:
    // A failure for the host to show.
    void messageChanged(const QString &message);

private:
    QString effectId() const;

    QPointer<EffectBinding> m_binding;
    QPointer<services::PresetStore> m_store;
    QPointer<QWidget> m_dialogParent;
    QComboBox *m_combo = nullptr;
    QToolButton *m_saveButton = nullptr;
    QToolButton *m_deleteButton = nullptr;
    QToolButton *m_compareButton = nullptr;
    core::ParamValues m_stored;
    QString m_storedPresetName;
    bool m_hasStored = false;
    bool m_showingB = false;
};

} // namespace cv::ui::panels
