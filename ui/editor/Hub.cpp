/*
 * Moves each change of editor state along one path: a setter ignores an equal value, then updates
 * the member, the preferences if the value is stored there, and the bus property, and emits its
 * signal last, so that listeners find the copies already in step. Stored and published copies
 * exist only after attach(). Before it, the setters that have a signal change just the member.
 * Input from outside arrives by two routes: the UiState's toolChanged signal, and an event filter
 * that takes locate requests off the bus and hands them to the transport.
 */
#include "ui/editor/Hub.h"

#include "model/Session.h"
#include "model/SessionData.h"
#include "services/Preferences.h"
#include "services/Session.h"
#include "services/SessionItem.h"
#include "ui/editor/Actions.h"
#include "ui/editor/Transport.h"
#include "ui/editor/WaveView.h"
#include "ui/kit/PropertyBus.h"
#include "ui/kit/SharedNames.h"
#include "ui/kit/UiState.h"
#include "ui/panels/framework/PanelDialogs.h"

#include <QDialog>

#include <algorithm>

namespace cv::ui::editor {

Hub::Hub(QObject *parent)
    : QObject(parent)
    , m_toolId(timeSelectionTool)
{
}

Hub::~Hub() = default;

void Hub::attach(const panels::EditorServices &services)
{
    if (m_attached || !services.session)
        return;
    m_services = services;
    m_attached = true;

    // Stored values go straight into the members rather than through the setters, so loading
    // writes nothing back and emits no change signals.
    services::Preferences *prefs = services.session->preferences();
    m_timeFormat = prefs->timeFormat();
    m_snapEnabled = boolSetting(setting::snapEnabled, true);
    m_spectralVisible = boolSetting(setting::spectralVisible, false);
    // The clamp keeps the cast inside the four scales: a stored 7 becomes 3, a stored -2 becomes
    // 0, and text that is no number reads as 0.
    m_ampScale = AmplitudeScale(std::clamp(prefs->value(QLatin1String(setting::ampScale), 0).toInt(), 0, 3));

    if (QObject *bus = services.uiState) {
        auto *state = qobject_cast<UiState *>(bus);
        // A tool already chosen in the UI state wins over the constructor's default. The cast
        // gives null when the bus is a plain QObject, and then just the properties are published.
        if (state && !state->toolId().isEmpty())
            m_toolId = state->toolId();
        bus::activeTool.set(bus, UiState::toolIdForBus(m_toolId));
        bus::timeFormat.set(bus, m_timeFormat);
        if (state)
            state->setTimeFormat(UiState::timeFormatFromIndex(m_timeFormat));
        bus::snap.set(bus, m_snapEnabled);
        bus::spectralVisible.set(bus, m_spectralVisible);
        // These match the initial values of m_hoverFrame and m_hoverFrequency. setHover() compares
        // with the members, so both sides have to start equal.
        bus::hoverFrame.set(bus, -1);
        bus::hoverFrequency.set(bus, -1.0);
        bus::ampScale.set(bus, int(m_ampScale));
        if (state)
            connect(state, &UiState::toolChanged, this, &Hub::applyTool);
        // Installed after the properties above are set, so publishing the starting values does not
        // run through eventFilter().
        bus->installEventFilter(this);
    }

    m_transport = new Transport(services.session, this);
    m_transport->setServices(m_services);
    m_actions = new Actions(this);
    // Emitted last, so that a listener already finds transport() and actions() non-null.
    emit contextReady();
}

bool Hub::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_services.uiState && m_transport && bus::locate.is(bus::changedName(event))) {
        if (const std::optional<qlonglong> frame = bus::locate.get(watched)) {
            // The request is cleared before it is carried out, so a change event raised by the
            // clearing itself finds no frame left to act on.
            bus::locate.clear(watched);
            m_transport->locate(*frame);
        }
    }
    // The event is passed on rather than consumed, so the bus still gets it.
    return QObject::eventFilter(watched, event);
}

WaveView *Hub::view() const
{
    // The downcast holds because setView() is the one place that assigns m_view, and it takes a
    // WaveView. The QPointer turns null when the widget is destroyed, and casting null gives null.
    return static_cast<WaveView *>(m_view.data());
}

void Hub::setView(WaveView *view)
{
    m_view = view;
    if (m_actions)
        m_actions->watchView(view);
}

void Hub::setTool(const QString &toolId)
{
    applyTool(toolId);
}

void Hub::applyTool(const QString &toolId)
{
    if (toolId.isEmpty() || toolId == m_toolId)
        return;
    // Set before the UI state is told: if setTool() below answers with toolChanged, this method is
    // entered again with the same id and stops at the test above.
    m_toolId = toolId;
    if (QObject *bus = m_services.uiState) {
        bus::activeTool.set(bus, UiState::toolIdForBus(toolId));
        if (auto *state = qobject_cast<UiState *>(bus))
            state->setTool(toolId);
    }
    emit toolChanged(toolId);
}

void Hub::setAmpScale(AmplitudeScale scale)
{
    if (scale == m_ampScale)
        return;
    m_ampScale = scale;
    if (m_services.session)
        m_services.session->preferences()->setValue(QLatin1String(setting::ampScale), int(scale));
    if (m_services.uiState)
        bus::ampScale.set(m_services.uiState, int(scale));
    emit ampScaleChanged();
}

void Hub::setSnapEnabled(bool on)
{
    if (on == m_snapEnabled)
        return;
    m_snapEnabled = on;
    setBoolSetting(setting::snapEnabled, on);
    if (m_services.uiState)
        bus::snap.set(m_services.uiState, on);
    emit snapChanged();
}

void Hub::setSpectralVisible(bool visible)
{
    if (visible == m_spectralVisible)
        return;
    m_spectralVisible = visible;
    setBoolSetting(setting::spectralVisible, visible);
    if (m_services.uiState)
        bus::spectralVisible.set(m_services.uiState, visible);
    emit spectralVisibleChanged(visible);
}

void Hub::setTimeFormat(int index)
{
    // The index is not range-checked and is later cast to core::TimeFormat, so callers must pass a
    // valid one.
    if (index == m_timeFormat)
        return;
    m_timeFormat = index;
    if (m_services.session)
        m_services.session->preferences()->setTimeFormat(index);
    if (QObject *bus = m_services.uiState) {
        bus::timeFormat.set(bus, index);
        if (auto *state = qobject_cast<UiState *>(bus))
            state->setTimeFormat(UiState::timeFormatFromIndex(index));
    }
    emit timeFormatChanged();
}

void Hub::setStatusHint(const QString &hint)
{
    // Without a UI state the hint is not remembered either, so the same hint is still published if
    // it comes again once there is one.
    if (hint == m_statusHint || !m_services.uiState)
        return;
    m_statusHint = hint;
    bus::statusHint.set(m_services.uiState, hint);
}

void Hub::setHover(qint64 frame, double frequency)
{
    QObject *bus = m_services.uiState;
    if (!bus)
        return;
    // Frame and frequency are published separately: moving the pointer straight up or down writes
    // the frequency alone.
    if (frame != m_hoverFrame) {
        m_hoverFrame = frame;
        bus::hoverFrame.set(bus, frame);
    }
    // Written again on every NaN: a NaN equals nothing, itself included.
    if (!(frequency == m_hoverFrequency)) {
        m_hoverFrequency = frequency;
        bus::hoverFrequency.set(bus, frequency);
    }
}

int Hub::sampleRate() const
{
    return m_transport ? m_transport->sampleRate() : 48000;
}

QString Hub::formatTime(qint64 frame) const
{
    // Before attach, at the fallback rate, frame 96000 stands for two seconds.
    return core::formatTime(frame, sampleRate(), core::TimeFormat(m_timeFormat), tempo());
}

qint64 Hub::parseTime(const QString &text, bool *ok) const
{
    return core::parseTime(text.trimmed(), sampleRate(), core::TimeFormat(m_timeFormat), tempo(), 0, ok);
}

core::Tempo Hub::tempo() const
{
    core::Tempo tempo;
    const services::SessionItem *item = m_services.session ? m_services.session->activeSessionItem() : nullptr;
    if (!item)
        return tempo;
    const model::TempoMap &events = item->session()->data()->settings.tempo;
    // Only the first tempo event counts, so a tempo change later in the session does not alter how
    // times are shown or parsed. Without an active item or any event, the default-constructed
    // tempo is returned.
    if (!events.isEmpty()) {
        tempo.bpm = events.front().bpm;
        tempo.beatsPerBar = events.front().beatsPerBar;
        tempo.beatUnit = events.front().beatUnit;
    }
    return tempo;
}

bool Hub::boolSetting(const char *key, bool defaultValue) const
{
    if (!m_services.session)
        return defaultValue;
    return m_services.session->preferences()->value(QLatin1String(key), defaultValue).toBool();
}

void Hub::setBoolSetting(const char *key, bool value)
{
    if (!m_services.session)
        return;
    // The store skips a value it already holds, read back from the file as text or not.
    m_services.session->preferences()->setValue(QLatin1String(key), value);
}

void Hub::showMessage(const QString &text) const
{
    // Empty text is dropped, so callers can pass on a possibly empty error text without testing
    // it.
    if (m_services.showMessage && !text.isEmpty())
        m_services.showMessage(text);
}

int Hub::runDialog(QDialog *dialog) const
{
    return panels::execDialog(dialog);
}

} // namespace cv::ui::editor
