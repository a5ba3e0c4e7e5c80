/*
 * Lets the user pick, save, delete and compare the settings of one effect. The binding holds the
 * current values and preset name, and the preset store holds the saved presets; the combo box only
 * mirrors them. User actions change the store or the binding first, then syncToBinding() brings
 * the combo and the buttons back in line, as it also does when the binding reports a change from
 * elsewhere. The A / B comparison keeps its second set of settings in the bar itself.
 */
#include "ui/panels/effects/EffectPresetBar.h"

#include "core/EffectCatalog.h"
#include "services/PresetStore.h"
#include "ui/panels/effects/EffectBinding.h"
#include "ui/panels/framework/PanelDialogs.h"
#include "ui/panels/framework/PanelWidgets.h"

#include <QComboBox>
#include <QLabel>
#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QToolButton>

namespace cv::ui::panels {

EffectPresetBar::EffectPresetBar(EffectBinding *binding, services::PresetStore *store, QWidget *dialogParent,
                                 QWidget *parent)
    : QWidget(parent), m_binding(binding), m_store(store), m_dialogParent(dialogParent)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(makeFieldLabel(tr("Presets"), this));
    m_combo = new QComboBox(this);
    m_combo->setObjectName(QStringLiteral("presetCombo"));
    m_combo->setMinimumWidth(120);
    m_combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    layout->addWidget(m_combo, 1);
    m_saveButton = makeToolButton(QStringLiteral("save"), tr("Save"), tr("Save the settings as a preset"),
                                  QStringLiteral("presetSave"), this);
    layout->addWidget(m_saveButton);
    m_deleteButton = makeToolButton(QStringLiteral("trash"), tr("Delete"), tr("Delete this preset"),
                                    QStringLiteral("presetDelete"), this);
    layout->addWidget(m_deleteButton);
    m_compareButton = makeToggleButton(QString(), QStringLiteral("A"), tr("Compare two settings (A / B)"),
                                       QStringLiteral("presetCompare"), this);
    layout->addWidget(m_compareButton);

    // activated comes from the user's choice only, so setting the index in code cannot load a
    // preset. Entry 0, "(Custom)", stands for no preset: choosing it loads nothing and the combo
    // returns to the binding's preset.
    connect(m_combo, &QComboBox::activated, this, [this](int index) {
        if (index <= 0)
            syncToBinding();
        else
            loadPreset(m_combo->itemText(index));
    });
    connect(m_saveButton, &QToolButton::clicked, this, &EffectPresetBar::promptSave);
    connect(m_deleteButton, &QToolButton::clicked, this, &EffectPresetBar::deleteCurrent);
    connect(m_compareButton, &QToolButton::clicked, this, &EffectPresetBar::toggleCompare);
    if (binding) {
        connect(binding, &EffectBinding::stateChanged, this, &EffectPresetBar::syncToBinding);
        connect(binding, &EffectBinding::valuesChanged, this, &EffectPresetBar::syncToBinding);
        connect(binding, &EffectBinding::gone, this, [this] { setEnabled(false); });
    }
    if (store) {
        connect(store, &services::PresetStore::effectPresetsChanged, this, [this](const QString &id) {
            // Changes to the presets of other effects are ignored.
            if (!id.isEmpty() && id == effectId())
                reloadPresets();
        });
    }
    reloadPresets();
}

// Empty without a binding or descriptor; callers take that as "nothing to store for".
QString EffectPresetBar::effectId() const
{
    const core::EffectDescriptor *descriptor = m_binding ? m_binding->descriptor() : nullptr;
    return descriptor ? descriptor->id : QString();
}

void EffectPresetBar::reloadPresets()
{
    {
        const QSignalBlocker block(m_combo);
        m_combo->clear();
        m_combo->addItem(tr("(Custom)"));
        if (const core::EffectDescriptor *descriptor = m_binding ? m_binding->descriptor() : nullptr) {
            // Without a store the list falls back to the presets built into the descriptor, as
            // loadPreset() does.
            const QList<core::EffectPreset> presets =
                m_store ? m_store->effectPresets(descriptor->id) : descriptor->presets;
            for (const core::EffectPreset &preset : presets)
                m_combo->addItem(preset.name);
        }
    }
    syncToBinding();
}

void EffectPresetBar::syncToBinding()
{
    const QString name = m_binding ? m_binding->presetName() : QString();
    // MatchFixedString alone ignores case, so the second flag is needed to tell "Warm" from
    // "warm". An empty or unknown name gives -1, which becomes entry 0.
    const int found = name.isEmpty() ? -1 : m_combo->findText(name, Qt::MatchFixedString | Qt::MatchCaseSensitive);
    const int index = std::max(found, 0);
    if (m_combo->currentIndex() != index) {
        const QSignalBlocker block(m_combo);
        m_combo->setCurrentIndex(index);
    }
    const QString id = effectId();
    const bool canStore = !id.isEmpty() && m_store;
    // Only a listed preset that is not a factory one can be deleted.
    m_deleteButton->setEnabled(canStore && index > 0 && !m_store->isFactoryPreset(id, name));
    m_saveButton->setEnabled(canStore);
}

// Looks the preset up by name and loads it into the binding. An unknown name changes no settings;
// it only puts the combo back and returns false.
bool EffectPresetBar::loadPreset(const QString &name)
{
    const core::EffectDescriptor *descriptor = m_binding ? m_binding->descriptor() : nullptr;
    if (!descriptor)
        return false;
    core::ParamValues values;
    bool found = false;
    if (m_store) {
        found = m_store->findEffectPreset(descriptor->id, name, &values);
    } else {
        for (const core::EffectPreset &preset : descriptor->presets) {
            if (preset.name == name) {
                values = core::normalizeParams(*descriptor, preset.values);
                found = true;
            }
        }
    }
    if (!found) {
        syncToBinding();
        return false;
    }
    // Captured data (a noise print, an impulse file) outlives a preset that has none.
    const core::ParamValues current = m_binding->state();
    for (auto it = current.data.cbegin(); it != current.data.cend(); ++it) {
        // Data the preset brings itself wins over the current data under the same key.
        if (!values.data.contains(it.key()))
            values.data.insert(it.key(), it.value());
    }
    // The gesture brackets the whole load under one label. The binding is tested again before the
    // gesture ends, so endGesture() is called only if m_binding is still set.
    m_binding->beginGesture(tr("Load Preset"));
    m_binding->loadState(values, name);
    if (m_binding)
        m_binding->endGesture();
    syncToBinding();
    return true;
}

void EffectPresetBar::promptSave()
{
    const QString id = effectId();
    QString suggestion = m_binding ? m_binding->presetName() : QString();
    // A factory preset's name is not offered as the name to save under.
    if (m_store && m_store->isFactoryPreset(id, suggestion))
        suggestion.clear();
    QWidget *parent = m_dialogParent ? m_dialogParent.data() : this;
    if (askText(parent, tr("Save Preset"), tr("Preset name:"), &suggestion) && !suggestion.isEmpty())
        savePreset(suggestion);
}

bool EffectPresetBar::savePreset(const QString &name)
{
    const QString trimmed = name.trimmed();
    const QString id = effectId();
    if (id.isEmpty() || !m_store || trimmed.isEmpty())
        return false;
    // A non-empty id implies a live binding, so it needs no test of its own here.
    const services::OpResult result = m_store->saveEffectPreset(id, trimmed, m_binding->state());
    if (!result.ok) {
        emit messageChanged(result.message.isEmpty() ? tr("The preset could not be saved.") : result.message);
        return false;
    }
    reloadPresets();
    // Loads the unchanged settings again under the new name. The list is rebuilt first, so the
    // sync below finds the name in it.
    if (m_binding)
        m_binding->loadState(m_binding->state(), trimmed);
    syncToBinding();
    return true;
}

// Deletes the preset the binding names, not the text shown in the combo.
bool EffectPresetBar::deleteCurrent()
{
    const QString id = effectId();
    const QString name = m_binding ? m_binding->presetName() : QString();
    if (id.isEmpty() || !m_store || name.isEmpty() || m_store->isFactoryPreset(id, name))
        return false;
    const services::OpResult result = m_store->removeEffectPreset(id, name);
    if (!result.ok) {
        if (!result.message.isEmpty())
            emit messageChanged(result.message);
        return false;
    }
    reloadPresets();
    // The settings stay as they are and only lose their name, so deleting a preset does not change
    // the sound.
    if (m_binding)
        m_binding->loadState(m_binding->state(), QString());
    syncToBinding();
    return true;
}

// Swaps the current settings with the stored ones. Starting from X, the first press only stores X
// and shows B. After an edit to Y, the second press loads X, stores Y and shows A; the third
// brings Y back and shows B.
void EffectPresetBar::toggleCompare()
{
    if (!m_binding || !m_binding->isValid())
        return;
    // Read before the load below overwrites them in the binding; they become the stored side
    // afterwards.
    const core::ParamValues current = m_binding->state();
    const QString currentName = m_binding->presetName();
    if (m_hasStored) {
        m_binding->beginGesture(tr("Compare Settings"));
        m_binding->loadState(m_stored, m_storedPresetName);
        if (m_binding)
            m_binding->endGesture();
    }
    m_stored = current;
    m_storedPresetName = currentName;
    m_hasStored = true;
    m_showingB = !m_showingB;
    m_compareButton->setText(m_showingB ? QStringLiteral("B") : QStringLiteral("A"));
    // A click flips a checkable button by itself, so its state is set from m_showingB here,
    // without emitting signals.
    const QSignalBlocker block(m_compareButton);
    m_compareButton->setChecked(m_showingB);
}

} // namespace cv::ui::panels
