/*
 * Lays out the Effects Rack panel, binds it to the rack that fits the active item, and previews or
 * applies that rack on a wave file. rebindTarget chooses the target: the file's own rack for a
 * wave item, or a clip or track rack picked by m_scope and the selection in a session. Edits in
 * the controls go to m_target; its rackChanged signal comes back through onRackChanged to
 * refreshStatus, which sets the controls from the rack. Whenever the scope or selection changes,
 * the target must be rebound before the status is refreshed. Jobs run in the operation bar and end
 * in onOperationFinished.
 */
#include "ui/panels/effects/EffectsRackPanel.h"

#include "model/Session.h"
#include "model/SessionSelection.h"
#include "model/WaveDocument.h"
#include "model/WaveSelection.h"
#include "services/EffectApplier.h"
#include "services/PresetStore.h"
#include "services/Session.h"
#include "services/SessionItem.h"
#include "services/WaveItem.h"
#include "ui/kit/ComboWidth.h"
#include "ui/kit/PropertyBus.h"
#include "ui/kit/SegmentedControl.h"
#include "ui/kit/SliderRow.h"
#include "ui/kit/UiState.h"
#include "ui/panels/effects/EffectEditorWindow.h"
#include "ui/panels/effects/EssentialPanel.h"
#include "ui/panels/effects/RackSlotsView.h"
#include "ui/panels/effects/RackTarget.h"
#include "ui/panels/framework/OperationBar.h"
#include "ui/panels/framework/PanelDialogs.h"
#include "ui/panels/framework/PanelRegistry.h"
#include "ui/panels/framework/PanelWidgets.h"

#include <QAction>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace cv::ui::panels {

namespace {

// A static inside a function is created at first use, so it does not depend on the initialization
// order of other files. The list does not own the panels; they enter and leave it in their
// constructor and destructor.
QList<EffectsRackPanel *> &livePanels()
{
    static QList<EffectsRackPanel *> panels;
    return panels;
}

} // namespace

// Lets code outside the panel, such as sessionRackTarget, find the rack now on screen.
const QList<EffectsRackPanel *> &rackPanels()
{
    return livePanels();
}

// The registration is dereferenced directly, so the id "effectsRack" must stay in the panel
// registry. The widgets are built before the commands that act on them.
EffectsRackPanel::EffectsRackPanel(QObject *parent)
    : PanelBase(*findPanelRegistration(QStringLiteral("effectsRack")), parent)
{
    livePanels().append(this);
    buildContent();
    buildEffectActions();
}

EffectsRackPanel::~EffectsRackPanel()
{
    // Leaves the list first, so that nothing called during the teardown can find this panel
    // through rackPanels().
    livePanels().removeAll(this);
    // Talks to the applier directly, because stopPreview() would also touch the Preview button.
    if (m_previewing && m_services.session)
        m_services.session->effectApplier()->stopPreview();
    closeEffectWindows();
    delete m_popup.data();
    // The target is a child of the panel as well, but deleting it here ends it while the panel's
    // members still exist.
    delete m_target.data();
}

// Gives both gain rows the same range, -40 to +40 dB in steps of 0.5 with 0 as default. The label
// width equals that of the Mix row, so the three sliders line up.
SliderRow *EffectsRackPanel::makeGainRow(const QString &label, const QString &objectName, const QString &toolTip,
                                         QWidget *parent)
{
    auto *row = new SliderRow(label, parent);
    row->setObjectName(objectName);
    row->setToolTip(toolTip);
    row->setRange(-40.0, 40.0);
    row->setDecimals(1);
    row->setStep(0.5);
    row->setSuffix(tr(" dB"));
    row->setShowPlus(true);
    row->setDefaultValue(0.0);
    row->setLabelWidth(52);
    return row;
}

// Creates all widgets first and connects them at the end, so the starting values set on the way do
// not reach the handlers.
void EffectsRackPanel::buildContent()
{
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(4);

    auto *top = new QHBoxLayout;
    top->setSpacing(4);
    m_power = makeToggleButton(QStringLiteral("fx-power"), tr("On"), tr("Rack power: all effects on / off"),
                               QStringLiteral("rackPower"), content);
    m_targetLabel = new QLabel(content);
    m_targetLabel->setObjectName(QStringLiteral("rackTarget"));
    m_targetLabel->setMinimumWidth(40);
    // With the Ignored policy a long clip or file name does not widen the panel. refreshStatus
    // puts the full name into the tool tip.
    m_targetLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_presets = makeToolButton(QStringLiteral("effect-preset"), tr("Presets"), tr("Rack presets"),
                               QStringLiteral("rackPresets"), content);
    top->addWidget(m_power);
    top->addWidget(m_targetLabel, 1);
    top->addWidget(m_presets);
    layout->addLayout(top);

    m_tabs = new SegmentedControl(content);
    m_tabs->setObjectName(QStringLiteral("rackTabs"));
    m_tabs->addSegment(tr("Clip Effects"));
    m_tabs->addSegment(tr("Track Effects"));
    // Segment 0 is clips and 1 is tracks. m_scope uses the same numbers, so it can be passed to
    // the tabs unchanged.
    m_tabs->setCurrentIndex(1);
    layout->addWidget(m_tabs);

    m_slots = new RackSlotsView(content);
    layout->addWidget(m_slots);

    m_inputGain = makeGainRow(tr("Input"), QStringLiteral("rackInputGain"), tr("Gain before the first effect"), content);
    m_outputGain = makeGainRow(tr("Output"), QStringLiteral("rackOutputGain"), tr("Gain after the last effect"), content);
    layout->addWidget(m_inputGain);
    layout->addWidget(m_outputGain);

    m_mix = new SliderRow(tr("Mix"), content);
    m_mix->setObjectName(QStringLiteral("rackMix"));
    m_mix->setToolTip(tr("Dry / wet mix of the selected effect"));
    m_mix->setRange(0.0, 100.0);
    m_mix->setDecimals(0);
    m_mix->setStep(1.0);
    m_mix->setSuffix(QStringLiteral("%"));
    m_mix->setDefaultValue(100.0);
    m_mix->setValue(100.0);
    m_mix->setLabelWidth(52);
    layout->addWidget(m_mix);

    // Everything that only a wave file needs sits in one widget, which refreshStatus shows or
    // hides as a whole.
    m_applyArea = new QWidget(content);
    auto *applyLayout = new QVBoxLayout(m_applyArea);
    applyLayout->setContentsMargins(0, 2, 0, 0);
    applyLayout->setSpacing(4);
    auto *applyRow = new QHBoxLayout;
    applyRow->setSpacing(4);
    m_preview = makeToggleButton(QStringLiteral("play"), tr("Preview"), tr("Preview the selection through the rack"),
                                 QStringLiteral("rackPreview"), m_applyArea);
    m_process = new QComboBox(m_applyArea);
    m_process->setObjectName(QStringLiteral("rackProcess"));
    m_process->addItems({tr("Selection Only"), tr("Entire File")});
    m_process->setToolTip(tr("What Apply processes"));
    m_process->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_process->setMinimumContentsLength(8);
    // Eight letters cut "Selection Only" in a narrow column: the box takes its longest choice.
    keepComboItemsWhole(m_process);
    m_apply = makePushButton(tr("Apply"), QStringLiteral("rackApply"), m_applyArea);
    applyRow->addWidget(m_preview);
    applyRow->addWidget(m_process, 1);
    applyRow->addWidget(m_apply);
    applyLayout->addLayout(applyRow);
    m_operationBar = new OperationBar(m_applyArea);
    applyLayout->addWidget(m_operationBar);
    layout->addWidget(m_applyArea);

    m_status = makeHintLabel(QString(), QStringLiteral("rackStatus"), content);
    m_status->hide();
    layout->addWidget(m_status);
    m_hint = makeHintLabel(QString(), QStringLiteral("rackHint"), content);
    layout->addWidget(m_hint);
    layout->addStretch(1);

    setContentWidget(content);
    wrapContentInScrollArea();

    // clicked comes from the user only, not from setChecked, so code can set this button and the
    // Preview button without starting their actions.
    connect(m_power, &QToolButton::clicked, this, [this](bool checked) { setRackPower(checked); });
    connect(m_presets, &QToolButton::clicked, this,
            [this] { execMenu(buildPresetsMenu(), m_presets->mapToGlobal(m_presets->rect().bottomLeft())); });
    connect(m_tabs, &SegmentedControl::currentChanged, this, [this](int index) { setScope(index == 0 ? 0 : 1); });
    connect(m_slots, &RackSlotsView::powerClicked, this, [this](int i) { toggleBypass(i); });
    connect(m_slots, &RackSlotsView::menuRequested, this,
            [this](int i, const QPoint &pos) { execMenu(buildSlotMenu(i), pos); });
    connect(m_slots, &RackSlotsView::activated, this, [this](int i) { openSlotEditor(i); });
    connect(m_slots, &RackSlotsView::moveRequested, this, [this](int from, int to) { moveEffect(from, to); });
    connect(m_slots, &RackSlotsView::selectionChanged, this, [this] { refreshStatus(); });
    connectGainRow(m_inputGain, true);
    connectGainRow(m_outputGain, false);
    // The gesture lasts from the first movement to the release, so the many values of one drag
    // belong together.
    connect(m_mix, &SliderRow::editingStarted, this, [this] {
        if (liveTarget())
            m_target->beginGesture(tr("Effect Mix"));
    });
    connect(m_mix, &SliderRow::valueChanged, this, [this](double v) {
        const int index = m_slots->currentIndex();
        // The index and the rack both come from the view, so they belong to the same list. An
        // effect id of 0 names no effect and is skipped.
        const model::EffectRack &rack = m_slots->rack();
        if (!liveTarget() || index < 0 || index >= rack.effects.size() || rack.effects.at(index).id == 0)
            return;
        // The slider counts in percent and the rack in fractions: 35 is stored as 0.35, and
        // refreshStatus multiplies by 100 on the way back.
        m_target->setMix(rack.effects.at(index).id, v / 100.0);
    });
    connect(m_mix, &SliderRow::editingFinished, this, [this] {
        if (liveTarget())
            m_target->endGesture();
    });
    connect(m_apply, &QPushButton::clicked, this, [this] { applyRack(); });
    connect(m_preview, &QToolButton::clicked, this, [this](bool checked) { setPreview(checked); });
    connect(m_operationBar, &OperationBar::finished, this,
            [this](int id, const services::OpResult &result) { onOperationFinished(id, result); });
}

// Wires one gain slider; the flag selects the gesture's name and the field that is written.
void EffectsRackPanel::connectGainRow(SliderRow *row, bool input)
{
    connect(row, &SliderRow::editingStarted, this, [this, input] {
        if (liveTarget())
            m_target->beginGesture(input ? tr("Rack Input Gain") : tr("Rack Output Gain"));
    });
    connect(row, &SliderRow::valueChanged, this, [this, input](double v) {
        if (!liveTarget())
            return;
        // The rack is read anew for each value and written back with one field changed, so the
        // other gain and the bypass state are kept.
        model::EffectRack rack = m_target->rack();
        (input ? rack.inputGainDb : rack.outputGainDb) = v;
        m_target->setRackOptions(rack);
    });
    connect(row, &SliderRow::editingFinished, this, [this] {
        if (liveTarget())
            m_target->endGesture();
    });
}

// Tells only that the target object exists. Whether its rack is still there is a separate
// question, answered by isValid().
bool EffectsRackPanel::liveTarget() const
{
    return !m_target.isNull();
}

// Connects the panel to its services. The scope has to follow the selection before rebindTarget,
// which reads m_scope.
void EffectsRackPanel::connectServices()
{
    m_operationBar->setSession(m_services.session);
    if (m_services.session) {
        m_itemConnections.append(connect(m_services.session->effectApplier(), &services::EffectApplier::previewChanged,
                                         this, [this](bool on) {
                                             // The applier ended the preview by itself, so only
                                             // the flag and the button are put right; there is
                                             // nothing left to stop.
                                             if (!on && m_previewing) {
                                                 m_previewing = false;
                                                 m_preview->setChecked(false);
                                             }
                                         }));
        m_itemConnections.append(connect(m_services.session->presetStore(), &services::PresetStore::rackPresetsChanged,
                                         this, [this] { refreshStatus(); }));
    }
    stopPreview();
    if (sessionItem())
        followClipSelection();
    rebindTarget();
    // A request may have been stored in uiState before the panel was listening, so it is looked
    // for once here.
    handleEditorRequest();
}

// The order matters: the status is read from the target that rebindTarget has just chosen.
void EffectsRackPanel::refresh()
{
    rebindTarget();
    refreshStatus();
    updateLastEffectActions();
}

// A wave item's target depends on the item alone, so a change inside the document needs no
// rebinding.
void EffectsRackPanel::documentChanged(const model::WaveChange &)
{
    refreshStatus();
}

// A change to the session can remove the clip or track that is shown, so the target is checked
// again; rebindTarget keeps it when it still fits.
void EffectsRackPanel::sessionChanged(const model::SessionChange &)
{
    rebindTarget();
    refreshStatus();
}

void EffectsRackPanel::selectionChanged()
{
    if (sessionItem())
        followClipSelection();
    refresh();
}

// The panel answers two keys itself and leaves the others to the base class.
void EffectsRackPanel::onUiStateChanged(const QByteArray &key)
{
    if (bus::openEffectEditor.is(key))
        handleEditorRequest();
    else if (bus::lastEffect.is(key))
        updateLastEffectActions();
    else
        PanelBase::onUiStateChanged(key);
}

// Selected clips lead to the clip tab, no selected clips to the track tab. A tab chosen by hand
// therefore lasts until the next selection change. The target is not rebound here; the callers do
// that next.
void EffectsRackPanel::followClipSelection()
{
    const model::SessionSelection *selection = sessionSelection();
    const int scope = selection && !selection->clips().isEmpty() ? 0 : 1;
    if (scope == m_scope)
        return;
    // Set before the tabs: if they report the change, setScope finds the same scope and returns
    // without a second rebinding.
    m_scope = scope;
    m_tabs->setCurrentIndex(scope);
}

// Answers a click on the tabs. Unlike followClipSelection it rebinds the target itself, as no
// caller does so afterwards.
void EffectsRackPanel::setScope(int scope)
{
    if (scope == m_scope)
        return;
    m_scope = scope;
    m_tabs->setCurrentIndex(scope);
    rebindTarget();
    refreshStatus();
}

// Finds the rack for the active item, scope and selection and replaces m_target only if it is a
// different one. Keeping a fitting target matters, because a replacement stops the preview and
// drops the slot selection. With no item, or no clip or track to show, the target becomes null.
void EffectsRackPanel::rebindTarget()
{
    RackTarget *next = m_target.data();
    if (services::WaveItem *wave = waveItem()) {
        if (!m_target || m_target->kind() != RackKind::Document || m_target->item() != wave)
            next = makeWaveRackTarget(wave, this);
    } else if (services::SessionItem *item = sessionItem()) {
        model::RackRef ref;
        const model::SessionSelection *selection = item->selection();
        const auto data = item->session()->data();
        if (m_scope == 1) {
            core::Id track = selection->activeTrack();
            // The active track goes before the selected ones, the same rule as in
            // sessionRackTarget, and 0 means none. A track absent from the session data leaves the
            // reference empty.
            if (track == 0 && !selection->tracks().isEmpty())
                track = selection->tracks().first();
            if (track != 0 && data->track(track))
                ref.track = track;
        } else if (!selection->clips().isEmpty()) {
            ref.clip = selection->clips().first();
            if (const model::Clip *clip = data->clip(ref.clip))
                ref.track = clip->track;
        }
        // In clip scope the clip id decides and in track scope the track id. For clip 7 on track 3
        // the old target is kept only if it is a clip target with owner 7; the track is not
        // compared.
        const bool keep = (ref.clip != 0 || ref.track != 0) && m_target && m_target->isValid()
                          && m_target->item() == item
                          && m_target->kind() == (ref.clip != 0 ? RackKind::Clip : RackKind::Track)
                          && m_target->ownerId() == (ref.clip != 0 ? ref.clip : ref.track);
        if (!keep)
            next = (ref.clip != 0 || ref.track != 0) ? makeSessionRackTarget(item, ref, this) : nullptr;
    } else {
        next = nullptr;
    }
    if (next == m_target.data())
        return;
    // The preview plays the old rack and has to end before that rack's target is deleted.
    stopPreview();
    delete m_target.data();
    m_target = next;
    // The selected slot belonged to the old rack. m_target is already the new one, so a refresh
    // caused by this change reads the right rack.
    m_slots->setCurrentIndex(-1);
    if (next) {
        connect(next, &RackTarget::rackChanged, this, [this] { onRackChanged(); });
        connect(next, &RackTarget::gone, this, [this] {
            // rebindTarget deletes the target, which must not happen while that target is still
            // sending this signal. The queued call runs later from the event loop and is dropped
            // if the panel has been destroyed by then.
            QMetaObject::invokeMethod(this, [this] {
                rebindTarget();
                refreshStatus();
            }, Qt::QueuedConnection);
        });
    }
}

// Passes the changed rack to a running preview, so edits are heard without starting it again.
void EffectsRackPanel::onRackChanged()
{
    if (m_previewing && m_services.session && waveItem() && liveTarget())
        m_services.session->effectApplier()->updatePreview(
            services::EffectRequest::forRack(m_target->rack(), services::TailCut));
    refreshStatus();
}

// Brings all controls in line with the target's rack and the state of the item. Without a valid
// target it works on a default rack, so the code below needs no further null tests for the rack's
// values.
void EffectsRackPanel::refreshStatus()
{
    const bool valid = m_target && m_target->isValid();
    const model::EffectRack rack = valid ? m_target->rack() : model::EffectRack();
    // Valid means that there is a rack to show, editable that it may be changed. During a job the
    // slots stay visible and enabled but read-only.
    const bool editable = valid && !isItemBusy() && !m_target->isReadOnly();
    services::WaveItem *wave = waveItem();
    services::SessionItem *session = sessionItem();

    m_tabs->setVisible(session != nullptr);
    m_applyArea->setVisible(wave != nullptr);
    // The view gets the rack before its currentIndex() is read further down, so the index belongs
    // to the list used there.
    m_slots->setRack(rack);
    m_slots->setReadOnly(!editable);
    m_slots->setEnabled(valid);
    if (m_contentWidget)
        m_contentWidget->setEnabled(m_activeItem != nullptr);

    QString label;
    QString hint;
    if (!m_activeItem) {
        hint = tr("Open a file or a session to use the Effects Rack.");
    } else if (wave) {
        label = m_target ? m_target->displayName() : QString();
        hint = tr("Playback and Preview run through the rack. Apply makes the effects part of the file (one undo step).");
    } else if (valid) {
        label = (m_scope == 1 ? tr("Track: %1") : tr("Clip: %1")).arg(m_target->displayName());
    } else {
        hint = m_scope == 1 ? tr("Select a track to see its effects.") : tr("Select a clip to see its effects.");
    }
    m_targetLabel->setText(label);
    m_targetLabel->setToolTip(label);
    m_hint->setText(hint);
    m_hint->setVisible(!hint.isEmpty());

    // The notice needs a wave file, a bypassed rack and the mark left by a finished apply.
    // setRackPower clears the mark, so a rack switched off by hand does not show it.
    const bool applied = wave && rack.bypass && bus::rackApplied.value(wave, false);
    m_status->setText(applied ? tr("Applied - rack bypassed. Switch the rack on to hear it again.") : QString());
    m_status->setVisible(applied);

    {
        // setChecked would send toggled(); the blocker keeps it silent while the state is only
        // being copied.
        const QSignalBlocker blocker(m_power);
        m_power->setChecked(valid && !rack.bypass);
    }
    m_power->setEnabled(editable);
    m_presets->setEnabled(editable);
    m_inputGain->setEnabled(editable);
    m_outputGain->setEnabled(editable);
    // Set only when different, so a value that has just come from this slider is not written back
    // to it during a drag.
    if (m_inputGain->value() != rack.inputGainDb)
        m_inputGain->setValue(rack.inputGainDb);
    if (m_outputGain->value() != rack.outputGainDb)
        m_outputGain->setValue(rack.outputGainDb);

    const int current = m_slots->currentIndex();
    // The index may be -1 or lie behind the end of a shortened rack. The mix row is then disabled
    // and shows 100 %.
    const bool hasCurrent = current >= 0 && current < rack.effects.size();
    m_mix->setEnabled(editable && hasCurrent);
    const double mix = hasCurrent ? rack.effects.at(current).wetDry * 100.0 : 100.0;
    if (m_mix->value() != mix)
        m_mix->setValue(mix);

    if (wave) {
        // An empty text means that Apply is allowed. Otherwise it disables the button and, as its
        // tool tip, tells the user why.
        QString refusal;
        if (rack.effects.isEmpty())
            refusal = tr("The rack is empty.");
        else if (m_services.session)
            refusal = m_services.session->effectApplier()->applyRefusal(
                wave, services::EffectRequest::forRack(rack, services::TailCut));
        m_apply->setToolTip(refusal);
        // The bar reports 0 when it runs no job. Apply and the choice of range stay disabled until
        // then.
        const bool idle = m_operationBar->operationId() == 0;
        m_apply->setEnabled(editable && idle && refusal.isEmpty());
        m_process->setEnabled(editable && idle);
        // Preview depends on the engine's preview link as well as on a rack with effects. It tests
        // valid rather than editable, since it does not change the file.
        m_preview->setEnabled(valid && !rack.effects.isEmpty() && m_services.session
                              && m_services.session->engineLinks().preview);
    }
}

// The button says on and the rack stores bypass, so the value is inverted.
void EffectsRackPanel::setRackPower(bool on)
{
    if (!liveTarget())
        return;
    model::EffectRack rack = m_target->rack();
    rack.bypass = !on;
    // Cleared before setRackOptions, so a refresh caused by that call no longer finds the mark.
    if (services::WaveItem *wave = waveItem())
        bus::rackApplied.clear(wave);
    m_target->setRackOptions(rack);
    refreshStatus();
}

// Can be called in any state: the applier is told only when this panel has a preview running,
// while the flag and the button are reset either way.
void EffectsRackPanel::stopPreview()
{
    if (m_previewing && m_services.session)
        m_services.session->effectApplier()->stopPreview();
    m_previewing = false;
    m_preview->setChecked(false);
}

// The button has already flipped when its click arrives here, so each path that does not start a
// preview must set it back.
void EffectsRackPanel::setPreview(bool on)
{
    if (on == m_previewing) {
        m_preview->setChecked(on);
        return;
    }
    if (!on) {
        stopPreview();
        return;
    }
    services::WaveItem *wave = waveItem();
    if (!wave || !liveTarget() || !m_services.session) {
        m_preview->setChecked(false);
        return;
    }
    const services::OpResult result = m_services.session->effectApplier()->preview(
        wave, services::EffectRequest::forRack(m_target->rack(), services::TailCut), true);
    // The flag and the button follow the result and not the click, so a refused preview leaves
    // both off.
    m_previewing = result.ok;
    m_preview->setChecked(result.ok);
    if (!result.ok)
        showMessage(result.message);
}

// Starts a job that applies the rack to the selection or to the entire file. Returns the job id,
// or 0 when nothing was started.
int EffectsRackPanel::applyRack()
{
    services::WaveItem *wave = waveItem();
    if (!wave || !liveTarget() || !m_services.session || isItemBusy())
        return 0;
    if (m_target->rack().effects.isEmpty())
        return 0;
    stopPreview();
    services::EffectApplier *applier = m_services.session->effectApplier();
    int job = 0;
    model::WaveSelection *selection = waveSelection();
    // The applier takes its range from the wave's selection, so Entire File selects everything for
    // the length of the call. For a document length of 48000 the range is {0, 48000}.
    if (m_process->currentIndex() == 1 && selection) {
        const model::WaveSelectionState saved = selection->state();
        model::WaveSelectionState whole;
        whole.range = {0, wave->document()->length()};
        selection->setState(whole);
        job = applier->applyRack(wave, services::TailCut, true);
        // Restored before the job id is looked at, so the user's selection comes back after a
        // failed start too.
        selection->setState(saved);
    } else {
        job = applier->applyRack(wave, services::TailCut, true);
    }
    if (job == 0) {
        reportResult(m_services.session->lastResult());
        return 0;
    }
    // The mark belongs to the file whose rack was applied, whichever file is active when
    // the job ends.
    m_applyItem = wave;
    m_operationBar->start(job, tr("Applying effects"));
    // The bar now holds an operation, so this refresh disables Apply and the choice of range.
    refreshStatus();
    return job;
}

// Two kinds of job end here and m_lastEffectJob tells them apart. A last-effect job reports a
// failure only if it has a text; a rack apply reports every failure and marks its file on success.
void EffectsRackPanel::onOperationFinished(int, const services::OpResult &result)
{
    if (m_lastEffectJob) {
        m_lastEffectJob = false;
        if (!result.ok && !result.message.isEmpty())
            reportResult(result);
    } else {
        if (!result.ok)
            reportResult(result);
        else if (m_applyItem)
            bus::rackApplied.set(m_applyItem.data(), true);
        // Forgotten after success and failure alike, so a later job cannot mark this file.
        m_applyItem = nullptr;
    }
    refreshStatus();
}

// Opens the slot editor that another part of the program asked for through uiState: an effect id,
// with 0 for no request, and a scope naming the rack. The request is consumed by setting the id
// back to 0.
void EffectsRackPanel::handleEditorRequest()
{
    if (m_inEditorRequest || !m_services.uiState)
        return;
    const quint64 id = bus::openEffectEditor.value(m_services.uiState, 0);
    if (id == 0)
        return;
    // Setting the id to 0 below changes the same key and can lead back here through
    // onUiStateChanged; the flag ends such a nested call at once.
    m_inEditorRequest = true;
    if (m_services.session) {
        const QString scope = bus::openEffectEditorScope.value(m_services.uiState, QString());
        // Has no parent and is handed on to the slot editor, like the target in openEffect. It is
        // independent of the rack the panel shows.
        if (RackTarget *target = makeRackTarget(m_services.session->activeItem(), scope, nullptr))
            openRackSlotEditor(m_services, target, id);
    }
    // Reset even when no rack was found, so a request that could not be met does not come up
    // again. It also makes a second request for the same id count as a change.
    bus::openEffectEditor.set(m_services.uiState, 0);
    m_inEditorRequest = false;
}

// The panels are created as children of the parent, which deletes them.
QList<IPanel *> createEffectsPanels(QObject *parent)
{
    return {new EffectsRackPanel(parent), new EssentialPanel(parent)};
}

// Closes the effect windows only; the panels themselves are left to their parent.
void shutdownEffectsPanels()
{
    closeEffectWindows();
}

} // namespace cv::ui::panels
