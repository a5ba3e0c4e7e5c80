/*
 * Shows the transport's position in large type and lets the user type a new one over it. Signals
 * of the transport and the hub refresh the display, and a timer does so while the transport moves.
 * A click swaps the display for a line edit, and commitEdit() or Escape swaps it back. Whether the
 * edit is hidden tells the two states apart, and the handlers rely on it.
 */
#include "ui/editor/TimeWidget.h"

#include "services/Session.h"
#include "services/WaveItem.h"
#include "ui/editor/FlowPanelWidget.h"
#include "ui/editor/Hub.h"
#include "ui/editor/RulerTicks.h"
#include "ui/editor/Transport.h"
#include "ui/editor/ViewCommands.h"
#include "ui/editor/WaveView.h"
#include "ui/kit/SharedNames.h"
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

#include <algorithm>

namespace cv::ui::editor {

namespace {

// Qt offers a key as ShortcutOverride before it sends the KeyPress. Both have to be recognised, or
// a shortcut on Escape could take the key before the entry sees it.
bool isEscape(const QEvent *event)
{
    return (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride)
           && static_cast<const QKeyEvent *>(event)->key() == Qt::Key_Escape;
}

} // namespace

// The time in the largest type up to the panel's own that its room holds, down to the
// theme's: a narrow or low panel shows it smaller rather than cut or under a scroll bar.
class TimeDisplay : public QLabel
{
public:
    TimeDisplay(const QFont &largest, QWidget *parent)
        : QLabel(parent)
        , m_largest(largest)
    {
        m_least = largest;
        // Taking the smaller of the two keeps the lower limit from exceeding the largest size,
        // whatever the theme's font is.
        m_least.setPointSizeF(std::min(largest.pointSizeF(), Theme::font().pointSizeF()));
        setFont(largest);
    }

    void showTime(const QString &text)
    {
        if (text == this->text())
            return;
        // Has to be worked out before setText() replaces the old text.
        const bool lengthChanged = text.size() != this->text().size();
        setText(text);
        fitType();
        // The least room it needs goes with the number of its characters.
        if (lengthChanged)
            updateGeometry();
    }

    // The preferred size comes from a fixed sample in the largest type, so it does not change as
    // the time runs; the minimum follows the text shown.
    QSize sizeHint() const override { return sizeAt(m_largest, QStringLiteral("00:00:00.000")); }
    QSize minimumSizeHint() const override { return sizeAt(m_least, text()); }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QLabel::resizeEvent(event);
        fitType();
    }

private:
    static constexpr int margin = 8;

    // Adds the same margin that fits() asks for, so a label at its minimum size still holds its
    // text in the smallest type.
    QSize sizeAt(const QFont &type, const QString &sample) const
    {
        const QFontMetrics metrics(type);
        const QMargins frame = contentsMargins();
        return QSize(metrics.horizontalAdvance(sample) + margin + frame.left() + frame.right(),
                     metrics.height() + frame.top() + frame.bottom());
    }

    bool fits(const QFont &type, const QRect &room) const
    {
        const QFontMetrics metrics(type);
        return metrics.horizontalAdvance(text()) + margin <= room.width() && metrics.height() <= room.height();
    }

    // Starts from the largest type each time, so the text grows again when the room does. From 20
    // points it tries 19.5, 19 and so on, and stops at the smallest type even if that does not
    // fit. The font is set only when it differs, which spares a new layout at each tick.
    void fitType()
    {
        const QRect room = contentsRect();
        QFont type = m_largest;
        // Half points from the largest down: the type's widths do not scale exactly with it.
        while (type.pointSizeF() > m_least.pointSizeF() && !fits(type, room))
            type.setPointSizeF(std::max(m_least.pointSizeF(), type.pointSizeF() - 0.5));
        if (type != font())
            setFont(type);
    }

    QFont m_largest;
    QFont m_least;
};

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

    m_display = new TimeDisplay(font, this);
    m_display->setObjectName(QStringLiteral("editor.timeDisplay"));
    m_display->setAlignment(Qt::AlignCenter);
    m_display->setToolTip(tr("Click to type a time; right-click to change the time format"));
    m_display->setCursor(Qt::IBeamCursor);

    m_edit = new QLineEdit(this);
    m_edit->setObjectName(QStringLiteral("editor.timeEdit"));
    m_edit->setProperty(valueFieldProperty, true);
    m_edit->setFont(font);
    m_edit->setAlignment(Qt::AlignCenter);
    m_edit->hide();
    // editingFinished comes on Return and also when the edit loses focus, so clicking elsewhere
    // takes over the typed time.
    connect(m_edit, &QLineEdit::editingFinished, this, &TimeWidget::commitEdit);
    m_edit->installEventFilter(this);

    layout->addWidget(m_display);
    layout->addWidget(m_edit);
    // About 30 updates a second.
    m_refreshTimer.setInterval(33);
    connect(&m_refreshTimer, &QTimer::timeout, this, &TimeWidget::refresh);

    // bind() uses the hub's transport, so with a hub not yet attached it waits for contextReady.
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
    // start() on a running QTimer would begin its interval again, so the timer is touched only
    // when the state changes. The refresh at the end also shows the place where the transport
    // stopped.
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
    // Runs during an entry too: the hidden display is kept up to date and the typed text is left
    // alone.
    m_display->showTime(m_hub->formatTime(m_hub->transport()->position()));
}

void TimeWidget::mousePressEvent(QMouseEvent *event)
{
    // A left click during an entry is passed on, since starting again would overwrite what was
    // typed.
    if (event->button() != Qt::LeftButton || !m_edit->isHidden()) {
        QWidget::mousePressEvent(event);
        return;
    }
    if (!m_hub || !m_hub->isAttached() || !m_hub->services().session->activeItem())
        return;
    // The entry takes the room of the display, in the type the display fits into it.
    m_edit->setFont(m_display->font());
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
        // Accepting the override makes Qt deliver Escape as a key press, and that press ends the
        // entry. The edit is hidden without a commit, so the typed text is dropped.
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
    // Hiding the edit takes its focus away, which can emit editingFinished once more. This check
    // ends that second call, and the one that follows Escape.
    if (m_edit->isHidden() || !m_hub)
        return;
    bool ok = false;
    const qint64 frame = m_hub->parseTime(m_edit->text(), &ok);
    m_edit->hide();
    m_display->show();
    // Text that cannot be parsed moves nothing; the display returns with the current time.
    if (ok) {
        services::Session *session = m_hub->services().session;
        Transport *transport = m_hub->transport();
        WaveView *view = m_hub->view();
        // With a waveform item active the view does the move. Otherwise the transport goes first,
        // and the multitrack view is given the cursor the transport then reports, not the typed
        // frame.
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
