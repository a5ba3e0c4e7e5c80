#pragma once

#include "core/ParamValues.h"
#include "services/EffectRequest.h"
#include "ui/panels/effects/EffectBinding.h"
#include "ui/panels/framework/EditorServices.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;
class QTimer;
class QToolButton;
class QVBoxLayout;

namespace cv::services {
class Session;
class WaveItem;
}

namespace cv::ui {
class SliderRow;
}

namespace cv::ui::panels {

class CustomEditor;
class EffectMeterStrip;
class EffectPresetBar;
class GenericEditor;
class OperationBar;
class RackTarget;

// The floating tool window in which one effect is edited, from top to bottom: the power
// button and the preset bar, the effect's custom editor (if the registry has one), the live
// meters (unless the custom editor shows them), the generic rows of the parameters the
// custom editor does not show, and the controls of its mode:
//
// - File mode ("effectDialog.<effect id>"): a stand-alone instance in memory, previewed on
//   the file's selection (looping, with a bypass to hear the unprocessed audio) and applied
//   to the file as one undoable document operation; the settings applied last are kept per
//   effect for Apply Last Effect.
// - Rack mode ("effectEditor.<rack scope>.<instance key>"): one instance of a rack; every
//   change goes straight into the rack, with its bypass and wet/dry mix. The window closes
//   when the instance goes (removed, replaced, a rack preset loaded, its track or clip
//   deleted).
//
// At most one window per file and effect, or per rack slot: opening again raises it. The
// window deletes itself when closed and ends its binding's open gestures first, so an
// interrupted drag still makes one undo step. Main thread only.
class EffectEditorWindow : public QWidget
{
    Q_OBJECT
public:
    EffectEditorWindow(const EditorServices &services, EffectBinding *binding, QObject *item);
    ~EffectEditorWindow() override;

    EffectBinding *binding() const { return m_binding.data(); }
    bool isFileMode() const { return m_fileMode; }
    bool isPreviewing() const { return m_previewing; }
    // The running preview has been seen playing (a rendered one takes a moment to start).
    bool previewSeenPlaying() const { return m_previewing && m_sawPlaying; }

    // File mode: applies the effect to the file's selection (the whole file without one);
    // the job id, 0 when nothing started (the reason is shown through the message hook).
    int apply();
    // File mode: starts or stops this window's preview.
    void setPreviewPlaying(bool on);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    friend QWidget *openEffectWindow(const EditorServices &, services::WaveItem *, const QString &);
    friend QWidget *openRackSlotEditor(const EditorServices &, RackTarget *, quint64);

    void build();
    void buildFileControls(QVBoxLayout *layout);
    void buildRackControls(QVBoxLayout *layout);
    void connectFileMode();
    void updateApplyState();
    void syncControls();
    services::EffectRequest makeRequest() const;
    void showMessage(const QString &text) const;
    void onPreviewTick();
    void onApplyFinished(int operationId, bool ok, const QString &message);
    void rememberApplied();
    void endOpenGestures();
    bool isGenerator() const;
    services::WaveItem *waveItem() const;

    EditorServices m_services;
    QPointer<services::Session> m_session;
    QPointer<EffectBinding> m_binding;
    QPointer<QObject> m_item;
    bool m_fileMode = false;
    core::ParamValues m_applying; // the settings of the running apply
    EffectPresetBar *m_presetBar = nullptr;
    CustomEditor *m_customEditor = nullptr;
    GenericEditor *m_genericEditor = nullptr;
    EffectMeterStrip *m_meterStrip = nullptr;
    QToolButton *m_powerButton = nullptr;
    SliderRow *m_mixRow = nullptr;
    QToolButton *m_previewButton = nullptr;
    QToolButton *m_loopButton = nullptr;
    QToolButton *m_bypassButton = nullptr;
    QPushButton *m_applyButton = nullptr;
    QPushButton *m_closeButton = nullptr;
    QLabel *m_refusalLabel = nullptr;
    OperationBar *m_operationBar = nullptr;
    bool m_previewing = false;
    bool m_sawPlaying = false;
    QTimer *m_previewTimer = nullptr;
};

// Opens (or raises) the file-mode window of an effect on an audio file; null without an
// item or when the catalog lacks the effect.
QWidget *openEffectWindow(const EditorServices &services, services::WaveItem *item, const QString &effectId);
// Opens (or raises) the rack-mode window of one instance. Takes the target over in every
// case (the window's binding owns it, or it is deleted); null for no target, a key the rack
// does not hold, or an effect the catalog lacks.
QWidget *openRackSlotEditor(const EditorServices &services, RackTarget *target, quint64 instanceKey);
// Deletes every open effect window at once.
void closeEffectWindows();
// The values of the last successful apply of the effect from a file-mode window; empty when none.
core::ParamValues lastAppliedParams(const QString &effectId);
// The open window of that object name for that item; null when none.
QWidget *findEffectWindow(const QString &objectName, QObject *item);
QList<QWidget *> effectWindows();

} // namespace cv::ui::panels
