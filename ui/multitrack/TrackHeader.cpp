/*
 * Builds the widgets at the left of the multitrack view: a header per track, and the column that
 * stacks the track and lane headers beside their rows. The column creates and retires headers from
 * the controller's layout rows, places them by the scroll offset, and passes the controller's
 * signals on as a full refresh, a value refresh or a repaint. A header reads the track from the
 * controller's snapshot by id, leaves the shared controls to its binding, and shows more rows of
 * controls as it grows taller. A press on a header starts a small state machine that ends as a
 * selection, a height drag held in one session gesture, or a reorder. For a reorder the column
 * computes the drop index and draws the line.
 */
#include "ui/multitrack/TrackHeader.h"

#include "model/Session.h"
#include "model/SessionData.h"
#include "model/SessionSelection.h"
#include "ui/kit/ModalRun.h"
#include "ui/kit/Theme.h"
#include "ui/multitrack/Controller.h"
#include "ui/multitrack/DisplayHelpers.h"
#include "ui/multitrack/EqThumb.h"
#include "ui/multitrack/LaneHeader.h"
#include "ui/multitrack/LevelMeter.h"
#include "ui/multitrack/RackStrip.h"
#include "ui/multitrack/StripControls.h"

#include <QContextMenuEvent>
#include <QHideEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QSet>
#include <QWheelEvent>

#include <algorithm>

namespace cv::ui::multitrack {

namespace {

// The bottom band of a header that resizes the track instead of selecting it.
constexpr int kEdgeBand = 4;
// A height drag moves nothing until the pointer has moved this far.
constexpr int kHeightThreshold = 2;
// Vertical travel that turns a press into a reorder. A click that wavers by up to 5 pixels stays a
// plain selection.
constexpr int kReorderThreshold = 6;
// Header heights from which the second and third rows of controls appear. At 60 pixels a header
// shows the name row and the knobs; at 74 the routing row joins them.
constexpr int kKnobRowFrom = 50;
constexpr int kRoutingRowFrom = 74;

// Looks a text up under the class's own translation context, so that a free function or a lambda
// that takes the literal as a parameter still finds the TrackHeader entries.
QString headerText(const char *source)
{
    return QCoreApplication::translate("cv::ui::multitrack::TrackHeader", source);
}

// Leaves a widget alone when its rectangle is unchanged, because the layouts run again on
// refreshes that move nothing.
void place(QWidget *widget, const QRect &rect)
{
    if (widget->geometry() != rect)
        widget->setGeometry(rect);
}

} // namespace

// ---- TrackHeader

TrackHeader::TrackHeader(Controller *controller, core::Id trackId, HeaderColumn *column)
    : QWidget(column), m_controller(controller), m_column(column), m_trackId(trackId)
{
    setObjectName(QStringLiteral("trackHeader.%1").arg(trackId));
    // Moves must arrive with no button down too: mouseMoveEvent() uses them to show the resize
    // cursor over the bottom band.
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus);

    m_nameEdit = new QLineEdit(this);
    m_nameEdit->setObjectName(QStringLiteral("trackName"));
    m_nameEdit->setFrame(false);
    m_nameEdit->setFont(Theme::font());
    m_nameEdit->setStyleSheet(QStringLiteral("QLineEdit { padding-top: 0px; padding-bottom: 0px; }"));
    m_nameEdit->setTextMargins(0, 0, 0, 0);
    // Key presses in the name edit pass through eventFilter() first, which lets the binding take
    // Escape and Return before the line edit sees them.
    m_nameEdit->installEventFilter(this);

    const auto letter = [this](const char *text, int role, const char *name, const char *tip) {
        auto *button = new LetterButton(QString::fromLatin1(text), role, this);
        button->setObjectName(QString::fromLatin1(name));
        button->setToolTip(headerText(tip));
        return button;
    };
    m_muteButton = letter("M", Theme::warning, "mute", "Mute");
    m_soloButton = letter("S", Theme::labelBlue, "solo", "Solo");
    m_armButton = letter("R", Theme::error, "arm", "Arm for record");
    m_monitorButton = letter("I", Theme::labelOrange, "monitor", "Monitor input");

    m_volumeKnob = new Knob(this);
    m_volumeKnob->setObjectName(QStringLiteral("volumeKnob"));
    m_volumeKnob->setScale(ValueScale{ValueScale::Kind::VolumeTaper, -144.0, 15.0}, 0.0);
    m_volumeKnob->setToolTip(headerText("Volume"));
    m_volumeField = new DbField(this);
    m_volumeField->setObjectName(QStringLiteral("volumeField"));
    m_panKnob = new Knob(this);
    m_panKnob->setObjectName(QStringLiteral("panKnob"));
    m_panKnob->setScale(ValueScale{ValueScale::Kind::Linear, -1.0, 1.0}, 0.0);
    m_panKnob->setBipolar(true);
    m_panKnob->setToolTip(headerText("Pan"));
    m_panField = new PanField(this);
    m_panField->setObjectName(QStringLiteral("panField"));

    const auto flat = [this](const char *name, const char *icon, const char *tip) {
        auto *button = new FlatButton(this);
        button->setObjectName(QString::fromLatin1(name));
        button->setIconName(QString::fromLatin1(icon));
        button->setToolTip(headerText(tip));
        return button;
    };
    m_automationModeButton = flat("automationMode", "chevron-down", "Automation mode");
    m_lanesToggle = flat("lanesToggle", "automation", "Show automation lanes");
    m_lanesToggle->setCheckable(true);
    m_inputButton = flat("input", "chevron-down", "Input");
    m_outputButton = flat("output", "chevron-down", "Output");

    m_meter = new MeterBar(this);
    m_meter->setObjectName(QStringLiteral("meter"));
    m_rack = new RackStrip(controller, this);
    m_rack->setObjectName(QStringLiteral("rack"));
    m_rack->setTarget(model::RackRef{trackId, 0});
    m_sends = new SendsStrip(controller, this);
    m_sends->setObjectName(QStringLiteral("sends"));
    m_sends->setTrack(trackId);
    m_eqThumb = new EqThumb(controller, trackId, this);

    // The fader stays null, since a header sets the volume with a knob. The lanes toggle is not
    // among the shared controls, so it is connected here.
    TrackControls controls;
    controls.name = m_nameEdit;
    controls.mute = m_muteButton;
    controls.solo = m_soloButton;
    controls.arm = m_armButton;
    controls.monitor = m_monitorButton;
    controls.volumeKnob = m_volumeKnob;
    controls.volumeField = m_volumeField;
    controls.panKnob = m_panKnob;
    controls.panField = m_panField;
    controls.automationMode = m_automationModeButton;
    controls.input = m_inputButton;
    controls.output = m_outputButton;
    controls.meter = m_meter;
    // The binding needs the finished controls, and refresh() calls the binding, so it is created
    // after the widgets and before the first refresh at the end of the constructor.
    m_binding = std::make_unique<TrackControlBinding>(controller, trackId, this, controls, [this] { refresh(); });

    // Listens to clicked, which setChecked() does not emit, so refresh() can set the button from
    // the view state without running this again.
    connect(m_lanesToggle, &QAbstractButton::clicked, this, [this](bool checked) {
        const std::shared_ptr<const model::SessionData> data = m_controller ? m_controller->snapshot() : nullptr;
        const model::Track *t = data ? data->track(m_trackId) : nullptr;
        if (!t)
            return;
        // Turning the lanes on for a track that has no visible lane would show nothing, so the
        // menu for adding a lane opens at once. With one visible lane or more, the click just
        // shows them.
        const bool anyVisible = std::any_of(t->lanes.cbegin(), t->lanes.cend(), [](const model::Lane &l) { return l.visible; });
        m_controller->setAutomationShown(m_trackId, checked);
        if (checked && !anyVisible)
            m_binding->popup(m_lanesToggle, [this](QMenu *menu) { m_controller->fillAddLaneMenu(menu, m_trackId); });
        refresh();
    });
    Theme::updateOnChange(this);
    refresh();
}

// Closes a height gesture that is still open, so that the session is not left grouping edits after
// its header is gone. Does nothing when none is open.
TrackHeader::~TrackHeader()
{
    endHeightGesture(false);
}

const model::Track *TrackHeader::track() const
{
    const std::shared_ptr<const model::SessionData> data = m_controller ? m_controller->snapshot() : nullptr;
    return data ? data->track(m_trackId) : nullptr;
}

// Brings the whole header in line with the model: colour, control states, live values, then the
// layout, which depends on the track's kind and the header's height. The snapshot is held in a
// local for the whole call, since the track pointer points into it. Without a session or when the
// track is gone, the header keeps its last look.
void TrackHeader::refresh()
{
    const std::shared_ptr<const model::SessionData> data = m_controller ? m_controller->snapshot() : nullptr;
    const model::Track *t = data ? data->track(m_trackId) : nullptr;
    if (!t)
        return;
    m_color = trackColor(*t, data->trackIndex(m_trackId));
    m_binding->refreshState();
    m_lanesToggle->setChecked(m_controller->viewState().automationShownTracks.contains(m_trackId));
    refreshValues();
    refreshGeometry(m_rack);
    refreshGeometry(m_sends);
    layoutControls();
    update();
}

// The light part of a refresh, run on the controller's ticks for headers in view. The EQ thumbnail
// is skipped while it is hidden, as it is in a header too low for the routing row.
void TrackHeader::refreshValues()
{
    if (!track())
        return;
    m_binding->refreshValues();
    if (m_eqThumb->isVisible())
        m_eqThumb->refresh();
}

// Places the controls for the current size and hides those that do not fit or do not apply to the
// track's kind. Runs after a resize and at the end of refresh(), since a model change can alter
// what is shown at the same size.
void TrackHeader::layoutControls()
{
    const model::Track *t = track();
    if (!t)
        return;
    const int w = width();
    const int h = height();
    const bool audio = t->kind == model::TrackKind::Audio;
    const bool master = t->kind == model::TrackKind::Master;
    // Ends 4 pixels above the bottom, which leaves the resize band to the header itself.
    place(m_meter, QRect(w - 14, 3, 11, std::max(h - 7, 4)));

    // The right edge of the mute button, moved left past the buttons the kind has. At a width of
    // 200 an audio track puts monitor at 162, arm at 140, solo at 118 and mute at 96; a master has
    // mute alone, at 162.
    int c = w - 18;
    if (audio) {
        place(m_monitorButton, QRect(w - 38, 4, 20, 18));
        place(m_armButton, QRect(w - 60, 4, 20, 18));
        place(m_soloButton, QRect(w - 82, 4, 20, 18));
        c = w - 84;
    } else if (!master) {
        place(m_soloButton, QRect(w - 38, 4, 20, 18));
        c = w - 40;
    }
    m_monitorButton->setVisible(audio);
    m_armButton->setVisible(audio);
    m_soloButton->setVisible(!master);
    place(m_muteButton, QRect(c - 20, 4, 20, 18));
    // The name's height follows the font within 18 to 22 pixels. Half of what exceeds 18 is taken
    // off the top, so the text stays centred on the buttons: a height of 22 starts at y 2 and both
    // centres lie at 13.
    const int H = std::max(std::min(QFontMetrics(m_nameEdit->font()).height() + 4, 22), 18);
    place(m_nameEdit, QRect(11, 4 - (H - 18) / 2, std::max(c - 35, 30), H));

    const bool knobs = h >= kKnobRowFrom;
    for (QWidget *control : std::initializer_list<QWidget *>{m_volumeKnob, m_volumeField, m_panKnob, m_panField,
                                                             m_lanesToggle, m_automationModeButton})
        control->setVisible(knobs);
    if (knobs) {
        place(m_volumeKnob, QRect(11, 25, 22, 22));
        place(m_volumeField, QRect(34, 27, 40, 18));
        place(m_panKnob, QRect(76, 25, 22, 22));
        place(m_panField, QRect(99, 27, 32, 18));
        place(m_lanesToggle, QRect(w - 36, 27, 18, 18));
        // Fills the space between the pan field and the lanes toggle: at a width of 240 it is 68
        // wide and ends at 202, 2 pixels before the toggle.
        place(m_automationModeButton, QRect(134, 27, std::max(w - 172, 30), 18));
    }

    const bool routing = h >= kRoutingRowFrom;
    // The width from the left margin at 11 to the meter's gap at w - 18, which the lower rows
    // divide among themselves.
    const int d = w - 29;
    m_inputButton->setVisible(routing && audio);
    m_outputButton->setVisible(routing && !master);
    m_eqThumb->setVisible(routing);
    if (routing) {
        if (audio) {
            // Thirds, with the remainder of the division going to the thumbnail so that the row
            // still ends at w - 18. At a width of 240, d is 211 and l is 70: input starts at 11,
            // output at 82, and the thumbnail runs from 152 to 222.
            const int l = d / 3;
            place(m_inputButton, QRect(11, 52, l - 1, 18));
            place(m_outputButton, QRect(l + 12, 52, l - 1, 18));
            place(m_eqThumb, QRect(2 * l + 12, 52, d - 2 * l - 1, 20));
        } else if (!master) {
            const int e = d / 2;
            place(m_outputButton, QRect(11, 52, e - 1, 18));
            place(m_eqThumb, QRect(e + 12, 52, d - e - 1, 20));
        } else {
            place(m_eqThumb, QRect(11, 52, d, 20));
        }
    }

    // Whole strip rows that fit. They start at y 76, while 80 is taken off the height, so the
    // strips end at least 4 pixels above the bottom and a press in the resize band reaches the
    // header instead of a strip. A low header gives zero or a negative count, and both strips are
    // hidden.
    const int n = (h - 80) / kStripRowHeight;
    m_rack->setVisible(n >= 1);
    m_sends->setVisible(n >= 1 && !master);
    if (n >= 1) {
        m_rack->setRows(n);
        m_sends->setRows(n);
        // A master has no sends, so its rack takes the full width; otherwise the two strips share
        // it in halves.
        if (master) {
            place(m_rack, QRect(11, 76, d, kStripRowHeight * n));
        } else {
            place(m_rack, QRect(11, 76, d / 2 - 1, kStripRowHeight * n));
            place(m_sends, QRect(d / 2 + 12, 76, d - d / 2 - 1, kStripRowHeight * n));
        }
    }
}

// Selects the whole name, so that typing replaces it. The binding's key handling then commits or
// restores it.
void TrackHeader::startRename()
{
    m_nameEdit->setFocus(Qt::OtherFocusReason);
    m_nameEdit->selectAll();
}

// A true result stops the key here, and the line edit never gets it; keys the binding does not
// consume go on to the edit as usual.
bool TrackHeader::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_nameEdit && event->type() == QEvent::KeyPress)
        return m_binding->handleNameKey(static_cast<QKeyEvent *>(event));
    return QWidget::eventFilter(watched, event);
}

// Decides what a drag from here can become. A press in the bottom band prepares a height drag and
// leaves the selection as it is; elsewhere the track is selected at once and the drag waits for
// the reorder threshold. Without a session no drag mode is set, so later moves do nothing.
void TrackHeader::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_controller || !m_controller->session())
        return;
    // Escape can cancel a drag only if the key press reaches this widget, so the press takes the
    // focus.
    setFocus(Qt::MouseFocusReason);
    const QPoint pos = event->position().toPoint();
    m_pressX = pos.x();
    m_pressY = pos.y();
    if (pos.y() >= height() - kEdgeBand) {
        m_dragMode = DragMode::Height;
        m_startHeight = height();
        return;
    }
    m_binding->selectByPress(event->modifiers().testFlag(Qt::ControlModifier));
    m_dragMode = DragMode::Pressed;
}

// With no button down it just sets the cursor. With the left button down it carries on the drag
// that the press prepared, provided the track still exists and the controller allows edits.
void TrackHeader::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    if (!event->buttons().testFlag(Qt::LeftButton)) {
        setCursor(pos.y() >= height() - kEdgeBand ? Qt::SizeVerCursor : Qt::ArrowCursor);
        return;
    }
    const model::Track *t = track();
    if (!t || !m_controller->isEditable())
        return;
    switch (m_dragMode) {
    case DragMode::Height: {
        // The gesture opens at the first real movement, not at the press, so a click on the band
        // leaves no gesture behind. The session is remembered because the gesture must be closed
        // on the one that opened it, even if the controller has bound another since.
        if (!m_heightGestureOpen) {
            if (std::abs(pos.y() - m_pressY) < kHeightThreshold)
                return;
            m_heightSession = m_controller->session();
            m_heightSession->beginGesture(headerText("Track Height"));
            m_heightGestureOpen = true;
        }
        // Measured from the height at the press rather than step by step, so clamping loses
        // nothing when the pointer comes back. With a start of 100 and a press at y 98, a pointer
        // at y 138 gives 140; one at y 10 gives 12, raised to 40.
        const int newHeight = std::clamp(m_startHeight + (pos.y() - m_pressY), 40, 480);
        // What the calls below need is copied to locals first, so no member of this header is read
        // once the controller has been called. The session is tested again after that call, since
        // its guarded pointer may have become null.
        const core::Id id = m_trackId;
        QPointer<Controller> controller = m_controller;
        QPointer<model::Session> session = m_heightSession;
        controller->setTrackCollapsed(id, false);
        if (session)
            session->setTrackHeight(id, newHeight);
        break;
    }
    case DragMode::Pressed:
        // A master track cannot be moved, so its press never becomes a reorder. Once started, a
        // reorder goes on even if the pointer returns to where it was pressed.
        if (t->kind != model::TrackKind::Master && std::abs(pos.y() - m_pressY) >= kReorderThreshold)
            m_dragMode = DragMode::Reorder;
        if (m_dragMode == DragMode::Reorder)
            m_column->showReorderLine(m_trackId, event->globalPosition().toPoint().y());
        break;
    case DragMode::Reorder:
        m_column->showReorderLine(m_trackId, event->globalPosition().toPoint().y());
        break;
    case DragMode::None:
        break;
    }
}

void TrackHeader::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // The mode is cleared before the drag is finished, so a hide event or a key that comes in
    // during the calls below finds no drag left to end.
    const DragMode mode = m_dragMode;
    m_dragMode = DragMode::None;
    if (mode == DragMode::Height) {
        endHeightGesture(false);
    } else if (mode == DragMode::Reorder) {
        // The index is read before the line is hidden and is -1 when there is no session, in which
        // case nothing moves. It counts positions with the dragged track taken out of the list.
        const int index = m_column->reorderIndex(m_trackId, event->globalPosition().toPoint().y());
        m_column->hideReorderLine();
        if (index >= 0 && m_controller)
            m_controller->moveTrack(m_trackId, index);
    }
}

// Commits the height gesture, or drops it when cancel is set. It may be called at any time and
// repeatedly, as the release, Escape, hide and destructor paths do: without an open gesture it
// returns at once.
void TrackHeader::endHeightGesture(bool cancel)
{
    if (!m_heightGestureOpen)
        return;
    // Cleared before the session is called, so that a call back into this method while the gesture
    // closes does not close it twice.
    m_heightGestureOpen = false;
    if (model::Session *session = m_heightSession.data()) {
        if (cancel)
            session->cancelGesture();
        else
            session->endGesture();
    }
    m_heightSession.clear();
}

// Escape during a height drag or a reorder undoes it: the height gesture is cancelled, or the line
// hidden with no move. With the mode back at None, further moves and the release do nothing
// although the button is still down. Other keys, and Escape when nothing is being dragged, go to
// the base class.
void TrackHeader::keyPressEvent(QKeyEvent *event)
{
    if (event->key() != Qt::Key_Escape || m_dragMode == DragMode::None || m_dragMode == DragMode::Pressed) {
        QWidget::keyPressEvent(event);
        return;
    }
    if (m_dragMode == DragMode::Height)
        endHeightGesture(true);
    else
        m_column->hideReorderLine();
    m_dragMode = DragMode::None;
}

void TrackHeader::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_controller)
        return;
    // The second press of a double click arrives here instead of in mousePressEvent(). Clearing
    // the mode keeps a movement before the release from starting a drag.
    m_dragMode = DragMode::None;
    m_controller->setTrackCollapsed(m_trackId, !m_controller->viewState().collapsedTracks.contains(m_trackId));
}

void TrackHeader::contextMenuEvent(QContextMenuEvent *event)
{
    m_binding->trackMenu(event->globalPos());
}

void TrackHeader::hideEvent(QHideEvent *event)
{
    // A header dropped mid-drag (a new session bound) is hidden at once but deleted only once
    // no menu runs: the old session must not stay grouped until then.
    if (!event->spontaneous()) {
        endHeightGesture(false);
        if (m_dragMode == DragMode::Reorder)
            m_column->hideReorderLine();
        m_dragMode = DragMode::None;
    }
    QWidget::hideEvent(event);
}

void TrackHeader::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutControls();
}

// Paints from left to right the colour bar (8 pixels), the mark of the active track (2 pixels) and
// the panel, tinted when selected. The controls start at x 11, clear of both bars, and the last
// pixel row holds the border line.
void TrackHeader::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const int w = width();
    const int h = height();
    const model::SessionSelection *selection = m_controller ? m_controller->selection() : nullptr;
    const bool selected = selection && selection->tracks().contains(m_trackId);
    const QColor panel = Theme::color(Theme::panel);
    painter.fillRect(rect(), selected ? mixColor(panel, Theme::color(Theme::selection), 0.22) : panel);
    painter.fillRect(QRect(0, 0, 8, h - 1), m_color);
    if (selection && selection->activeTrack() == m_trackId)
        painter.fillRect(QRect(8, 0, 2, h - 1), Theme::color(Theme::textBright));
    painter.fillRect(QRect(0, h - 1, w, 1), Theme::color(Theme::border));
}

// ---- HeaderColumn

HeaderColumn::HeaderColumn(Controller *controller, QWidget *parent) : QWidget(parent), m_controller(controller)
{
    setObjectName(QStringLiteral("multitrack.headers"));
    setFixedWidth(controller->headerWidth());
    // The rows' rectangles take their width from the column, so the headers are laid out again
    // after it changes.
    connect(controller, &Controller::headerWidthChanged, this, [this] {
        setFixedWidth(m_controller->headerWidth());
        layoutHeaders();
    });
    // rebuild() keeps a header whose track id still has a row. On a new session the same id may
    // stand for another track, so the track headers are dropped first.
    connect(controller, &Controller::sessionBound, this, [this] {
        dropAllHeaders();
        rebuild();
    });
    connect(controller, &Controller::layoutChanged, this, &HeaderColumn::rebuild);
    connect(controller, &Controller::viewChanged, this, &HeaderColumn::layoutHeaders);
    // Changed values need no new headers; rows that come or go arrive through layoutChanged and
    // rebuild().
    connect(controller, &Controller::modelChanged, this, [this] {
        for (TrackHeader *header : std::as_const(m_headers))
            header->refresh();
        for (LaneHeader *lane : std::as_const(m_laneHeaders))
            lane->update();
    });
    const auto refreshAll = [this] {
        for (TrackHeader *header : std::as_const(m_headers))
            header->refresh();
    };
    connect(controller, &Controller::busyChanged, this, refreshAll);
    connect(controller, &Controller::uiStateChanged, this, refreshAll);
    // The selection shows only in the header's painting, so a repaint is enough.
    connect(controller, &Controller::selectionChanged, this, [this] {
        for (TrackHeader *header : std::as_const(m_headers))
            header->update();
    });
    connect(controller, &Controller::tick, this, &HeaderColumn::onTick);
    connect(controller, &Controller::renameTrackRequested, this, &HeaderColumn::onRenameRequested);

    // The line must exist before rebuild() below, which raises it. It lets the mouse through, and
    // fills itself from the palette that showReorderLine() sets.
    m_reorderLine = new QWidget(this);
    m_reorderLine->setObjectName(QStringLiteral("reorderLine"));
    m_reorderLine->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_reorderLine->setAutoFillBackground(true);
    m_reorderLine->hide();
    Theme::updateOnChange(this);
    rebuild();
}

QSize HeaderColumn::sizeHint() const
{
    return {width(), 200};
}

void HeaderColumn::dropAllHeaders()
{
    hideReorderLine();
    // The hash is emptied before the first header is retired, so code that runs meanwhile finds
    // none of the old ones in it.
    const QHash<core::Id, TrackHeader *> old = std::exchange(m_headers, {});
    for (TrackHeader *header : old)
        retireWidget(header);
}

// Matches the headers to the layout's rows: existing ones are reused by track id, or by track and
// lane id, missing ones are created, and those without a row are retired. Reuse keeps a header's
// drag or name edit alive through a layout change. Without a session there are no rows, and
// everything is retired.
void HeaderColumn::rebuild()
{
    const std::shared_ptr<const model::SessionData> data = m_controller ? m_controller->snapshot() : nullptr;
    const QList<TrackLayout::Row> rows = data && m_controller ? m_controller->layout().rows() : QList<TrackLayout::Row>();
    QList<LaneHeader *> oldLanes = m_laneHeaders;
    QList<LaneHeader *> lanes;
    QSet<core::Id> seen;
    for (const TrackLayout::Row &row : rows) {
        if (row.kind == TrackLayout::RowKind::Lane) {
            const auto found = std::find_if(oldLanes.begin(), oldLanes.end(), [&row](LaneHeader *lane) {
                return lane->trackId() == row.track && lane->laneId() == row.lane;
            });
            LaneHeader *lane = nullptr;
            if (found != oldLanes.end()) {
                lane = *found;
                // A reused lane leaves the old list, so what remains there after the loop has no
                // row any more.
                oldLanes.erase(found);
            } else {
                lane = new LaneHeader(m_controller, row.track, row.lane, this);
                lane->show();
            }
            lanes.append(lane);
            continue;
        }
        seen.insert(row.track);
        if (!m_headers.contains(row.track)) {
            auto *header = new TrackHeader(m_controller, row.track, this);
            m_headers.insert(row.track, header);
            // A child created after its parent is on screen stays hidden until it is shown.
            header->show();
        }
    }
    for (auto it = m_headers.begin(); it != m_headers.end();) {
        if (seen.contains(it.key())) {
            ++it;
            continue;
        }
        retireWidget(it.value());
        it = m_headers.erase(it);
    }
    for (LaneHeader *lane : oldLanes)
        retireWidget(lane);
    m_laneHeaders = lanes;
    layoutHeaders();
    for (TrackHeader *header : std::as_const(m_headers))
        header->refresh();
    // Headers created above lie over older siblings, so the line goes back on top.
    m_reorderLine->raise();
    update();
}

// Moves the headers to their rows without creating any, which is enough for a scroll. Rows are in
// content coordinates: with a scroll of 100, a row at 250 is placed at 150.
void HeaderColumn::layoutHeaders()
{
    if (!m_controller)
        return;
    const int scroll = m_controller->viewState().scrollY;
    for (const TrackLayout::Row &row : m_controller->layout().rows()) {
        const QRect rect(0, row.y - scroll, width(), row.height);
        QWidget *header = nullptr;
        if (row.kind == TrackLayout::RowKind::Track) {
            header = m_headers.value(row.track);
        } else {
            for (LaneHeader *lane : std::as_const(m_laneHeaders))
                if (lane->trackId() == row.track && lane->laneId() == row.lane)
                    header = lane;
        }
        if (header)
            place(header, rect);
    }
}

// The tracks a dragged one can be dropped between, in session order: not itself, not the master,
// and not one without a row. Tops are content coordinates, before scrolling.
QList<HeaderColumn::Candidate> HeaderColumn::reorderCandidates(core::Id trackId) const
{
    QList<Candidate> out;
    const std::shared_ptr<const model::SessionData> data = m_controller ? m_controller->snapshot() : nullptr;
    if (!data)
        return out;
    const TrackLayout &layout = m_controller->layout();
    for (const auto &t : data->tracks) {
        if (t->id == trackId || t->kind == model::TrackKind::Master)
            continue;
        if (const TrackLayout::Row *row = layout.findTrackRow(t->id))
            out.append(Candidate{t->id, row->y, layout.trackBlockHeight(t->id)});
    }
    return out;
}

// Counts the candidates whose middle lies above the pointer. With three blocks of 100 at 0, 100
// and 200, a pointer at y 160 has passed the middles 50 and 150, so the index is 2. Gives -1
// without a session and 0 when there are no candidates.
int HeaderColumn::reorderIndex(core::Id trackId, int globalY) const
{
    if (!m_controller || !m_controller->snapshot())
        return -1;
    const int y = mapFromGlobal(QPoint(0, globalY)).y() + m_controller->viewState().scrollY;
    int index = 0;
    for (const Candidate &candidate : reorderCandidates(trackId))
        if (candidate.top + candidate.height / 2 < y)
            ++index;
    return index;
}

void HeaderColumn::showReorderLine(core::Id trackId, int globalY)
{
    const int index = reorderIndex(trackId, globalY);
    if (index < 0)
        return;
    const QList<Candidate> candidates = reorderCandidates(trackId);
    int y = 0;
    // The line goes to the top of the candidate that would follow the dropped track, or below the
    // last one when the index is past the end.
    if (index < candidates.size())
        y = candidates.at(index).top;
    else if (!candidates.isEmpty())
        y = candidates.back().top + candidates.back().height;
    // The colour is read at each showing, so it follows a change of theme.
    QPalette palette = m_reorderLine->palette();
    palette.setBrush(QPalette::All, QPalette::Window, Theme::color(Theme::accent));
    m_reorderLine->setPalette(palette);
    // Back from content to widget coordinates, one pixel up so that the 3 pixel line is centred on
    // the boundary.
    m_reorderLine->setGeometry(0, y - m_controller->viewState().scrollY - 1, width(), 3);
    m_reorderLine->show();
    m_reorderLine->raise();
}

void HeaderColumn::hideReorderLine()
{
    m_reorderLine->hide();
}

// Updates live values just for headers in view; those scrolled out of the column's rectangle cost
// nothing.
void HeaderColumn::onTick()
{
    const QRect area = rect();
    for (TrackHeader *header : std::as_const(m_headers))
        if (header->isVisible() && header->geometry().intersects(area))
            header->refreshValues();
    // Stopped too: a locate moves the playhead, and the value shown is the one under it.
    for (LaneHeader *lane : std::as_const(m_laneHeaders))
        if (lane->isVisible() && lane->geometry().intersects(area))
            lane->refreshValue();
}

void HeaderColumn::onRenameRequested(core::Id trackId)
{
    TrackHeader *header = m_headers.value(trackId);
    if (!header)
        return;
    // Scrolled into view first, so that the name edit is on screen when it takes the focus.
    m_controller->scrollTrackIntoView(trackId);
    header->startRename();
}

// A left press on the column's own area clears the track selection.
void HeaderColumn::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_controller)
        return;
    if (model::SessionSelection *selection = m_controller->selection())
        selection->setTracks({});
}

void HeaderColumn::wheelEvent(QWheelEvent *event)
{
    // A purely horizontal movement has no vertical delta and is left to the parent. A usual wheel
    // notch of 120 scrolls by 60 pixels, and turning the wheel up lowers the offset.
    const int dy = event->angleDelta().y();
    if (dy == 0 || !m_controller) {
        event->ignore();
        return;
    }
    m_controller->setScrollY(m_controller->viewState().scrollY - dy / 2);
    event->accept();
}

void HeaderColumn::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Theme::color(Theme::window));
}

void HeaderColumn::contextMenuEvent(QContextMenuEvent *event)
{
    if (!m_controller || !m_controller->session())
        return;
    // The menu borrows the controller's actions and does not own them, so they outlive this local
    // menu. An id without an action is left out.
    QMenu menu(this);
    for (const char *id : {"multitrack.addMonoTrack", "multitrack.addStereoTrack", "multitrack.add51Track",
                           "multitrack.addMonoBus", "multitrack.addStereoBus", "multitrack.add51Bus"})
        if (QAction *action = m_controller->action(QString::fromLatin1(id)))
            menu.addAction(action);
    execMenu(&menu, event->globalPos());
}

} // namespace cv::ui::multitrack
