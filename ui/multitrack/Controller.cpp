/*
 * Binds one session item at a time and keeps what the timeline and mixer pages show in step with
 * it. Control arrives from three sides: signals of the services session, signals of the bound
 * model and its selection, and a timer that samples the transport. Each refreshes the controller's
 * own state first and only then emits a signal, so a page that reads back during the signal finds
 * the new state. A switch of items ends recording and open gestures on the old item before the new
 * one takes its place, and stores zoom, scroll and cursor for its return. The timer stops itself
 * when nothing moves, so whatever changes the display has to call `wakeTick`.
 */
#include "ui/multitrack/Controller.h"

#include "engine/live/Player.h"
#include "model/Session.h"
#include "model/SessionData.h"
#include "model/SessionSelection.h"
#include "services/Preferences.h"
#include "services/Session.h"
#include "services/SessionItem.h"
#include "services/live/EngineHost.h"
#include "services/live/RecordingService.h"
#include "ui/kit/PropertyBus.h"
#include "ui/kit/SharedNames.h"
#include "ui/kit/UiState.h"

#include <QAction>
#include <QEvent>
#include <QGuiApplication>

#include <algorithm>
#include <utility>

namespace cv::ui::multitrack {

namespace {

// At 33 ms a tick, the 90 quiet ticks below make 2970 ms, so the timer rests about three seconds
// after the last change.
constexpr int kTickMs = 33;
// A tick with nothing to show comes this many times before the tick rests: about the time
// the meters take to fall after a stop.
constexpr int kQuietTicksBeforeRest = 90;
// The lower bound above zero also lets a cached width of 0 mean "not read yet". A stored 100 is
// used as 200, a stored 900 as 520.
constexpr int kDefaultHeaderWidth = 248;
constexpr int kMinHeaderWidth = 200;
constexpr int kMaxHeaderWidth = 520;
const QString kHeaderWidthKey = QStringLiteral("multitrack/headerWidth");

// The playhead follows the page when it leaves it, and stays at the middle in centre mode.
enum ScrollMode { ScrollNone = 0, ScrollPage = 1, ScrollCentre = 2 };

} // namespace

Controller::Controller()
{
    m_tickTimer.setInterval(kTickMs);
    connect(&m_tickTimer, &QTimer::timeout, this, &Controller::onTick);
    connect(&m_waveformCache, &WaveformCache::changed, this, &Controller::viewChanged);
    // The table has to be filled before `updateActions` can refresh it.
    createActions();
    updateActions();
}

Controller::~Controller()
{
    // The window that shows notices may be half gone by now.
    m_services.showMessage = nullptr;
    m_tickTimer.stop();
    for (const QMetaObject::Connection &connection : std::as_const(m_serviceConnections))
        disconnect(connection);
    disconnectItem();
    if (m_recordingService)
        disconnect(m_recordingService, nullptr, this, nullptr);
    // The recording service is disconnected by now, so its stop sends no signal back into a
    // controller that is being destroyed.
    if (m_recording) {
        // Whatever was recorded is kept: the takes become clips as at any other stop.
        m_recording = false;
        if (services::EngineHost *host = engineHost())
            host->recording()->stop();
    }
    // Comes after the stop, and closes any undo step a drag still holds open on the model, which
    // outlives this object.
    closeGestures();
}

// ---- binding

void Controller::attach(const panels::EditorServices &services)
{
    // `m_attached` keeps a first call with null pointers from passing for a repeat, which would
    // skip the binding and the signal at the end.
    if (m_attached && services.session == m_services.session && services.uiState == m_services.uiState) {
        m_services = services;
        return;
    }
    // Old connections go before new ones are made: when only the UI state differs, the session is
    // the same object and each of its signals would otherwise run its slot twice.
    for (const QMetaObject::Connection &connection : std::as_const(m_serviceConnections))
        disconnect(connection);
    m_serviceConnections.clear();
    // Must precede the assignment below, which drops the only pointer to the old UI state.
    if (m_services.uiState)
        m_services.uiState->removeEventFilter(this);

    m_services = services;
    m_servicesSession = services.session;
    m_attached = true;
    // Makes `headerWidth` read the setting again, from the new session's preferences.
    m_headerWidthCache = 0;
    m_waveformCache.reset(services.session);
    if (UiState *state = services.uiState) {
        state->installEventFilter(this);
        m_serviceConnections.append(connect(state, &UiState::toolChanged, this, &Controller::uiStateChanged));
        m_serviceConnections.append(connect(state, &UiState::timeFormatChanged, this, &Controller::uiStateChanged));
    }
    if (services::Session *session = services.session) {
        m_serviceConnections.append(
            connect(session, &services::Session::activeItemChanged, this, &Controller::bindActiveItem));
        m_serviceConnections.append(
            connect(session, &services::Session::itemAboutToClose, this, &Controller::onItemAboutToClose));
        m_serviceConnections.append(
            connect(session, &services::Session::operationFinished, this, &Controller::onOperationFinished));
        m_serviceConnections.append(connect(session, &services::Session::itemOpened, this, &Controller::openItemsChanged));
        m_serviceConnections.append(connect(session, &services::Session::itemClosed, this, &Controller::openItemsChanged));
    }
    bindActiveItem();
    emit openItemsChanged();
}

bool Controller::hasOpenSession() const
{
    if (!m_servicesSession)
        return false;
    for (const services::OpenItem *item : m_servicesSession->items())
        if (item->kind() == services::OpenItem::Kind::Session)
            return true;
    return false;
}

void Controller::bindActiveItem()
{
    bindItem(m_servicesSession ? m_servicesSession->activeSessionItem() : nullptr);
}

void Controller::bindItem(services::SessionItem *item)
{
    // The second test catches an item that was destroyed while bound: the guarded pointer is
    // already null, but the snapshot is still held, so a call with null must go on and clear it.
    if (item == m_item.data() && (item == nullptr) == (m_snapshot == nullptr))
        return;
    // Has to run while `m_item` is still the old item, so that the takes end up in the session
    // they were recorded for.
    if (m_recording)
        stopRecording();
    if (services::SessionItem *old = m_item.data()) {
        m_savedViewStates.insert(old, m_viewState);
        m_savedCursors.insert(old, m_cursorFrame);
    }
    disconnectItem();
    // A drag in progress would otherwise leave its session inside a gesture for good, every
    // later edit joining its undo step.
    closeGestures();
    // Held values are keyed by track and target, and the next session may use the same track ids.
    m_heldValues.clear();

    m_item = item;
    // Set before the view state, because `freshViewState` takes the sample rate from the snapshot.
    m_snapshot = item ? item->session()->data() : nullptr;
    m_waveformCache.clear();
    m_snapIndicatorFrame = -1;
    m_loopRange = {};
    if (item) {
        connectItem();
        m_viewState = m_savedViewStates.contains(item) ? m_savedViewStates.value(item) : freshViewState();
        m_cursorFrame = m_savedCursors.value(item, 0);
        // A transport that exists knows the cursor better than the value saved when the item was
        // last left.
        if (services::TransportService *running = transport())
            m_cursorFrame = running->cursor();
        wakeTick();
    } else {
        m_tickTimer.stop();
        m_viewState = ViewState();
        m_cursorFrame = 0;
    }
    // Layout and actions follow once item, snapshot and view state agree; `sessionBound` goes last
    // so that its listeners see all of them.
    relayout();
    updateActions();
    emit sessionBound();
}

ViewState Controller::freshViewState() const
{
    ViewState state;
    // At 48000 Hz and a view 800 pixels wide this gives 48000 * 30 / 800 = 1800 frames per pixel.
    // Widths below 200 count as 200, which also rules out a division by zero before the first
    // layout.
    const int rate = m_snapshot ? m_snapshot->settings.sampleRate : 48000;
    // Thirty seconds across the clip area.
    state.framesPerPixel = std::clamp(double(rate) * 30.0 / double(std::max(m_viewWidth, 200)), 1.0 / 32.0, 1.0e6);
    return state;
}

void Controller::connectItem()
{
    services::SessionItem *item = m_item.data();
    model::Session *model = item->session();
    model::SessionSelection *selection = item->selection();
    const auto selectionSlot = [this] {
        updateActions();
        emit selectionChanged();
    };
    // The handles are kept so that `disconnectItem` can cut exactly these connections, even after
    // the item is gone.
    m_itemConnections = {
        connect(model, &model::Session::changed, this, &Controller::onSessionChanged),
        connect(model, &model::Session::undoStateChanged, this, &Controller::updateActions),
        connect(selection, &model::SessionSelection::clipsChanged, this, selectionSlot),
        connect(selection, &model::SessionSelection::tracksChanged, this, selectionSlot),
        connect(selection, &model::SessionSelection::timeRangeChanged, this, selectionSlot),
        connect(selection, &model::SessionSelection::keyframesChanged, this, selectionSlot),
        connect(selection, &model::SessionSelection::activeTrackChanged, this, selectionSlot),
        connect(item, &services::OpenItem::busyChanged, this,
                [this] {
                    updateActions();
                    emit busyChanged();
                }),
        connect(item, &services::SessionItem::mediaStatusChanged, this, &Controller::viewChanged),
    };
}

void Controller::disconnectItem()
{
    for (const QMetaObject::Connection &connection : std::as_const(m_itemConnections))
        disconnect(connection);
    m_itemConnections.clear();
}

model::Session *Controller::session() const
{
    return m_item ? m_item->session() : nullptr;
}

model::SessionSelection *Controller::selection() const
{
    return m_item ? m_item->selection() : nullptr;
}

bool Controller::isEditable() const
{
    return m_item && m_item->busyCount() < 1 && !m_item->isReadOnly();
}

bool Controller::reportIfRefused(bool ok)
{
    // Passes the result through, so a caller can wrap an edit in this and still branch on it.
    if (!ok) {
        if (model::Session *model = session())
            showError(model->lastError());
    }
    return ok;
}

void Controller::showError(const QString &text)
{
    if (!text.isEmpty() && m_services.showMessage)
        m_services.showMessage(text);
}

void Controller::showMixer()
{
    if (m_services.showPanel)
        m_services.showPanel(QStringLiteral("mixer"));
}

void Controller::watchJob(int jobId, const QString &title, const QString &openWhenDone)
{
    if (!m_servicesSession)
        return;
    // Id 0 means the job never started, so there is no finish to wait for and the reason is shown
    // at once.
    if (jobId == 0) {
        showError(m_servicesSession->lastResult().message);
        return;
    }
    // An id's presence here is what makes `onOperationFinished` report that operation; others only
    // refresh the actions.
    m_jobTitles.insert(jobId, title);
    if (!openWhenDone.isEmpty())
        m_mixdownPaths.insert(jobId, openWhenDone);
}

bool Controller::userIsBusy() const
{
    if (m_recording || !m_gestures.isEmpty())
        return true;
    // A recording that runs in the host counts as well, even when `m_recording` is not set.
    const services::EngineHost *host = engineHost();
    return host && host->recording()->isRecording();
}

// ---- what the services and the model report

void Controller::onSessionChanged(const model::SessionChange &change)
{
    model::Session *model = session();
    if (!model)
        return;
    // Replaced first, since the pruning, the layout and the listeners below all read the snapshot.
    m_snapshot = model->data();
    // The values the headers show under the playhead may have changed with it.
    wakeTick();
    for (const core::Id media : change.mediaChanged)
        m_waveformCache.invalidate(media);
    // Only changes that can add, remove, reorder or resize rows pay for a new layout; an edit of
    // clips alone skips it.
    bool rowsChanged = change.kind == model::SessionChange::Reset || change.trackOrderChanged;
    for (const model::TrackChange &track : change.tracks)
        rowsChanged = rowsChanged || track.added || track.removed || track.displayChanged || track.automationChanged;
    if (rowsChanged) {
        const auto exists = [this](core::Id id) { return m_snapshot->track(id) != nullptr; };
        m_viewState.collapsedTracks.removeIf([&](core::Id id) { return !exists(id); });
        m_viewState.automationShownTracks.removeIf([&](core::Id id) { return !exists(id); });
        relayout();
    }
    updateActions();
    emit modelChanged(change);
}

void Controller::onItemAboutToClose(services::OpenItem *item)
{
    m_savedViewStates.remove(item);
    m_savedCursors.remove(item);
    if (item && item == m_item.data()) {
        bindItem(nullptr);
        // `bindItem` has just saved the state of the item it left, so it is removed again. A
        // leftover entry would be keyed by a dead pointer, and a later item at the same address
        // would inherit its zoom and cursor.
        m_savedViewStates.remove(item);
        m_savedCursors.remove(item);
    }
}

void Controller::onOperationFinished(int id, const services::OpResult &result)
{
    if (m_jobTitles.contains(id)) {
        m_jobTitles.remove(id);
        // Taken whether or not the job succeeded, so a failed job leaves no path behind.
        const QString path = m_mixdownPaths.take(id);
        showError(result.message);
        if (result.ok && !path.isEmpty() && m_servicesSession) {
            // Opened beside the session, not in front of it, while the user records or drags:
            // taking the focus would unbind the session and end what they are doing.
            const services::OpResult opened = m_servicesSession->open(path, nullptr, !userIsBusy());
            if (!opened.ok)
                showError(opened.message);
        }
    }
    updateActions();
}

// ---- the tick

void Controller::onTick()
{
    if (!m_item)
        return;
    transport();
    const bool playing = isPlaying();
    // Values held from a gesture last only while the transport plays; after a stop the controls
    // show the curve or the track's own value again.
    if (playing != m_wasPlaying) {
        m_wasPlaying = playing;
        if (!playing)
            m_heldValues.clear();
        updateActions();
    }
    // A cut-off drag ends with its mouse button, even when its control went without a release.
    if (!m_cutOffGestures.isEmpty() && QGuiApplication::mouseButtons() == Qt::NoButton)
        m_cutOffGestures.clear();
    const qint64 frame = playheadFrame();
    if (m_recording)
        updateRecordingLanes();
    // Runs before `m_lastTickFrame` is updated below, because `followPlayhead` compares against it
    // to detect a jump back.
    if (playing && frame != m_lastTickFrame)
        followPlayhead(frame);
    const bool editable = isEditable();
    // The track and strip meters read on the tick: it goes on while they still fall after a stop.
    const services::EngineHost *meterHost = engineHost();
    const bool metersFalling = meterHost && meterHost->player() && meterHost->player()->readingsFalling();
    const bool moving = playing || m_recording || !m_cutOffGestures.isEmpty() || metersFalling;
    // Nothing visible changed since the last tick. Movement still resets the quiet count;
    // otherwise the 90th such tick in a row stops the timer, and that tick is still emitted.
    if (frame == m_lastTickFrame && editable == m_lastEditable) {
        if (moving)
            wakeTick();
        else if (++m_quietTicks >= kQuietTicksBeforeRest)
            m_tickTimer.stop();
        emit tick();
        return;
    }
    wakeTick();
    // Compared before the stored value is overwritten.
    const bool editableChanged = editable != m_lastEditable;
    m_lastTickFrame = frame;
    m_lastEditable = editable;
    updateActions();
    if (editableChanged)
        emit busyChanged();
    emit tick();
}

void Controller::wakeTick()
{
    m_quietTicks = 0;
    // A running timer is left alone: starting it again would restart its interval, and frequent
    // calls could keep postponing the tick.
    if (m_item && !m_tickTimer.isActive())
        m_tickTimer.start();
}

bool Controller::isTicking() const
{
    return m_tickTimer.isActive();
}

void Controller::followPlayhead(qint64 frame)
{
    const int mode = m_servicesSession ? m_servicesSession->preferences()->scrollMode() : ScrollPage;
    const double fpp = m_viewState.framesPerPixel;
    // The playhead's pixel column in the clip area, negative when it lies left of the view.
    const double x = (double(frame) - m_viewState.scrollX) / fpp;
    double scroll = m_viewState.scrollX;
    if (mode == ScrollPage) {
        // Turns the page so that the playhead sits 16 pixels from the left edge. At 512 frames per
        // pixel, frame 480000 gives a scroll of 480000 - 8192 = 471808.
        if (x > m_viewWidth - 1 || x < 0)
            scroll = std::max(0.0, double(frame) - 16.0 * fpp);
    } else if (mode == ScrollCentre) {
        // A jump back (a loop wrapping, a locate to an earlier frame) centres the playhead
        // again instead of leaving it at the left or outside the view.
        const bool jumpedBack = m_lastTickFrame >= 0 && frame < m_lastTickFrame;
        // Near the start the scroll stops at 0: with 800 pixels at 512 frames each, half a view is
        // 204800 frames, so a playhead before that stays left of the middle.
        if (x > m_viewWidth * 0.5 || x < 0 || jumpedBack)
            scroll = std::max(0.0, double(frame) - m_viewWidth * 0.5 * fpp);
    }
    if (scroll != m_viewState.scrollX) {
        m_viewState.scrollX = scroll;
        emit viewChanged();
    }
}

// ---- UI state

bool Controller::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_services.uiState && event->type() == QEvent::DynamicPropertyChange) {
        const QByteArray name = bus::changedName(event);
        // The hint and hover properties, which the controller itself writes on every mouse move,
        // are left out, so they cause no repaint.
        if (bus::activeTool.is(name) || bus::timeFormat.is(name) || bus::snap.is(name))
            emit uiStateChanged();
    }
    // The event is only observed; returning true would keep it from the UI state.
    return false;
}

int Controller::timeFormat() const
{
    const UiState *state = m_services.uiState;
    if (!state)
        return 0;
    if (const std::optional<int> index = bus::timeFormat.get(state))
        return *index;
    return int(UiState::coreTimeFormat(state->timeFormat()));
}

QString Controller::activeTool() const
{
    const UiState *state = m_services.uiState;
    if (!state)
        return moveTool;
    const QString tool = UiState::toolIdFromBus(bus::activeTool.value(state, state->toolId()));
    // An id outside this list falls back to the move tool, so callers need not handle unknown
    // tools.
    for (const QString *known : {&timeSelectionTool, &razorTool, &slipTool, &handTool, &zoomTool})
        if (tool == *known)
            return tool;
    return moveTool;
}

void Controller::setStatusHint(const QString &hint)
{
    // An unset hint reads as empty, so clearing a hint that was never set writes nothing.
    if (UiState *state = m_services.uiState; state && bus::statusHint.value(state, {}) != hint)
        bus::statusHint.set(state, hint);
}

void Controller::setHoverFrame(qint64 frame)
{
    // An unset property differs from every frame, so the first hover is written even at frame 0.
    if (UiState *state = m_services.uiState; state && bus::hoverFrame.get(state) != std::optional<qlonglong>(frame))
        bus::hoverFrame.set(state, frame);
}

int Controller::headerWidth()
{
    if (m_headerWidthCache == 0) {
        const int stored = m_servicesSession
                               ? m_servicesSession->preferences()->value(kHeaderWidthKey, kDefaultHeaderWidth).toInt()
                               : kDefaultHeaderWidth;
        m_headerWidthCache = std::clamp(stored, kMinHeaderWidth, kMaxHeaderWidth);
    }
    return m_headerWidthCache;
}

void Controller::setHeaderWidth(int width, bool persist)
{
    // Going through `headerWidth` loads the stored width first, so the comparison never runs
    // against the unread 0.
    const int current = headerWidth();
    const int clamped = std::clamp(width, kMinHeaderWidth, kMaxHeaderWidth);
    if (clamped != current) {
        m_headerWidthCache = clamped;
        emit headerWidthChanged();
    }
    // Independent of the change test: a drag can move the width without persisting, then store it
    // with a last call that changes nothing. The clamped width is what gets stored.
    if (persist && m_servicesSession)
        m_servicesSession->preferences()->setValue(kHeaderWidthKey, clamped);
}

// ---- commands

void Controller::updateActions()
{
    // The rules read the controller's own state, which the shared context does not carry.
    m_table.refresh(CommandContext::of(m_servicesSession));
}

} // namespace cv::ui::multitrack
