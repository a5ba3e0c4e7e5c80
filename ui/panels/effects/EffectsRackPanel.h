#pragma once

#include "model/EffectRack.h"
#include "model/SessionData.h"
#include "services/OpResult.h"
#include "ui/panels/effects/RackTarget.h"
#include "ui/panels/framework/PanelBase.h"

#include <QList>
#include <QPointer>
#include <QString>

#include <functional>

class QAction;
class QComboBox;
class QLabel;
class QMenu;
class QPushButton;
class QToolButton;

namespace cv::ui {
class SegmentedControl;
class SliderRow;
}

namespace cv::ui::panels {

class OperationBar;
class RackSlotsView;

// The "Effects Rack" panel: the real-time rack of the open audio file (with preview and
// offline apply) or of the selected clip or track of a session, edited through one rack
// target. It also owns the Effects menu: one "<effect>..." action per effect by category,
// and "Apply Last Effect" and "Show Last Effect...". Another part of the program asks it to
// open a slot's editor through "cv.openEffectEditor". Main thread only.
class EffectsRackPanel : public PanelBase
{
    Q_OBJECT
public:
    explicit EffectsRackPanel(QObject *parent = nullptr);
    ~EffectsRackPanel() override;

    RackTarget *target() const { return m_target.data(); }
    int scope() const { return m_scope; } // 0 clip effects, 1 track effects
    RackSlotsView *slotsView() const { return m_slots; }
    const EditorServices &editorServices() const { return m_services; }

    // The effects of every category that a rack can hold, as submenus of `menu`; choosing
    // one calls `chosen` with its id.
    void fillEffectsMenu(QMenu *menu, const QString &objectNamePrefix, std::function<void(const QString &)> chosen);
    QMenu *buildSlotMenu(int index);
    QMenu *buildPresetsMenu();

    // The new instance's id; 0 when nothing was added (the reason is shown).
    quint64 insertEffect(const QString &effectId, int index);
    bool moveEffect(int from, int to);
    void removeEffectAt(int index);
    bool toggleBypass(int index);
    bool replaceEffect(int index, const QString &effectId);
    bool removeAllEffects();
    QWidget *openSlotEditor(int index);
    bool loadRackPreset(const QString &name);
    bool saveRackPreset(const QString &name);
    void deleteRackPreset(const QString &name);
    // The job id; -1 when the effect went into a session's rack; 0 when nothing happened.
    int applyLastEffect();
    void showLastEffect();
    void updateLastEffectActions();

    // The job id, 0 when nothing started.
    int applyRack();
    void setPreview(bool on);

protected:
    void connectServices() override;
    void refresh() override;
    void documentChanged(const model::WaveChange &change) override;
    void sessionChanged(const model::SessionChange &change) override;
    void selectionChanged() override;
    void onUiStateChanged(const QByteArray &key) override;

private:
    void buildContent();
    void buildEffectActions();
    SliderRow *makeGainRow(const QString &label, const QString &objectName, const QString &toolTip, QWidget *parent);
    void connectGainRow(SliderRow *row, bool input);
    void followClipSelection();
    void setScope(int scope);
    void rebindTarget();
    void refreshStatus();
    void stopPreview();
    void setRackPower(bool on);
    void onRackChanged();
    void onOperationFinished(int operationId, const services::OpResult &result);
    void handleEditorRequest();
    bool liveTarget() const;
    QMenu *newPopup(const QString &objectName);

    QPointer<RackTarget> m_target;
    int m_scope = 1;
    bool m_previewing = false;
    bool m_lastEffectJob = false;
    bool m_inEditorRequest = false;
    QPointer<QMenu> m_popup;
    QPointer<QObject> m_applyItem; // the file whose rack the running apply job processes

    QToolButton *m_power = nullptr;
    QLabel *m_targetLabel = nullptr;
    QToolButton *m_presets = nullptr;
    SegmentedControl *m_tabs = nullptr;
    RackSlotsView *m_slots = nullptr;
    SliderRow *m_inputGain = nullptr;
    SliderRow *m_outputGain = nullptr;
    SliderRow *m_mix = nullptr;
    QWidget *m_applyArea = nullptr;
    QToolButton *m_preview = nullptr;
    QComboBox *m_process = nullptr;
    QPushButton *m_apply = nullptr;
    OperationBar *m_operationBar = nullptr;
    QLabel *m_status = nullptr;
    QLabel *m_hint = nullptr;
    QAction *m_applyLast = nullptr;
    QAction *m_showLast = nullptr;
};

// The live rack panels, in creation order.
const QList<EffectsRackPanel *> &rackPanels();

// The categories in the order the Effects menu lists them.
const QList<int> &effectCategoryOrder();

// The rack a menu command acts on in a session: that of the first rack panel of these
// services when it shows this item's track or clip, else the first selected clip's, else
// the active or first selected track's. The caller owns the result; null when there is none.
RackTarget *sessionRackTarget(const EditorServices &services, services::SessionItem *item);

// Whether openEffect would act now.
bool canUseEffect(const EditorServices &services, const QString &effectId);

// The effects group: the rack panel, then Essential Basics, both children of `parent`.
QList<IPanel *> createEffectsPanels(QObject *parent);
// Closes every open effect editor window.
void shutdownEffectsPanels();

} // namespace cv::ui::panels
