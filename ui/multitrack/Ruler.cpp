/*
 * Draws the strip above a multitrack timeline (time or bar ticks, markers, selected range, loop
 * and playhead) and turns mouse input on it into playhead, marker, selection and zoom changes.
 * Positions pass through frameUnder and xOf, which read the controller's current zoom and scroll,
 * so no pixel position is cached. A left press picks a drag mode, moves act on that mode, and
 * release ends it. Moving a marker wraps its edits in one session gesture, which closeGesture ends
 * by keeping or cancelling it. Painting and ticks share m_shownPlayhead, so the playhead can move
 * with narrow repaints.
 */
#include "ui/multitrack/Ruler.h"

#include "model/Session.h"
#include "model/SessionSelection.h"
#include "model/TempoMap.h"
#include "ui/kit/Theme.h"
#include "ui/multitrack/Controller.h"
#include "ui/multitrack/DisplayHelpers.h"
#include "ui/multitrack/ViewCoordinates.h"

#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace cv::ui::multitrack {

namespace {

constexpr int kHeight = 34;
// Flags are painted down to y = 12, and the loop bar and selection start at y = 13. A press at or
// above this height is tested against the flags first.
constexpr double kMarkerLane = 13.0;
constexpr int kRulerMaxGridLines = 4000;

} // namespace

// The controller must not be null: the initialiser list already reads its playhead. The handlers
// below test m_controller again because it can be gone by the time they run.
Ruler::Ruler(Controller *controller, QWidget *parent)
    : QWidget(parent), m_controller(controller), m_shownPlayhead(controller->playheadFrame())
{
    setObjectName(QStringLiteral("multitrack.ruler"));
    setFixedHeight(kHeight);
    // Moves must arrive with no button held too, since mouseMoveEvent reports the frame under the
    // pointer to the controller.
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus);
    Theme::updateOnChange(this);
    const auto repaint = [this] { update(); };
    connect(controller, &Controller::sessionBound, this, [this] {
        // A marker drag belongs to the session bound so far: put its marker back there.
        closeGesture(false);
        // With the mode cleared, further moves with the button still down cannot carry the old
        // marker id into the new session.
        m_dragMode = DragMode::None;
        // The whole strip is painted anew: the playhead can start from where it now stands.
        m_shownPlayhead = m_controller->playheadFrame();
        update();
    });
    connect(controller, &Controller::viewChanged, this, repaint);
    connect(controller, &Controller::selectionChanged, this, repaint);
    connect(controller, &Controller::uiStateChanged, this, repaint);
    // A plain edit repaints only if it touched settings, tempo or markers, the parts of the model
    // drawn here. Any change of another kind repaints regardless.
    connect(controller, &Controller::modelChanged, this, [this](const model::SessionChange &change) {
        if (change.kind != model::SessionChange::Edit || change.settingsChanged || change.tempoChanged
            || change.markersChanged)
            update();
    });
    connect(controller, &Controller::tick, this, &Ruler::onTick);
}

// A marker drag still in progress is cancelled, not committed, so the session is not left with an
// open gesture.
Ruler::~Ruler()
{
    closeGesture(false);
}

QSize Ruler::sizeHint() const
{
    return {200, kHeight};
}

// Does nothing without an open gesture, so callers need not check first. The flag is cleared
// before the session is called, so a nested call finds nothing left to close. The session is the
// one the gesture began on, which may no longer be the controller's.
void Ruler::closeGesture(bool commit)
{
    if (!m_gestureOpen)
        return;
    m_gestureOpen = false;
    closeSessionGesture(m_gestureSession.data(), commit);
    m_gestureSession = nullptr;
}

// The result is not limited to the timeline's start; callers clamp it to 0 themselves.
core::Frames Ruler::frameUnder(double x) const
{
    const ViewState &view = m_controller->viewState();
    return frameAtX(view.framesPerPixel, view.scrollX, x);
}

double Ruler::xOf(double frame) const
{
    const ViewState &view = m_controller->viewState();
    return xOfFrame(view.framesPerPixel, view.scrollX, frame);
}

// Returns one flag per marker at the same index, which painting and hit tests rely on. A rectangle
// runs from 5 pixels left of the marker to 3 past its name. Two markers at x = 100, the first with
// a name 40 pixels wide: the first name spans 108 to 148 and its rectangle 95 to 151, and the
// second name starts at 154.
QList<Ruler::MarkerFlag> Ruler::markerFlags(const model::MarkerList &markers) const
{
    const QFontMetricsF metrics(Theme::smallFont());
    // Each name starts after the one before it: markers that start together (a cue and a
    // range at one frame) would otherwise write their names over each other.
    constexpr double gap = 6.0;
    // Far enough left that the first name is placed by its own marker alone.
    double previousEnd = -1e9;
    QList<MarkerFlag> flags;
    flags.reserve(markers.size());
    for (const model::Marker &marker : markers) {
        const double x = xOf(double(marker.start));
        const double nameLeft = std::max(x + 8.0, previousEnd + gap);
        previousEnd = nameLeft + metrics.horizontalAdvance(marker.name);
        flags.append({QRectF(QPointF(x - 5.0, 0.0), QPointF(previousEnd + 3.0, kMarkerLane)), nameLeft});
    }
    return flags;
}

// Repaints only when the playhead has reached another pixel column. The old column is worked out
// from the stored frame with the current view; view changes repaint the whole strip, so it matches
// what is on screen.
void Ruler::onTick()
{
    if (!m_controller)
        return;
    const core::Frames now = m_controller->playheadFrame();
    const int shown = playheadColumn(m_shownPlayhead);
    const int p = playheadColumn(now);
    m_shownPlayhead = now;
    if (p == shown)
        return;
    // The head reaches 6 pixels to each side of the column's centre. For column 100 it spans 94.5
    // to 106.5, and the 15 pixels from 93 cover it with room for smoothed edges.
    update(QRect(shown - 7, 0, 15, height()));
    update(QRect(p - 7, 0, 15, height()));
}

int Ruler::playheadColumn(core::Frames frame) const
{
    return int(std::floor(xOf(double(frame))));
}

// ---- painting

void Ruler::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const int w = width();
    const int h = height();
    painter.fillRect(rect(), Theme::color(Theme::timelineRuler));
    painter.fillRect(QRectF(0, h - 1, w, 1), Theme::color(Theme::border));
    const auto data = m_controller ? m_controller->snapshot() : nullptr;
    if (!data)
        return;
    const ViewState &view = m_controller->viewState();
    const int rate = data->settings.sampleRate;
    // Scroll is measured in frames. With scroll 48000, 100 frames per pixel and a width of 800,
    // the visible span is 48000 to 128001; the extra frame keeps a tick at the right edge.
    const core::Frames start = std::max<core::Frames>(0, std::llround(view.scrollX));
    const core::Frames end = std::llround(w * view.framesPerPixel + view.scrollX) + 1;
    painter.setFont(Theme::smallFont());

    if (const model::SessionSelection *selection = m_controller->selection()) {
        const model::FrameRange range = selection->timeRange();
        if (range.length > 0)
            painter.fillRect(QRectF(xOf(double(range.start)), 13, double(range.length) / view.framesPerPixel, h - 14),
                             withAlpha(Theme::color(Theme::textBright), 0.18));
    }
    const model::FrameRange loop = m_controller->loopRange();
    // At least 2 pixels wide, so a short loop stays visible when zoomed far out.
    if (loop.length > 0)
        painter.fillRect(QRectF(xOf(double(loop.start)), 13, std::max(double(loop.length) / view.framesPerPixel, 2.0), 3),
                         Theme::color(Theme::workArea));

    MusicalGrid grid;
    if (m_controller->musicalGrid(&grid))
        paintBarTicks(painter, start, end, rate);
    else
        paintTimeTicks(painter, start, end, rate);

    const QColor marker = Theme::color(Theme::marker);
    const QList<MarkerFlag> flags = markerFlags(data->markers);
    for (qsizetype i = 0; i < data->markers.size(); ++i) {
        const model::Marker &m = data->markers.at(i);
        const MarkerFlag &flag = flags.at(i);
        const double x = xOf(double(m.start));
        if (flag.rect.right() < 0 || x > w + 6)
            continue;
        if (m.length > 0)
            painter.fillRect(QRectF(x, 0, double(m.length) / view.framesPerPixel, 12), withAlpha(marker, 0.35));
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(Qt::NoPen);
        painter.setBrush(marker);
        painter.drawPolygon(QPolygonF({QPointF(x - 5, 0.5), QPointF(x + 5, 0.5), QPointF(x + 5, 7), QPointF(x, 12),
                                       QPointF(x - 5, 7)}));
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(Theme::color(Theme::text));
        painter.drawText(QRectF(flag.nameLeft, 0, flag.rect.right() - flag.nameLeft, 12), Qt::AlignLeft | Qt::AlignVCenter,
                         m.name);
    }

    // Draws the stored frame rather than asking the controller again: onTick clears the column
    // computed from this value, and a newer one painted here would leave a stale head behind. The
    // half pixel centres the head on the one-pixel line below it.
    const double x = playheadColumn(m_shownPlayhead) + 0.5;
    if (x >= -6 && x <= w + 6) {
        const QColor current = Theme::color(Theme::currentTime);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(Qt::NoPen);
        painter.setBrush(current);
        painter.drawPolygon(QPolygonF({QPointF(x - 6, 14), QPointF(x + 6, 14), QPointF(x + 6, 22), QPointF(x, 28),
                                       QPointF(x - 6, 22)}));
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.fillRect(QRectF(x - 0.5, 28, 1, h - 28), current);
    }
}

void Ruler::paintTimeTicks(QPainter &painter, core::Frames start, core::Frames end, int rate)
{
    const int h = height();
    const core::Frames step = rulerStep(m_controller->viewState().framesPerPixel, rate, m_controller->timeFormat(), 90.0);
    // Splits each labelled step into 5, 2 or 1 parts, whichever first divides it evenly, so small
    // ticks fall on whole frames. A step of 48000 gives ticks 9600 apart; an odd step not
    // divisible by 5 gets none.
    const int n = step % 5 == 0 ? 5 : (step % 2 == 0 ? 2 : 1);
    const QColor text = Theme::color(Theme::text);
    const QColor dim = Theme::color(Theme::textDim);
    // Starts at the multiple of the step at or before the left edge, so a label that begins
    // outside the view still shows its tail. With start 50000 and step 48000, the first is 48000.
    for (core::Frames v = step * (start / step); v <= end; v += step) {
        const double x = std::floor(xOf(double(v)));
        painter.setPen(text);
        painter.drawLine(QPointF(x + 0.5, h - 13), QPointF(x + 0.5, h - 1));
        painter.drawText(QPointF(x + 0.5 + 3, h - 14), m_controller->formatTime(v));
        painter.setPen(dim);
        for (int i = 1; i < n; ++i) {
            const double sx = std::floor(xOf(double(v + step * i / n))) + 0.5;
            painter.drawLine(QPointF(sx, h - 6), QPointF(sx, h - 1));
        }
    }
}

// Call it only with a snapshot present and musicalGrid returning true, as paintEvent does; neither
// is checked again here.
void Ruler::paintBarTicks(QPainter &painter, core::Frames start, core::Frames end, int rate)
{
    const auto data = m_controller->snapshot();
    const int h = height();
    const double fpp = m_controller->viewState().framesPerPixel;
    const model::TempoMap &tempo = data->settings.tempo;
    MusicalGrid grid;
    m_controller->musicalGrid(&grid);
    const model::GridSpec spec = grid.spec();
    const QColor text = Theme::color(Theme::text);
    const QColor dim = Theme::color(Theme::textDim);
    for (core::Frames a : model::gridLines(tempo, rate, model::FrameRange{start, end - start}, spec, kRulerMaxGridLines)) {
        const model::BarBeat at = model::barBeatAt(tempo, rate, a);
        const double x = std::floor(xOf(double(a))) + 0.5;
        const bool onBeat = at.fraction < 1e-6;
        // Ticks are 12 pixels high at a bar, 7 at another beat and 4 between beats. The height
        // also picks the colour: only bar ticks get the bright one.
        const int length = onBeat && at.beat == 0 ? 12 : (onBeat ? 7 : 4);
        painter.setPen(length == 12 ? text : dim);
        painter.drawLine(QPointF(x, h - 1 - length), QPointF(x, h - 1));
    }
    const model::TempoEvent event = model::tempoAt(tempo, start);
    const double perBeat = model::framesPerBeat(event, rate);
    const double barPixels = perBeat * event.beatsPerBar / fpp;
    // Doubles the number of bars per label until labels are at least 56 pixels apart. With 24000
    // frames per beat, 4 beats per bar and 2000 frames per pixel, a bar takes 48 pixels, so every
    // second bar is numbered. The upper limit ends the loop even when a bar is vanishingly narrow.
    qint64 step = 1;
    while (double(step) * barPixels < 56.0 && step < (qint64(1) << 40))
        step *= 2;
    qint64 bar = model::barBeatAt(tempo, rate, start).bar;
    // Aligns to a multiple of the step, so scrolling does not change which bars are numbered. Bars
    // count from 0 here and from 1 on screen: a step of 8 shows 1, 9, 17.
    bar -= bar % step;
    for (; model::frameAtBarBeat(tempo, rate, bar, 0) <= end; bar += step) {
        const double x = xOf(double(model::frameAtBarBeat(tempo, rate, bar, 0)));
        if (x >= -40) {
            painter.setPen(text);
            painter.drawText(QPointF(x + 3, h - 14), QString::number(bar + 1));
        }
        // Beats are labelled as well once a bar is 240 pixels wide. The first beat is left out
        // because the bar number already stands there.
        if (barPixels >= 240.0 && step == 1) {
            painter.setPen(dim);
            for (int k = 1; k < event.beatsPerBar; ++k)
                painter.drawText(QPointF(xOf(double(model::frameAtBarBeat(tempo, rate, bar, k))) + 3, h - 14),
                                 QStringLiteral("%1.%2").arg(bar + 1).arg(k + 1));
        }
    }
}

// ---- input

void Ruler::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_controller || !m_controller->item()) {
        QWidget::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    const QPointF point = event->position();
    m_pressFrame = std::max<core::Frames>(0, frameUnder(point.x()));
    // Commits a gesture left open by an earlier drag whose release did not arrive, before a new
    // drag begins.
    closeGesture(true);
    m_scrubbing = false;
    const auto data = m_controller->snapshot();
    // Flags are tested before Shift, so a Shift press on a flag still grabs the marker. Where
    // flags overlap, the first in the list wins.
    if (data && point.y() <= kMarkerLane) {
        const QList<MarkerFlag> flags = markerFlags(data->markers);
        for (qsizetype i = 0; i < data->markers.size(); ++i) {
            const model::Marker &m = data->markers.at(i);
            if (flags.at(i).rect.contains(point)) {
                m_dragMode = DragMode::MoveMarker;
                m_markerId = m.id;
                // Keeps the marker from jumping to the pointer. Grabbed at 48200, a marker at
                // 48000 has an offset of 200, so a pointer at 96200 asks for 96000 before
                // snapping.
                m_grabOffset = m_pressFrame - m.start;
                return;
            }
        }
    }
    if (event->modifiers() & Qt::ShiftModifier) {
        m_dragMode = DragMode::SelectRange;
        return;
    }
    m_dragMode = DragMode::Locate;
    m_controller->locate(m_controller->snap(m_pressFrame));
}

void Ruler::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_controller)
        return;
    const core::Frames f = std::max<core::Frames>(0, frameUnder(event->position().x()));
    m_controller->setHoverFrame(f);
    if (m_dragMode == DragMode::None || !(event->buttons() & Qt::LeftButton))
        return;
    switch (m_dragMode) {
    case DragMode::Locate:
        // Scrubbing starts only with a stopped transport and once the pointer has left the pressed
        // frame, so a plain click just locates. During playback, the drag moves the playhead to
        // snapped positions instead.
        if (m_controller->transport() && !m_controller->isPlaying() && !m_scrubbing && f != m_pressFrame) {
            m_controller->scrubBegin(f);
            m_scrubbing = true;
        }
        if (m_scrubbing)
            m_controller->scrubTo(f);
        else
            m_controller->locate(m_controller->snap(f));
        break;
    case DragMode::MoveMarker: {
        const auto data = m_controller->snapshot();
        const model::Marker *marker = data ? data->marker(m_markerId) : nullptr;
        model::Session *session = m_controller->session();
        if (!marker || !session || !m_controller->isEditable())
            break;
        // The open gesture belongs to another session, so edits made now would fall outside it.
        if (m_gestureOpen && m_gestureSession != session)
            break;
        const core::Frames d = m_controller->snap(std::max<core::Frames>(0, f - m_grabOffset));
        if (d == marker->start)
            break;
        // The gesture opens on the first real change of position, so clicking a flag without
        // moving it opens none. Later moves join the same gesture.
        if (!m_gestureOpen) {
            session->beginGesture(tr("Move Marker"));
            m_gestureOpen = true;
            m_gestureSession = session;
        }
        model::Marker moved = *marker;
        moved.start = d;
        session->editMarker(moved, tr("Move Marker"));
        break;
    }
    case DragMode::SelectRange:
        if (model::SessionSelection *selection = m_controller->selection()) {
            // Not snapped to the edges of the range being drawn.
            selection->setTimeRange(model::FrameRange{});
            const core::Frames a = m_controller->snap(f);
            const core::Frames c = m_controller->snap(m_pressFrame);
            // The range comes out the same whichever way the pointer went: pressed at 96000 and
            // dragged to 48000, it starts at 48000 and is 48000 long.
            selection->setTimeRange(model::FrameRange{std::min(a, c), std::abs(a - c)});
        }
        break;
    case DragMode::None:
        break;
    }
}

void Ruler::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_controller) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    const DragMode old = m_dragMode;
    m_dragMode = DragMode::None;
    if (old == DragMode::MoveMarker)
        closeGesture(true);
    m_gestureOpen = false;
    // The scrub ends before the playhead is placed. The final position is the frame under the
    // pointer, unsnapped like the scrub itself.
    if (m_scrubbing) {
        m_scrubbing = false;
        m_controller->scrubEnd();
        m_controller->locate(std::max<core::Frames>(0, frameUnder(event->position().x())));
    }
}

// Escape during a marker drag cancels the gesture. The mode must be cleared too, or the next move
// with the button held would open a new gesture and move the marker again.
void Ruler::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && m_dragMode == DragMode::MoveMarker) {
        closeGesture(false);
        m_dragMode = DragMode::None;
        return;
    }
    QWidget::keyPressEvent(event);
}

void Ruler::wheelEvent(QWheelEvent *event)
{
    const int dy = event->angleDelta().y();
    // An event with no vertical movement, or with no item to zoom, is ignored so that the parent
    // widget can handle it.
    if (!m_controller || !m_controller->item() || dy == 0) {
        event->ignore();
        return;
    }
    // One wheel notch is 120 units. A notch up takes 1000 frames per pixel to 800, a notch down to
    // 1250, and two half notches equal a full one.
    m_controller->setZoom(m_controller->viewState().framesPerPixel * std::pow(0.8, double(dy) / 120.0),
                          event->position().x());
    event->accept();
}

void Ruler::contextMenuEvent(QContextMenuEvent *event)
{
    if (!m_controller || !m_controller->item())
        return;
    // Snapped once and captured by value, so adding a marker and moving the playhead use the place
    // clicked, even if the view scrolls while the menu is open.
    const core::Frames frame = m_controller->snap(std::max<core::Frames>(0, frameUnder(event->pos().x())));
    const auto data = m_controller->snapshot();
    // Holds an id, not an index or pointer, because the marker list may change before the menu
    // entry is chosen. 0 means no marker was hit.
    core::Id hitMarker = 0;
    if (data) {
        const QList<MarkerFlag> flags = markerFlags(data->markers);
        for (qsizetype i = 0; i < data->markers.size(); ++i) {
            if (flags.at(i).rect.contains(event->pos()))
                hitMarker = data->markers.at(i).id;
        }
    }
    QMenu menu(this);
    const bool editable = m_controller->isEditable();
    QAction *add = menu.addAction(tr("Add Session Marker Here"));
    add->setObjectName(QStringLiteral("ruler.addMarker"));
    add->setEnabled(editable);
    connect(add, &QAction::triggered, this, [this, frame] {
        if (m_controller)
            m_controller->addMarkerAt(frame);
    });
    if (hitMarker) {
        QAction *remove = menu.addAction(tr("Delete Marker"));
        remove->setObjectName(QStringLiteral("ruler.deleteMarker"));
        remove->setEnabled(editable);
        connect(remove, &QAction::triggered, this, [this, hitMarker] {
            if (model::Session *session = m_controller ? m_controller->session() : nullptr)
                m_controller->reportIfRefused(session->deleteMarkers({hitMarker}));
        });
    }
    menu.addSeparator();
    // This action belongs to the controller and is merely shown here; the menu does not take
    // ownership of it.
    if (QAction *loop = m_controller->action(QStringLiteral("multitrack.loopSelection")))
        menu.addAction(loop);
    QAction *locate = menu.addAction(tr("Move Playhead Here"));
    locate->setObjectName(QStringLiteral("ruler.locate"));
    connect(locate, &QAction::triggered, this, [this, frame] {
        if (m_controller)
            m_controller->locate(frame);
    });
    execMenu(&menu, event->globalPos());
}

} // namespace cv::ui::multitrack
