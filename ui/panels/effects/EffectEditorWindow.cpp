/*
 * Runs the windows that edit one effect, in two modes. In file mode the settings live in memory,
 * can be heard through a preview and are applied to a wave item as an operation; in rack mode the
 * controls write to the rack slot through the binding, and a mix row takes the place of the
 * preview buttons. The two open functions reuse a matching window or create one, give it its
 * binding, name and item, and then call build(). A registry of weak pointers lets windows be
 * found, listed and closed together, and a second table keeps the last applied settings of each
 * effect.
 */
#include "ui/panels/effects/EffectEditorWindow.h"

#include "core/EffectCatalog.h"
#include "services/EffectApplier.h"
#include "services/OpenItem.h"
#include "services/PresetStore.h"
#include "services/PreviewEngine.h"
#include "services/Session.h"
#include "services/WaveEditor.h"
#include "services/WaveItem.h"
#include "ui/kit/PropertyBus.h"
#include "ui/kit/SliderRow.h"
#include "ui/kit/UiState.h"
#include "ui/panels/effects/CustomEditor.h"
#include "ui/panels/effects/EditorRegistry.h"
#include "ui/panels/effects/EffectMeterStrip.h"
#include "ui/panels/effects/EffectPresetBar.h"
#include "ui/panels/effects/GenericEditor.h"
#include "ui/panels/effects/MemoryBinding.h"
#include "ui/panels/effects/RackSlotBinding.h"
#include "ui/panels/effects/RackTarget.h"
#include "ui/panels/framework/OperationBar.h"
#include "ui/panels/framework/PanelRegistry.h"
#include "ui/panels/framework/PanelWidgets.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace cv::ui::panels {

namespace {

// The preview is polled ten times a second, so its end shows on the button after up to about 100
// ms.
constexpr int kPreviewWatchMs = 100;

// The pointers are weak because a window deletes itself when it closes; readers still have to test
// each one for null.
QList<QPointer<EffectEditorWindow>> &registry()
{
    static QList<QPointer<EffectEditorWindow>> windows;
    return windows;
}

QHash<QString, core::ParamValues> &lastApplied()
{
    static QHash<QString, core::ParamValues> values;
    return values;
}

// An effect window the user asks for comes up in front with the focus, whether it is new or
// was open already, as the program's other windows do: under a floating panel, or beside a
// main window that kept the keys, its controls would be out of reach.
void raise(QWidget *window)
{
    window->show();
    window->raise();
    window->activateWindow();
}

void addToRegistry(EffectEditorWindow *window)
{
    registry().append(window);
    // The shell deletes the windows that float outside its docks before the services go.
    registerFloatingWindow(window);
}

} // namespace

// The mode is settled here by whether an item is given. A rack slot editor passes null even if its
// rack belongs to an item, and records that item in bus::editedItem instead.
EffectEditorWindow::EffectEditorWindow(const EditorServices &services, EffectBinding *binding, QObject *item)
    : QWidget(services.window, Qt::Tool), m_services(services), m_session(services.session), m_binding(binding),
      m_item(item), m_fileMode(item != nullptr)
{
    setAttribute(Qt::WA_DeleteOnClose);
}

// Repeats the clean-up of closeEvent(), because a window that is deleted outright, as
// closeEffectWindows() does, gets no close event.
EffectEditorWindow::~EffectEditorWindow()
{
    if (m_previewing && m_session)
        m_session->effectApplier()->stopPreview();
    // The binding is a child of the window and is deleted after this body, so its gestures can
    // still be closed here.
    endOpenGestures();
    registry().removeAll(QPointer<EffectEditorWindow>());
    registry().removeAll(this);
}

services::WaveItem *EffectEditorWindow::waveItem() const
{
    return qobject_cast<services::WaveItem *>(m_item.data());
}

bool EffectEditorWindow::isGenerator() const
{
    const core::EffectDescriptor *descriptor = m_binding ? m_binding->descriptor() : nullptr;
    return descriptor && descriptor->category == core::CategoryGenerate;
}

// Called once by the open functions, after the binding has its parent and the window its name,
// item and title. The custom editor comes before the generic rows because it decides which
// parameters those leave out.
void EffectEditorWindow::build()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(6);

    auto *top = new QHBoxLayout();
    top->setSpacing(6);
    m_powerButton = makeToggleButton(QStringLiteral("fx-power"), tr("On"), tr("Effect on / off (bypass)"),
                                     QStringLiteral("effectPower"), this);
    top->addWidget(m_powerButton);
    m_presetBar = new EffectPresetBar(m_binding, m_session ? m_session->presetStore() : nullptr, this, this);
    top->addWidget(m_presetBar, 1);
    layout->addLayout(top);

    QStringList covered;
    m_customEditor = createCustomEditor(m_binding, m_services, this);
    if (m_customEditor) {
        m_customEditor->setObjectName(QStringLiteral("customEditor"));
        covered = m_customEditor->coveredParameters();
        layout->addWidget(m_customEditor, 3);
    }

    const core::EffectDescriptor *descriptor = m_binding ? m_binding->descriptor() : nullptr;
    // An editor that draws its own meters says so through this property; the strip would show the
    // same readouts a second time.
    const bool editorShowsMeters = m_customEditor && bus::showsMeters.value(m_customEditor, false);
    if (descriptor && !descriptor->readouts.isEmpty() && !editorShowsMeters) {
        m_meterStrip = new EffectMeterStrip(m_binding, this);
        layout->addWidget(m_meterStrip, 0);
    }

    m_genericEditor = new GenericEditor(m_binding, covered, this);
    // False both for an effect without parameters and for one whose custom editor covers them all;
    // only the first gets the hint.
    const bool hasRows = !m_genericEditor->shownParameters().isEmpty();
    if (!hasRows && descriptor && descriptor->parameters.isEmpty()) {
        m_genericEditor->layout()->addWidget(
            makeHintLabel(tr("This effect has no settings."), QStringLiteral("effectNoSettings"), m_genericEditor));
    }
    QScrollArea *controls = makeScrollArea(m_genericEditor, QStringLiteral("effectControls"));
    controls->setMinimumHeight(hasRows ? 72 : 0);
    // Lower than its rows, the window scrolls them under a bar that takes its width from
    // them: the rows keep their own width beside it, or they scroll sideways as well.
    if (hasRows)
        controls->setMinimumWidth(m_genericEditor->minimumSizeHint().width() + controls->verticalScrollBar()->sizeHint().width()
                                  + 2 * controls->frameWidth());
    // Without rows the area stays visible only when there is no custom editor, so that the window
    // is not empty and the hint can be read. Beside a custom editor it would be blank space.
    controls->setVisible(hasRows || !m_customEditor);
    layout->addWidget(controls, 2);

    if (m_fileMode)
        buildFileControls(layout);
    else
        buildRackControls(layout);

    connect(m_presetBar, &EffectPresetBar::messageChanged, this, &EffectEditorWindow::showMessage);
    if (m_binding)
        connect(m_binding, &EffectBinding::stateChanged, this, &EffectEditorWindow::syncControls);
    // Has to follow buildFileControls(), which creates the buttons, the timer and the operation
    // bar connected here.
    if (m_fileMode)
        connectFileMode();
    syncControls();
    if (m_fileMode)
        updateApplyState();

    // As large as the editor asks, up to the screen: a plot held to a fixed cap hides its
    // controls on a large screen and still overflows a small one.
    placeFloatingWindow(this, QSize(380, 200));
}

void EffectEditorWindow::buildFileControls(QVBoxLayout *layout)
{
    m_refusalLabel = makeHintLabel(QString(), QStringLiteral("effectRefusal"), this);
    m_refusalLabel->hide();
    layout->addWidget(m_refusalLabel);
    m_operationBar = new OperationBar(this);
    m_operationBar->setSession(m_session);
    layout->addWidget(m_operationBar);

    auto *row = new QHBoxLayout();
    row->setSpacing(6);
    m_previewButton = makeToggleButton(QStringLiteral("play"), tr("Preview"), tr("Preview Play / Stop"),
                                       QStringLiteral("effectPreviewPlay"), this);
    m_loopButton = makeToggleButton(QStringLiteral("loop"), tr("Loop"), tr("Loop the preview"),
                                    QStringLiteral("effectPreviewLoop"), this);
    m_loopButton->setChecked(true);
    m_bypassButton = makeToggleButton(QStringLiteral("fx-bypass"), tr("Bypass"), tr("Hear the unprocessed audio"),
                                      QStringLiteral("effectPreviewBypass"), this);
    m_applyButton = makePushButton(tr("Apply"), QStringLiteral("effectApply"), this);
    m_applyButton->setDefault(true);
    m_closeButton = makePushButton(tr("Close"), QStringLiteral("effectClose"), this);
    row->addWidget(m_previewButton);
    row->addWidget(m_loopButton);
    row->addWidget(m_bypassButton);
    row->addStretch(1);
    row->addWidget(m_applyButton);
    row->addWidget(m_closeButton);
    layout->addLayout(row);

    m_previewTimer = new QTimer(this);
    m_previewTimer->setInterval(kPreviewWatchMs);
}

// The row works in percent and the binding in 0 to 1: 35 on the row is written as 0.35. Start and
// end of editing bracket the writes in a gesture, so that a drag becomes one undo step where the
// rack can undo.
void EffectEditorWindow::buildRackControls(QVBoxLayout *layout)
{
    m_mixRow = new SliderRow(tr("Mix"), this);
    m_mixRow->setObjectName(QStringLiteral("effectMix"));
    m_mixRow->setRange(0.0, 100.0);
    m_mixRow->setDecimals(0);
    m_mixRow->setStep(1.0);
    m_mixRow->setSuffix(QStringLiteral("%"));
    m_mixRow->setDefaultValue(100.0);
    m_mixRow->setToolTip(tr("Dry / wet mix of this effect"));
    layout->addWidget(m_mixRow, 0);

    connect(m_mixRow, &SliderRow::editingStarted, this, [this] {
        if (m_binding)
            m_binding->beginGesture(tr("Effect Mix"));
    });
    connect(m_mixRow, &SliderRow::valueChanged, this, [this](double v) {
        if (m_binding)
            m_binding->setMix(v / 100.0);
    });
    connect(m_mixRow, &SliderRow::editingFinished, this, [this] {
        if (m_binding)
            m_binding->endGesture();
    });
    // Uses clicked, which setChecked() does not emit, so updates from syncControls() are not
    // written back as edits. Checked means on, the opposite of bypassed.
    connect(m_powerButton, &QToolButton::clicked, this, [this](bool checked) {
        if (m_binding)
            m_binding->setBypassed(!checked);
    });
    // Closing also deletes the window, since it has WA_DeleteOnClose set.
    if (m_binding)
        connect(m_binding, &EffectBinding::gone, this, &QWidget::close);
}

void EffectEditorWindow::connectFileMode()
{
    // Does nothing while no preview runs. The choice then stays in the Bypass button, and
    // setPreviewPlaying() passes it on when the next preview starts.
    const auto previewBypass = [this](bool bypassed) {
        if (m_previewing && m_session)
            m_session->effectApplier()->setPreviewBypassed(bypassed);
    };
    // In file mode the power button is the inverse of the preview's Bypass: the effect's
    // own state is never bypassed.
    connect(m_powerButton, &QToolButton::clicked, this, [this, previewBypass](bool checked) {
        m_bypassButton->setChecked(!checked);
        previewBypass(!checked);
    });
    connect(m_bypassButton, &QToolButton::clicked, this, [this, previewBypass](bool checked) {
        m_powerButton->setChecked(!checked);
        previewBypass(checked);
    });
    connect(m_previewButton, &QToolButton::clicked, this, &EffectEditorWindow::setPreviewPlaying);
    connect(m_loopButton, &QToolButton::clicked, this, [this](bool checked) {
        if (m_previewing && m_session)
            m_session->effectApplier()->setPreviewLoop(checked);
    });
    connect(m_applyButton, &QPushButton::clicked, this, &EffectEditorWindow::apply);
    connect(m_closeButton, &QPushButton::clicked, this, &QWidget::close);
    connect(m_previewTimer, &QTimer::timeout, this, &EffectEditorWindow::onPreviewTick);
    if (m_binding) {
        // A changed value goes to the running preview at once, and it can also change whether the
        // effect may be applied.
        connect(m_binding, &EffectBinding::valuesChanged, this, [this] {
            if (m_previewing && m_session)
                m_session->effectApplier()->updatePreview(makeRequest());
            updateApplyState();
        });
    }
    if (m_session) {
        connect(m_session->effectApplier(), &services::EffectApplier::previewChanged, this, [this](bool on) {
            // Handles only a preview that ended without this window asking. setPreviewPlaying()
            // clears m_previewing before it stops the applier, so its own stop returns here.
            if (on || !m_previewing)
                return;
            m_previewing = false;
            m_previewTimer->stop();
            m_previewButton->setChecked(false);
        });
        connect(m_session, &services::Session::itemAboutToClose, this, [this](services::OpenItem *item) {
            if (item == m_item)
                close();
        });
    }
    // Whether Apply is possible depends on the item as well as on the settings, so it is worked
    // out again when the item becomes busy or free and when its selection changes.
    if (services::WaveItem *item = waveItem()) {
        connect(item, &services::OpenItem::busyChanged, this, &EffectEditorWindow::updateApplyState);
        if (item->selection())
            connect(item->selection(), &model::WaveSelection::changed, this, &EffectEditorWindow::updateApplyState);
    }
    connect(m_operationBar, &OperationBar::finished, this,
            [this](int operationId, const services::OpResult &result) {
                onApplyFinished(operationId, result.ok, result.message);
            });
}

// Brings the controls in line with the binding, at the end of build() and on each stateChanged. In
// file mode there is no bypass or mix to read: the power button is simply on unless the preview's
// Bypass is checked.
void EffectEditorWindow::syncControls()
{
    if (!m_binding)
        return;
    if (m_fileMode) {
        if (!m_bypassButton->isChecked()) {
            const QSignalBlocker block(m_powerButton);
            m_powerButton->setChecked(true);
        }
        return;
    }
    {
        const QSignalBlocker block(m_powerButton);
        m_powerButton->setChecked(!m_binding->isBypassed());
    }
    // Left alone while the row has an editor, so that a state change arriving then does not
    // overwrite it.
    if (!m_mixRow->editor())
        m_mixRow->setValue(m_binding->mix() * 100.0);
}

// Built afresh from the current state on each call, so that preview, refusal test and apply work
// from the settings shown at that moment. Without a descriptor the request is empty.
services::EffectRequest EffectEditorWindow::makeRequest() const
{
    const core::EffectDescriptor *descriptor = m_binding ? m_binding->descriptor() : nullptr;
    if (!descriptor)
        return {};
    return services::EffectRequest::forEffect(descriptor->id, m_binding->state(), services::TailCut);
}

void EffectEditorWindow::showMessage(const QString &text) const
{
    if (!text.isEmpty() && m_services.showMessage)
        m_services.showMessage(text);
}

// An empty reason means there is nothing to explain, not that Apply is possible: the button also
// needs an open item that is not busy and no operation running in the bar.
void EffectEditorWindow::updateApplyState()
{
    // In rack mode there is no Apply button and nothing to update.
    if (!m_applyButton)
        return;
    services::WaveItem *item = waveItem();
    const bool busy = item && item->isBusy();
    QString reason;
    if (item && m_session) {
        if (busy) {
            // When the item is busy with this window's own operation, the bar already shows it, so
            // no refusal text appears; the button is still disabled below.
            if (m_operationBar->operationId() == 0)
                reason = services::busyText(*item);
        } else if (!isGenerator()) {
            reason = m_session->effectApplier()->applyRefusal(item, makeRequest());
        }
    } else {
        reason = tr("The file is no longer open.");
    }
    m_applyButton->setEnabled(reason.isEmpty() && m_operationBar->operationId() == 0 && item && !busy);
    m_applyButton->setToolTip(reason);
    m_refusalLabel->setText(reason);
    m_refusalLabel->setVisible(!reason.isEmpty());

    // Needs both an open item and a preview engine; the tooltip names the audio device in either
    // case.
    const bool canPreview = item && m_session && m_session->engineLinks().preview;
    m_previewButton->setEnabled(canPreview);
    m_previewButton->setToolTip(canPreview ? tr("Preview Play / Stop") : tr("Preview needs an audio device"));
}

// Returns the id of the started operation, or 0 when none was started. A refusal by the services
// shows the session's last message and leaves the window open.
int EffectEditorWindow::apply()
{
    services::WaveItem *item = waveItem();
    if (!m_fileMode || !m_session || !item || !m_binding || item->isBusy())
        return 0;
    const core::EffectDescriptor *descriptor = m_binding->descriptor();
    if (!descriptor)
        return 0;
    // The preview plays the same item that is about to be changed, so it is stopped before the
    // operation starts.
    setPreviewPlaying(false);
    // The settings as they go into the job: controls moved while it runs are not what was applied.
    m_applying = m_binding->state();
    const int id = isGenerator() ? m_session->waveEditor()->generate(item, descriptor->id, m_applying)
                                 : m_session->effectApplier()->apply(item, makeRequest());
    if (id == 0) {
        showMessage(m_session->lastResult().message);
        return 0;
    }
    m_operationBar->start(id, tr("Applying %1").arg(descriptor->name));
    // The operation may have succeeded already by the time the bar is started. It is then
    // completed here, with the bar set back to no operation, instead of waiting for its finished
    // signal; otherwise onApplyFinished() does this later.
    if (m_session->resultOf(id).ok) {
        m_operationBar->start(0, QString());
        rememberApplied();
        close();
    } else {
        updateApplyState();
    }
    return id;
}

void EffectEditorWindow::rememberApplied()
{
    // Apply Last Effect repeats the settings of a run that changed the file: controls moved
    // and left, or a failed run, leave the settings it repeats as they were.
    const core::EffectDescriptor *descriptor = m_binding ? m_binding->descriptor() : nullptr;
    if (!descriptor)
        return;
    // Stores the copy taken when the operation started. The shared property below carries only the
    // effect's id; whoever repeats the effect fetches the values with lastAppliedParams().
    lastApplied().insert(descriptor->id, m_applying);
    if (m_services.uiState)
        setPropertyIfChanged(m_services.uiState, bus::lastEffect.name, descriptor->id);
}

// After a failure the window stays open with its settings, and Apply is worked out again so that
// the user can try once more.
void EffectEditorWindow::onApplyFinished(int, bool ok, const QString &message)
{
    showMessage(message);
    if (ok) {
        rememberApplied();
        close();
    } else {
        updateApplyState();
    }
}

// Starts or stops the preview and keeps button, timer and m_previewing in step. It is called by
// the button as well as by apply(), closeEvent() and the timer, so a call that asks for the
// present state is normal and changes nothing.
void EffectEditorWindow::setPreviewPlaying(bool on)
{
    services::WaveItem *item = waveItem();
    if (!m_fileMode || !m_session || !item || on == m_previewing) {
        // A click has already flipped the checkable button by itself; when the request is not
        // carried out, it must be put back to the real state.
        if (m_previewButton)
            m_previewButton->setChecked(m_previewing);
        return;
    }
    services::EffectApplier *applier = m_session->effectApplier();
    if (!on) {
        // Cleared before stopPreview(), so that the previewChanged handler finds nothing left to
        // do.
        m_previewing = false;
        m_previewTimer->stop();
        applier->stopPreview();
        m_previewButton->setChecked(false);
        return;
    }
    const services::OpResult result = applier->preview(item, makeRequest(), m_loopButton->isChecked());
    if (!result.ok) {
        showMessage(result.message);
        m_previewButton->setChecked(false);
        return;
    }
    m_previewing = true;
    // Forgets the previous run; otherwise the first tick, before any sound, would be taken for the
    // end of playback.
    m_sawPlaying = false;
    m_previewTimer->start();
    if (m_bypassButton->isChecked())
        applier->setPreviewBypassed(true);
    m_previewButton->setChecked(true);
}

// Finds the end of a preview by polling. If rendering takes 350 ms, the ticks at 100, 200 and 300
// ms see no playback and wait, the one at 400 ms sets m_sawPlaying, and the first tick after
// playback stops ends the preview. If the applier is no longer previewing or there is no engine,
// it ends without waiting.
void EffectEditorWindow::onPreviewTick()
{
    services::PreviewEngine *engine = m_session ? m_session->engineLinks().preview : nullptr;
    if (engine && m_session->effectApplier()->isPreviewing()) {
        if (engine->isPlaying()) {
            m_sawPlaying = true;
            return;
        }
        // Not started yet (a rendered preview is still being made).
        if (!m_sawPlaying)
            return;
    }
    if (m_fileMode && m_session && m_item)
        setPreviewPlaying(false);
}

// Closes what an interrupted drag or other edit left open, which would otherwise hold the
// instance's undo step open. Each turn lowers the depth by one even on an instance that is gone,
// so the loop ends.
void EffectEditorWindow::endOpenGestures()
{
    while (m_binding && m_binding->gestureDepth() >= 1)
        m_binding->endGesture();
}

void EffectEditorWindow::closeEvent(QCloseEvent *event)
{
    if (m_fileMode && m_session && m_item && m_previewing)
        setPreviewPlaying(false);
    endOpenGestures();
    QWidget::closeEvent(event);
}

// Keeps one window for each pair of effect and item: asking again brings the open one forward with
// its settings. Null without an item or for an effect the catalog lacks.
QWidget *openEffectWindow(const EditorServices &services, services::WaveItem *item, const QString &effectId)
{
    const core::EffectDescriptor *descriptor = core::EffectCatalog::instance().find(effectId);
    if (!item || !descriptor)
        return nullptr;
    const QString name = QStringLiteral("effectDialog.") + effectId;
    if (QWidget *open = findEffectWindow(name, item)) {
        raise(open);
        return open;
    }
    // Made without a parent because the window's constructor needs the binding first; setParent()
    // then ties its life to the window.
    auto *binding = new MemoryBinding(effectId, nullptr);
    binding->setFormat(item->document()->sampleRate(), item->document()->channelCount());
    auto *window = new EffectEditorWindow(services, binding, item);
    binding->setParent(window);
    window->setObjectName(name);
    bus::editedItem.set(window, item);
    window->setWindowTitle(EffectEditorWindow::tr("Effect - %1").arg(descriptor->name));
    window->build();
    addToRegistry(window);
    raise(window);
    return window;
}

// Takes over the target: it is deleted here when a window is already open or the slot's effect is
// not found, and otherwise handed to the binding. The caller must not use it afterwards.
QWidget *openRackSlotEditor(const EditorServices &services, RackTarget *target, quint64 instanceKey)
{
    if (!target)
        return nullptr;
    const QString name = QStringLiteral("effectEditor.%1.%2").arg(rackScope(target)).arg(instanceKey);
    // The target is still needed for this comparison, so it is deleted only inside the branch.
    if (QWidget *open = findEffectWindow(name, target->item())) {
        delete target;
        raise(open);
        return open;
    }
    const core::EffectDescriptor *descriptor = nullptr;
    for (const model::EffectInstance &instance : target->rack().effects) {
        if (instance.id == instanceKey)
            descriptor = core::EffectCatalog::instance().find(instance.effect);
    }
    if (!descriptor) {
        delete target;
        return nullptr;
    }
    // Read before the target is handed to the binding; from there on this function no longer
    // touches it.
    const QString owner = target->displayName();
    QObject *item = target->item();
    auto *binding = new RackSlotBinding(target, instanceKey, nullptr);
    auto *window = new EffectEditorWindow(services, binding, nullptr);
    binding->setParent(window);
    window->setObjectName(name);
    bus::editedItem.set(window, item);
    window->setWindowTitle(owner.isEmpty() ? descriptor->name
                                           : EffectEditorWindow::tr("%1 - %2").arg(descriptor->name, owner));
    window->build();
    addToRegistry(window);
    raise(window);
    return window;
}

void closeEffectWindows()
{
    // The list is moved out first because each window's destructor removes entries from the
    // registry, which would change the list under the loop. A window that has gone in the meantime
    // leaves a null pointer, and deleting null does nothing.
    const QList<QPointer<EffectEditorWindow>> windows = std::exchange(registry(), {});
    for (const QPointer<EffectEditorWindow> &window : windows)
        delete window.data();
}

// Gives empty values for an effect that has not been applied successfully since the program
// started.
core::ParamValues lastAppliedParams(const QString &effectId)
{
    return lastApplied().value(effectId);
}

// Name and item must both match: the same effect open on two files has the same object name, and
// the item tells the windows apart.
QWidget *findEffectWindow(const QString &objectName, QObject *item)
{
    for (const QPointer<EffectEditorWindow> &window : std::as_const(registry())) {
        if (window && window->objectName() == objectName && bus::editedItem.value(window, nullptr) == item)
            return window;
    }
    return nullptr;
}

// Returns plain pointers to the windows alive now; they are not cleared when a window closes, so
// the list is for use at once.
QList<QWidget *> effectWindows()
{
    QList<QWidget *> windows;
    for (const QPointer<EffectEditorWindow> &window : std::as_const(registry())) {
        if (window)
            windows.append(window);
    }
    return windows;
}

} // namespace cv::ui::panels
