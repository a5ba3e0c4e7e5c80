#include "ui/editor/TimeWidget.h"

#include "services/Session.h"
#include "services/WaveItem.h"
#include "ui/editor/FlowPanelWidget.h"
#include "ui/editor/Hub.h"
#include "ui/editor/RulerTicks.h"
#include "ui/editor/Transport.h"
#include "ui/editor/ViewCommands.h"
#include "ui/editor/WaveView.h"
#include "ui/kit/Theme.h"
#include "ui/panels/framework/PanelDialogs.h"

#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace cv::ui::editor {

namespace {

bool isEscape(const QEvent *event)
{
    return (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride)
           && static_cast<const QKeyEvent *>(event)->key() == Qt::Key_Escape;
}

} // namespace

TimeWidget::TimeWidget(Hub *hub, QWidget *parent)
    : QWidget(parent)
    , m_hub(hub)
{
    setObjectName(QStringLiteral("editor.timePanel"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 2, 4, 2);
    layout->setSpacing(0);

    QFont font = Theme::font();
    font.setPointSizeF(font.pointSizeF() * 2.0);
    font.setWeight(QFont::Bold);
    font.setStyleHint(QFont::Monospace);

    m_display = new QLabel(this);
    m_display->setObjectName(QStringLiteral("editor.timeDisplay"));
    m_display->setFont(font);
    m_display->setAlignment(Qt::AlignCenter);
    m_display->setToolTip(tr("Click to type a time; right-click to change the time format"));
    m_display->setCursor(Qt::IBeamCursor);
    m_display->setMinimumWidth(QFontMetrics(font).horizontalAdvance(QStringLiteral("00:00:00.000")) + 8);

    m_edit = new QLineEdit(this);
    m_edit->setObjectName(QStringLiteral("editor.timeEdit"));
    m_edit->setFont(font);
    m_edit->setAlignment(Qt::AlignCenter);
    m_edit->hide();
    connect(m_edit, &QLineEdit::editingFinished, this, &TimeWidget::commitEdit);
    m_edit->installEventFilter(this);

    layout->addWidget(m_display);
    layout->addWidget(m_edit);
    m_refreshTimer.setInterval(33);
    connect(&m_refreshTimer, &QTimer::timeout, this, &TimeWidget::refresh);

    if (hub && hub->isAttached())
        bind();
    else if (hub)
        connect(hub, &Hub::contextReady, this, &TimeWidget::bind);
}

void TimeWidget::bind()
{
    Transport *transport = m_hub->transport();
    connect(transport, &Transport::changed, this, &TimeWidget::followTransportState);
    connect(transport, &Transport::positionChanged, this, &TimeWidget::refresh);
    connect(transport, &Transport::itemChanged, this, &TimeWidget::refresh);
    connect(m_hub, &Hub::timeFormatChanged, this, &TimeWidget::refresh);
    refresh();
}

void TimeWidget::followTransportState()
{
    const Transport *transport = m_hub ? m_hub->transport() : nullptr;
    const bool moving = transport && (transport->isPlaying() || transport->isRecording() || transport->isScrubbing());
    if (moving && !m_refreshTimer.isActive())
        m_refreshTimer.start();
    else if (!moving && m_refreshTimer.isActive())
        m_refreshTimer.stop();
    refresh();
}

void TimeWidget::refresh()
{
    if (!m_hub || !m_hub->isAttached())
        return;
    const QString text = m_hub->formatTime(m_hub->transport()->position());
    if (text != m_display->text())
        m_display->setText(text);
}

void TimeWidget::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_edit->isHidden()) {
        QWidget::mousePressEvent(event);
        return;
    }
    if (!m_hub || !m_hub->isAttached() || !m_hub->services().session->activeItem())
        return;
    m_edit->setText(m_display->text());
    m_display->hide();
    m_edit->show();
    m_edit->setFocus(Qt::MouseFocusReason);
    m_edit->selectAll();
}

bool TimeWidget::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_edit && isEscape(event)) {
        event->accept();
        if (event->type() == QEvent::KeyPress) {
            m_edit->hide();
            m_display->show();
        }
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TimeWidget::commitEdit()
{
    if (m_edit->isHidden() || !m_hub)
        return;
    bool ok = false;
    const qint64 frame = m_hub->parseTime(m_edit->text(), &ok);
    m_edit->hide();
    m_display->show();
    if (ok) {
        services::Session *session = m_hub->services().session;
        Transport *transport = m_hub->transport();
        WaveView *view = m_hub->view();
        if (session->activeWaveItem() && view) {
            view->locate(frame);
        } else {
            transport->locate(frame);
            ViewCommands *multitrack = viewCommands(session);
            if (session->activeSessionItem() && multitrack)
                multitrack->locate(transport->cursor());
        }
    }
    refresh();
}

void TimeWidget::contextMenuEvent(QContextMenuEvent *event)
{
    if (!m_hub || !m_hub->isAttached())
        return;
    auto *menu = new QMenu(this);
    for (const QString &id : timeFormatCommandIds())
        if (QAction *action = editorAction(m_hub, id))
            menu->addAction(action);
    // The menu runs modally (or a hook answers it), so it is closed once this returns.
    panels::execMenu(menu, event->globalPos());
    menu->deleteLater();
}

} // namespace cv::ui::editor
