/*
 * Turns play, shuttle, scrub and record commands into calls on one engine host's services, and
 * answers questions about the active item by casting it to a wave or a session item. The signal
 * connections are kept in two lists, one for the item and one for the engine, and each list is
 * dropped and rebuilt when its source changes. Without a host, locate moves a stored position
 * instead, clamped to the item's length. A registry shared by all controllers maps sessions to
 * view commands, which stop and toggleRecord try first for session recordings.
 */
#include "ui/editor/Transport.h"

#include "model/Session.h"
#include "model/SessionData.h"
#include "model/SessionSelection.h"
#include "model/WaveDocument.h"
#include "model/WaveSelection.h"
#include "services/Preferences.h"
#include "services/Session.h"
#include "services/SessionItem.h"
#include "services/WaveItem.h"
#include "services/live/DeviceService.h"
#include "services/live/EngineHost.h"
#include "services/live/LiveRecordingPeaks.h"
#include "services/live/RecordingService.h"
#include "services/live/TransportService.h"

#include <QHash>

#include <algorithm>
#include <cmath>
#include <limits>

namespace cv::ui::editor {

namespace {

const QString playSelectionOnlyKey = QStringLiteral("editor/playSelectionOnly");

// The registries the shell writes and every controller reads; they outlive every window.
struct Registries {
    // The session pointers serve only as keys here; nothing is called through them.
    QHash<const services::Session *, ViewCommands *> commands;
    QList<Transport *> live;
};

Registries &registries()
{
    // A local static is built on first use, so no initialisation order between source files
    // matters.
    static Registries r;
    return r;
}

// A slot run for one controller may destroy another: each is looked up again before use.
template<typename Call>
void forEachLive(Call call)
{
    // The copy keeps the loop valid while constructors and destructors change the live list. A
    // controller created during the loop is not in the copy and is not called.
    const QList<Transport *> snapshot = registries().live;
    for (Transport *t : snapshot) {
        if (registries().live.contains(t))
            call(t);
    }
}

} // namespace

void registerViewCommands(services::Session *session, ViewCommands *view)
{
    if (!session)
        return;
    // A later Session may take the address of a destroyed one: its entry goes with it, so no
    // record outlives the views it calls.
    if (!registries().commands.contains(session))
        QObject::connect(session, &QObject::destroyed, [session] { registries().commands.remove(session); });
    // Registering a session again replaces its view without a second destroyed connection, because
    // the lookup above runs before this insert. A null view is stored too and reads back like an
    // unknown session.
    registries().commands.insert(session, view);
    forEachLive([](Transport *t) { emit t->changed(); });
}

// Gives null for a session that has no entry, so callers test the result before using it.
ViewCommands *viewCommands(const services::Session *session)
{
    return registries().commands.value(session, nullptr);
}

Transport::Transport(services::Session *session, QObject *parent)
    : QObject(parent)
    , m_session(session)
{
    registries().live.append(this);
    // A session's host may appear or change after construction; rebindEngine returns early when
    // the host for this session is still the same.
    connect(services::EngineHosts::instance(), &services::EngineHosts::changed, this, &Transport::rebindEngine);
    if (m_session) {
        // True applies until setPlaySelectionOnly has stored a choice under the same key.
        m_playSelectionOnly = m_session->preferences()->value(playSelectionOnlyKey, true).toBool();
        connect(m_session, &services::Session::activeItemChanged, this, &Transport::activeItemChanged);
        connect(m_session, &services::Session::operationFinished, this, &Transport::changed);
    }
    // Both run by hand once, because the signals connected above report only later changes.
    followActiveItem();
    rebindEngine();
}

Transport::~Transport()
{
    // The live list holds raw pointers; without this, forEachLive would call a destroyed
    // controller.
    registries().live.removeAll(this);
}

services::EngineHost *Transport::engineHost() const
{
    return m_engineHost.data();
}

void Transport::setServices(const panels::EditorServices &services)
{
    m_services = services;
}

void Transport::showMessage(const QString &text) const
{
    // The hook may be unset, and an empty text is dropped, so callers can pass on a result's
    // message without testing it.
    if (m_services.showMessage && !text.isEmpty())
        m_services.showMessage(text);
}

// Following the active item ------------------------------------------------------------

void Transport::followActiveItem()
{
    // Disconnecting by stored handle removes only the old item's connections; those to the engine
    // and the session, which lead to the same object, stay.
    for (const QMetaObject::Connection &connection : std::as_const(m_itemConnections))
        disconnect(connection);
    m_itemConnections.clear();
    m_item = m_session ? m_session->activeItem() : nullptr;
    if (auto *wave = qobject_cast<services::WaveItem *>(m_item.data())) {
        // A document change can shorten the file, so it goes through documentChanged, which clamps
        // the stored position before announcing the change.
        m_itemConnections.append(
            connect(wave->document(), &model::WaveDocument::changed, this, &Transport::documentChanged));
        m_itemConnections.append(connect(wave, &services::OpenItem::busyChanged, this, &Transport::changed));
        m_itemConnections.append(connect(wave->selection(), &model::WaveSelection::changed, this, &Transport::changed));
    } else if (auto *multitrack = qobject_cast<services::SessionItem *>(m_item.data())) {
        m_itemConnections.append(connect(multitrack->session(), &model::Session::changed, this, &Transport::changed));
        m_itemConnections.append(
            connect(multitrack->selection(), &model::SessionSelection::timeRangeChanged, this, &Transport::changed));
    }
}

void Transport::activeItemChanged()
{
    followActiveItem();
    // The old position means nothing in another item. All state is updated before the signals, so
    // listeners that query during them see the new item.
    m_storedPosition = 0;
    emit itemChanged();
    emit positionChanged();
    emit changed();
}

void Transport::documentChanged()
{
    // For example, a stored position of 50000 becomes 30000 when the document is cut to 30000
    // frames. With an engine, positionChanged is not sent here, since cursor() then reads the
    // transport and not the stored value.
    const qint64 clamped = clampToLength(m_storedPosition);
    if (clamped != m_storedPosition) {
        m_storedPosition = clamped;
        if (!hasEngine())
            emit positionChanged();
    }
    emit changed();
}

// The engine host ----------------------------------------------------------------------

void Transport::rebindEngine()
{
    services::EngineHost *host = services::EngineHosts::instance()->hostFor(m_session);
    // An unchanged host keeps its connections and any scrub or shuttle hold in progress.
    if (host == m_engineHost.data())
        return;
    for (const QMetaObject::Connection &connection : std::as_const(m_engineConnections))
        disconnect(connection);
    m_engineConnections.clear();
    m_engineHost = host;
    // A scrub or hold belonged to the previous transport. With the flags cleared, a later scrubTo
    // only locates and a later releaseShuttle does nothing on a host that never began either.
    m_scrubbing = false;
    m_holdingShuttle = false;
    if (host) {
        services::TransportService *ts = host->transport();
        services::RecordingService *rs = host->recording();
        m_engineConnections.append(connect(ts, &services::TransportService::stateChanged, this, &Transport::changed));
        m_engineConnections.append(connect(ts, &services::TransportService::finished, this, &Transport::changed));
        m_engineConnections.append(
            connect(ts, &services::TransportService::cursorChanged, this, &Transport::positionChanged));
        m_engineConnections.append(connect(rs, &services::RecordingService::started, this, &Transport::changed));
        // The end of a recording also changes the position: position() goes from the end of the
        // take back to what the transport reports.
        m_engineConnections.append(
            connect(rs, &services::RecordingService::stopped, this, [this](const services::OpResult &result) {
                showMessage(result.message);
                emit positionChanged();
                emit changed();
            }));
        m_engineConnections.append(connect(rs, &services::RecordingService::interrupted, this,
                                           [this](const QString &message) { showMessage(message); }));
        services::DeviceService *devices = host->devices();
        m_engineConnections.append(
            connect(devices, &services::DeviceService::configurationChanged, this, &Transport::changed));
        m_engineConnections.append(connect(devices, &services::DeviceService::devicesChanged, this, &Transport::changed));
        // Carries a position chosen without a host over to the new one. While a host is bound,
        // locate does not update the stored value.
        if (m_storedPosition > 0)
            ts->locate(m_storedPosition);
    }
    emit positionChanged();
    emit changed();
}

// Queries ------------------------------------------------------------------------------

qint64 Transport::length() const
{
    // An item of neither kind, or none, has length 0; canPlay relies on that, and clampToLength
    // then gives 0 for every frame.
    if (auto *wave = qobject_cast<services::WaveItem *>(m_item.data()))
        return wave->document()->length();
    if (auto *multitrack = qobject_cast<services::SessionItem *>(m_item.data()))
        return multitrack->session()->data()->length();
    return 0;
}

int Transport::sampleRate() const
{
    if (auto *wave = qobject_cast<services::WaveItem *>(m_item.data()))
        return wave->document()->sampleRate();
    if (auto *multitrack = qobject_cast<services::SessionItem *>(m_item.data()))
        return multitrack->session()->data()->settings.sampleRate;
    return 48000;
}

qint64 Transport::clampToLength(qint64 frame) const
{
    // The inner max keeps the upper bound from falling below 0, which std::clamp requires. The
    // length itself is a valid position: with length 1000, frame 1200 gives 1000 and -5 gives 0.
    return std::clamp<qint64>(frame, 0, std::max<qint64>(length(), 0));
}

// Callers test the length before using the start, since a selection may be empty.
model::FrameRange Transport::selectionRange() const
{
    if (auto *wave = qobject_cast<services::WaveItem *>(m_item.data()))
        return wave->selection()->state().range;
    if (auto *multitrack = qobject_cast<services::SessionItem *>(m_item.data()))
        return multitrack->selection()->timeRange();
    return {};
}

model::MarkerList Transport::markers() const
{
    if (auto *wave = qobject_cast<services::WaveItem *>(m_item.data()))
        return wave->document()->data()->markers;
    if (auto *multitrack = qobject_cast<services::SessionItem *>(m_item.data()))
        return multitrack->session()->data()->markers;
    return {};
}

qint64 Transport::cursor() const
{
    return hasEngine() ? m_engineHost->transport()->cursor() : m_storedPosition;
}

qint64 Transport::position() const
{
    if (!hasEngine())
        return m_storedPosition;
    const services::RecordingService *rs = m_engineHost->recording();
    // While a file records, the position is the end of the take: a start of 48000 with 24000
    // recorded frames gives 72000. It is not clamped, as the take may run past the document's
    // present length.
    if (rs->isRecording() && qobject_cast<services::WaveItem *>(rs->recordingItem()))
        return m_recordStart + rs->recordedFrames();
    const services::TransportService *ts = m_engineHost->transport();
    const qint64 p = ts->position();
    // A session recording runs on past the session's end, and its position with it.
    if (rs->isRecording() && qobject_cast<services::SessionItem *>(rs->recordingItem()))
        return std::max<qint64>(p, 0);
    // Only a playing position is limited to the item; otherwise the transport's value is passed on
    // as it is.
    return ts->isPlaying() ? clampToLength(p) : p;
}

bool Transport::isPlaying() const
{
    return hasEngine() && m_engineHost->transport()->isPlaying();
}

bool Transport::isWaiting() const
{
    return hasEngine() && m_engineHost->transport()->isWaiting();
}

bool Transport::isPaused() const
{
    return hasEngine() && m_engineHost->transport()->isPaused();
}

bool Transport::isLooping() const
{
    return hasEngine() && m_engineHost->transport()->isLooping();
}

bool Transport::isRecording() const
{
    return hasEngine() && m_engineHost->recording()->isRecording();
}

bool Transport::isMonitoring() const
{
    return hasEngine() && m_engineHost->recording()->isMonitoring();
}

double Transport::shuttleSpeed() const
{
    // Zero means no shuttle, also without a host; holdShuttle uses it to tell normal playback from
    // a running shuttle.
    return hasEngine() ? m_engineHost->transport()->shuttleSpeed() : 0.0;
}

int Transport::inputChannelCount() const
{
    // A closed input counts as no channels, which is what stops the meter timer in
    // TransportWidget.
    if (!hasEngine() || !m_engineHost->devices()->isInputOpen())
        return 0;
    return m_engineHost->devices()->inputChannels();
}

double Transport::inputLevel(int channel) const
{
    return hasEngine() ? m_engineHost->recording()->inputLevelDb(channel) : -144.0;
}

bool Transport::hasOutput() const
{
    return hasEngine() && !m_engineHost->devices()->isOutputUnavailable();
}

bool Transport::canPlay() const
{
    // True implies a bound host, through hasOutput, so methods that return early on false use
    // m_engineHost without testing it again.
    return hasOutput() && m_item && length() > 0 && !isRecording();
}

bool Transport::canRecord() const
{
    if (!hasEngine() || !m_item)
        return false;
    // Stays true during a recording, whatever has become of the input or the item, because the
    // same command must be able to stop it.
    if (isRecording())
        return true;
    // As Play without an output: nothing the user could press would record.
    if (m_engineHost->devices()->isInputUnavailable())
        return false;
    if (auto *wave = qobject_cast<services::WaveItem *>(m_item.data()))
        return !wave->isBusy();
    return true;
}

QString Transport::recordProblem() const
{
    if (!hasEngine() || isRecording())
        return {};
    return m_engineHost->devices()->inputProblem();
}

// Playback -----------------------------------------------------------------------------

void Transport::locate(qint64 frame)
{
    const qint64 target = clampToLength(frame);
    if (hasEngine()) {
        // During a recording the request is dropped, not kept for later.
        if (!isRecording())
            m_engineHost->transport()->locate(target);
        return;
    }
    // Announces real moves only. With an engine, the announcement comes from the transport's
    // cursorChanged instead.
    if (target != m_storedPosition) {
        m_storedPosition = target;
        emit positionChanged();
    }
}

void Transport::play()
{
    if (!canPlay() || isPlaying())
        return;
    services::TransportService *ts = m_engineHost->transport();
    const model::FrameRange s = selectionRange();
    // With no selection, with play-selection-only on, or while looping, the transport service
    // itself decides where playback begins and ends.
    if (s.length < 1 || m_playSelectionOnly || ts->isLooping()) {
        ts->play();
    } else {
        // The selection only marks where to begin: from the cursor inside it, else its start.
        const qint64 c = cursor();
        // The selection's end is exclusive: for start 1000 and length 500, a cursor at 1200 plays
        // from 1200, while one at 1500 is outside and plays from 1000.
        ts->playFrom(c >= s.start && c < s.start + s.length ? c : s.start);
    }
    emit changed();
}

void Transport::togglePlay()
{
    // Active includes recording, so this command also ends a recording.
    if (isActive())
        stop();
    else
        play();
}

void Transport::playFromSelectionStart()
{
    if (isActive()) {
        stop();
        return;
    }
    if (!canPlay())
        return;
    const model::FrameRange s = selectionRange();
    // Without a selection, playback starts at frame 0 and not at the cursor.
    m_engineHost->transport()->playFrom(s.length > 0 ? s.start : 0);
    emit changed();
}

void Transport::stop()
{
    if (!hasEngine())
        return;
    services::RecordingService *rs = m_engineHost->recording();
    if (rs->isRecording()) {
        // A session recording is offered to the registered view first. The recording service is
        // stopped directly for a file, when no view is registered, or when the view returns false
        // and the recording still runs.
        ViewCommands *view = viewCommands(m_session);
        bool stoppedByView = false;
        if (qobject_cast<services::SessionItem *>(rs->recordingItem()) && view)
            stoppedByView = view->recordSession(false);
        // A stopped engine host may have gone with a slot run by the view's command.
        if (!stoppedByView && hasEngine() && m_engineHost->recording()->isRecording())
            m_engineHost->recording()->stop();
    }
    // Tested again because stopping the recording may have run slots that unbound the host. The
    // transport is stopped whether or not anything was recording.
    if (hasEngine())
        m_engineHost->transport()->stop();
    emit changed();
}

void Transport::pause()
{
    if (hasEngine() && !isRecording())
        m_engineHost->transport()->pause();
}

void Transport::setLoop(bool on)
{
    if (hasEngine())
        m_engineHost->transport()->setLoop(on);
}

void Transport::setPlaySelectionOnly(bool on)
{
    // An unchanged value writes no preference and sends no signal, so a listener that sets the
    // same value back does not start a loop.
    if (on == m_playSelectionOnly)
        return;
    m_playSelectionOnly = on;
    if (m_session)
        m_session->preferences()->setValue(playSelectionOnlyKey, on);
    emit changed();
}

// Shuttle ------------------------------------------------------------------------------

void Transport::shuttleForward()
{
    if (!canPlay())
        return;
    const double v = shuttleSpeed();
    // Repeated presses give 1, 2, 4, 8 and then stay at 8. From any reverse speed, say -4, one
    // press goes straight to 1 instead of slowing down.
    m_engineHost->transport()->shuttle(v <= 0.0 ? 1.0 : std::min(2.0 * v, 8.0));
}

void Transport::shuttleReverse()
{
    if (!canPlay())
        return;
    const double v = shuttleSpeed();
    // Mirrors shuttleForward: -1, -2, -4, -8, then held there, with any forward speed turning to
    // -1 at once.
    m_engineHost->transport()->shuttle(v >= 0.0 ? -1.0 : std::max(2.0 * v, -8.0));
}

qint64 Transport::stopWhereItIs()
{
    services::TransportService *ts = m_engineHost->transport();
    // Read before stop(), because afterwards the transport no longer reports the running position.
    // Callers must have checked that a host is bound.
    const qint64 p = clampToLength(ts->position());
    ts->stop();
    ts->locate(p);
    return p;
}

void Transport::shuttleStop()
{
    if (!hasEngine() || isRecording() || !isPlaying())
        return;
    stopWhereItIs();
}

void Transport::holdShuttle(double speed)
{
    if (!canPlay() || m_holdingShuttle)
        return;
    // A second hold is refused while one is active, so the resume state noted for the first one is
    // not overwritten.
    m_holdingShuttle = true;
    // Must be read before shuttle() changes both values. Only normal playback resumes on release;
    // a stopped transport or one already shuttling ends up stopped.
    m_resumeAfterHold = isPlaying() && shuttleSpeed() == 0.0;
    m_engineHost->transport()->shuttle(speed);
}

void Transport::releaseShuttle()
{
    // A release may arrive without a hold, for instance when canPlay was false at the press; it
    // then does nothing.
    if (!m_holdingShuttle || !hasEngine())
        return;
    m_holdingShuttle = false;
    const qint64 p = stopWhereItIs();
    // Playback goes on from where the hold ended, not from where it began.
    if (m_resumeAfterHold)
        m_engineHost->transport()->playFrom(p);
    emit changed();
}

// Positions and markers ----------------------------------------------------------------

void Transport::goToStart()
{
    locate(0);
}

void Transport::goToEnd()
{
    locate(length());
}

void Transport::nextMarker()
{
    const qint64 p = position();
    const qint64 end = length();
    // Starting from the end means that, with no later edge, the jump goes to the end of the item.
    qint64 target = end;
    for (const model::Marker &m : markers()) {
        for (const qint64 edge : {m.start, m.start + m.length}) {
            // Both ends of a marker are stops, and the nearest one wins in whatever order the list
            // is. From 500, a marker with start 300 and length 400 leads to 700. An edge exactly
            // at the position is passed over, so repeated presses move on.
            if (edge > p && edge < target)
                target = edge;
        }
    }
    locate(target);
}

void Transport::previousMarker()
{
    // While playing, a press just after a marker goes past it to the one before: the
    // position has moved on by the time the press arrives.
    const qint64 margin = hasEngine() && isPlaying() ? sampleRate() / 2 : 0;
    // The margin is half a second: playing at 100000 with a rate of 48000 gives 76000, so an edge
    // at 90000 is skipped. When not playing, the margin is 0.
    const qint64 below = position() - margin;
    qint64 target = 0;
    bool found = false;
    for (const model::Marker &m : markers()) {
        for (const qint64 edge : {m.start, m.start + m.length}) {
            // Keeps the latest edge below the limit. The found flag lets the first such edge in
            // whatever its value, so the initial 0 is never compared as if it were an edge.
            if (edge < below && (!found || edge > target)) {
                target = edge;
                found = true;
            }
        }
    }
    locate(found ? target : 0);
}

void Transport::stepBy(double seconds)
{
    // Rounds to the nearest frame: 0.01 seconds at 44100 is 441 frames. Negative seconds step
    // back, and locate clamps the result.
    locate(position() + qint64(std::llround(sampleRate() * seconds)));
}

// Scrubbing ----------------------------------------------------------------------------

void Transport::scrubBegin(qint64 frame)
{
    // Where nothing can play, the drag only moves the position; m_scrubbing stays false, so
    // scrubTo takes the same way.
    if (!canPlay()) {
        locate(frame);
        return;
    }
    // Set before the call, so that slots run by the transport during it already find isScrubbing()
    // true.
    m_scrubbing = true;
    m_engineHost->transport()->scrubBegin(clampToLength(frame));
    emit changed();
}

void Transport::scrubTo(qint64 frame)
{
    if (m_scrubbing && hasEngine())
        m_engineHost->transport()->scrubTo(clampToLength(frame));
    else
        locate(frame);
}

void Transport::scrubEnd()
{
    // The transport is told only of a scrub it was given; the signals below are sent after a plain
    // locating drag too.
    if (m_scrubbing && hasEngine())
        m_engineHost->transport()->scrubEnd();
    m_scrubbing = false;
    emit positionChanged();
    emit changed();
}

// Recording ----------------------------------------------------------------------------

void Transport::toggleRecord()
{
    if (!hasEngine())
        return;
    if (isRecording()) {
        stop();
        return;
    }
    if (!m_item)
        return;
    auto *wave = qobject_cast<services::WaveItem *>(m_item.data());
    if (wave && wave->isBusy())
        return;
    // A session with a registered view leaves the whole start to that view, including what to do
    // with running playback. Without a view it is recorded through the service below.
    if (qobject_cast<services::SessionItem *>(m_item.data())) {
        if (ViewCommands *view = viewCommands(m_session)) {
            view->recordSession(true);
            emit changed();
            return;
        }
    }
    // Comes before cursor() is read, so that the start is taken from where stopping left the
    // cursor.
    if (isPlaying())
        m_engineHost->transport()->stop();
    const model::FrameRange s = selectionRange();
    // Set before start(), because signals sent during it can make listeners call position(), which
    // adds the recorded frames to this value.
    m_recordStart = wave && s.length > 0 ? s.start : cursor();
    services::RecordOptions options;
    options.countIn = true;
    services::RecordingService *rs = m_engineHost->recording();
    const services::OpResult result = rs->start(options);
    if (!result.ok)
        showMessage(result.message);
    else if (wave && rs->livePeaks())
        // The take lands where the service put it (the selection's start, also of an empty
        // selection away from the cursor): the position follows the take.
        m_recordStart = rs->livePeaks()->recordingStart();
    emit changed();
}

void Transport::setInputMonitoring(bool on)
{
    if (!hasEngine())
        return;
    const services::OpResult result = m_engineHost->recording()->setInputMonitoring(on);
    if (!result.ok)
        showMessage(result.message);
    // Sent after a refusal as well, so that listeners read isMonitoring() again and show the real
    // state.
    emit changed();
}

} // namespace cv::ui::editor
