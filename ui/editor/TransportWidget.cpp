/*
 * Shows the transport's command buttons, two hold buttons for winding, an input meter and a text
 * for the current state. Every change the controller announces leads to refreshState, which
 * enables the hold buttons, runs or stops the meter's timer and rewrites the text. These widgets
 * are created in build, so refreshState must not run before it.
 */
#include "ui/editor/TransportWidget.h"

#include "core/NumberText.h"
#include "services/Preferences.h"
#include "services/Session.h"
#include "ui/editor/Hub.h"
#include "ui/editor/LevelBar.h"
#include "ui/editor/Transport.h"
#include "ui/kit/FlowLayout.h"
#include "ui/kit/Theme.h"

#include <QLabel>
#include <QToolButton>

namespace cv::ui::editor {

TransportWidget::TransportWidget(Hub *hub, QWidget *parent)
    : FlowPanelWidget(hub, 380, parent)
{
    setObjectName(QStringLiteral("editor.transportPanel"));
    // Sets the pace only, 20 repaints a second; refreshState starts the timer once an input is
    // open.
    m_meterTimer.setInterval(50);
    buildWhenReady();
}

QToolButton *TransportWidget::makeHoldButton(const QString &name, const QString &icon, const QString &tooltip,
                                             double speed)
{
    auto *button = new QToolButton(this);
    button->setObjectName(name);
    button->setAutoRaise(true);
    button->setIconSize(QSize(16, 16));
    button->setIcon(Theme::icon(icon));
    button->setToolTip(tooltip);
    // A click leaves the keyboard focus where it was.
    button->setFocusPolicy(Qt::NoFocus);
    Transport *transport = hub->transport();
    // The controller is the connection's context object, so the connection ends with it and the
    // captured pointer is not used afterwards.
    connect(button, &QToolButton::pressed, transport, [transport, speed] { transport->holdShuttle(speed); });
    connect(button, &QToolButton::released, transport, &Transport::releaseShuttle);
    return button;
}

void TransportWidget::build()
{
    FlowLayout *layout = makeFlowLayout(2, QMargins(4, 2, 4, 2));
    addActionButtons(layout,
                     {QStringLiteral("editor.transport.stop"), QStringLiteral("editor.transport.play"),
                      QStringLiteral("editor.transport.pause"), QStringLiteral("editor.transport.record"),
                      QStringLiteral("editor.transport.loop"), QStringLiteral("editor.transport.goToStart"),
                      QStringLiteral("editor.transport.previousMarker")},
                     16);
    // A negative speed winds backwards.
    m_rewindHold = makeHoldButton(QStringLiteral("button.editor.transport.rewindHold"), QStringLiteral("rewind"),
                                  tr("Rewind (hold)"), -4.0);
    m_fastForwardHold = makeHoldButton(QStringLiteral("button.editor.transport.fastForwardHold"),
                                       QStringLiteral("fast-forward"), tr("Fast Forward (hold)"), 4.0);
    layout->addWidget(m_rewindHold);
    layout->addWidget(m_fastForwardHold);
    addActionButtons(layout,
                     {QStringLiteral("editor.transport.nextMarker"), QStringLiteral("editor.transport.goToEnd"),
                      QStringLiteral("editor.transport.playSelectionOnly"),
                      QStringLiteral("editor.transport.monitorInput")},
                     16);
    m_meter = new LevelBar(hub, this);
    layout->addWidget(m_meter);
    m_stateLabel = new QLabel(this);
    m_stateLabel->setObjectName(QStringLiteral("editor.transportState"));
    layout->addWidget(m_stateLabel);
    // QWidget has several update overloads; this picks the one without arguments.
    connect(&m_meterTimer, &QTimer::timeout, m_meter, qOverload<>(&QWidget::update));
    connect(hub->transport(), &Transport::changed, this, &TransportWidget::refreshState);
    // Fills in the first state, since the signal reports only later changes.
    refreshState();
    fitHeightToWidth(this);
}

// The order of the tests decides which state is named when several hold at once: a running shuttle
// can also count as playing, so its speed is tested first.
QString TransportWidget::stateText() const
{
    const Transport *transport = hub->transport();
    if (transport->isRecording()) {
        // Without a session the text falls back to overwrite.
        const services::Session *session = hub->services().session;
        return session && session->preferences()->recordingWaveMode() == 1 ? tr("Recording (insert)")
                                                                           : tr("Recording (overwrite)");
    }
    // Said first: whatever was started, nothing sounds yet.
    if (transport->isWaiting())
        return tr("Waiting for audio");
    if (transport->isScrubbing())
        return tr("Scrubbing");
    if (const double speed = transport->shuttleSpeed(); speed != 0.0)
        return tr("Shuttle %1x").arg(core::numberText(speed, 'g'));
    if (transport->isPlaying())
        return tr("Playing");
    if (transport->isPaused())
        return tr("Paused");
    if (transport->hasOutput())
        return tr("Stopped");
    return tr("No audio device");
}

void TransportWidget::refreshState()
{
    const Transport *transport = hub->transport();
    const bool canPlay = transport->canPlay();
    m_rewindHold->setEnabled(canPlay);
    m_fastForwardHold->setEnabled(canPlay);
    // The timer is started only when idle, because starting a running QTimer begins its interval
    // anew, and frequent changes would then hold back the repaints.
    if (transport->inputChannelCount() < 1)
        m_meterTimer.stop();
    else if (!m_meterTimer.isActive())
        m_meterTimer.start();
    // Needed once more after the timer stops, so that the last level does not stay on the meter.
    m_meter->update();
    const QString text = stateText();
    if (text == m_stateLabel->text())
        return;
    m_stateLabel->setText(text);
    // A text of another width may wrap the row differently, so the cached layout is dropped before
    // the height is fitted again.
    layout()->invalidate();
    fitHeightToWidth(this);
}

} // namespace cv::ui::editor
