// Zooming and scrolling the waveform view: its slots, the wheel, the navigation drags,
// scrolling while a drag is held outside the content, and binding the view to a file.

#include "ui/editor/WaveView.h"

#include "model/WaveDocument.h"
#include "services/Preferences.h"
#include "services/Session.h"
#include "services/WaveItem.h"
#include "ui/editor/Actions.h"
#include "ui/editor/Hub.h"
#include "ui/editor/Transport.h"

#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace cv::ui::editor {

namespace {

// Turns wheel steps, zoom commands and navigation drags into changes of the visible frame range
// and the amplitude zoom. Most horizontal changes alter a copy of m_range and hand it to
// applyRange, while vertical ones go through setAmplitude, which repaints and emits viewChanged.
// pressOverview picks a drag mode from where the press falls, and moveNavigation then reads that
// mode with the values saved for the drag. Locating and selecting write the item's selection
// before moving the transport, and the edit commands are passed to the hub's actions when the view
// shows a file.
constexpr char navigationSplitKey[] = "editor/spectral/split";

} // namespace

void WaveView::zoomIn()
{
    const double x = xForFrame(double(m_playheadFrame));
    // The playhead stays put while the view zooms around it, but only if it is inside the content;
    // otherwise the middle of the view is the fixed point.
    zoomAtX(x >= 0.0 && x <= contentWidth() ? x : contentWidth() / 2.0, 2.0);
}

void WaveView::zoomOut()
{
    const double x = xForFrame(double(m_playheadFrame));
    zoomAtX(x >= 0.0 && x <= contentWidth() ? x : contentWidth() / 2.0, 0.5);
}

void WaveView::zoomAtX(double x, double factor)
{
    ViewRange next = m_range;
    next.zoomAt(x, factor);
    applyRange(next);
}

void WaveView::zoomToSelection()
{
    if (!m_item)
        return;
    const model::FrameRange selected = selection().range;
    if (selected.length > 0)
        zoomToRange(selected.start, selected.start + selected.length);
}

void WaveView::zoomInAtInPoint()
{
    if (!m_item)
        return;
    ViewRange next = m_range;
    next.setFramesPerPixelAt(next.framesPerPixel / 2.0, next.width / 2.0);
    // Reads framesPerPixel back from next, so the centring uses the new zoom. With a width of 800
    // and 100 frames per pixel halved to 50, the view spans 40000 frames, and an in point at
    // 100000 puts the start at 80000.
    next.scrollTo(double(selection().range.start) - next.width * next.framesPerPixel / 2.0);
    applyRange(next);
}

void WaveView::zoomInAtOutPoint()
{
    if (!m_item)
        return;
    const model::FrameRange selected = selection().range;
    ViewRange next = m_range;
    next.setFramesPerPixelAt(next.framesPerPixel / 2.0, next.width / 2.0);
    next.scrollTo(double(selected.start + selected.length) - next.width * next.framesPerPixel / 2.0);
    applyRange(next);
}

void WaveView::setAmplitude(const AmplitudeZoom &amplitude)
{
    m_amplitude = amplitude;
    update();
    emit viewChanged();
}

void WaveView::zoomInAmplitude()
{
    AmplitudeZoom next = m_amplitude;
    next.zoomAt(1.5, next.center);
    setAmplitude(next);
}

void WaveView::zoomOutAmplitude()
{
    AmplitudeZoom next = m_amplitude;
    // The reciprocal of the 1.5 in zoomInAmplitude, so one step out undoes one step in.
    next.zoomAt(2.0 / 3.0, next.center);
    setAmplitude(next);
}

void WaveView::resetAmplitudeZoom()
{
    setAmplitude(AmplitudeZoom());
}

void WaveView::locateTransport(qint64 frame)
{
    if (Transport *transport = m_hub ? m_hub->transport() : nullptr)
        transport->locate(frame);
}

void WaveView::locate(qint64 frame)
{
    if (!m_item)
        return;
    // The file length itself is a valid position, just after the last frame. The zero-length range
    // set next acts as the cursor.
    const qint64 at = std::clamp<qint64>(frame, 0, m_item->document()->length());
    m_item->selection()->setRange({at, 0});
    locateTransport(at);
    ensureVisible(at);
}

void WaveView::ensureVisible(qlonglong frame)
{
    const double x = xForFrame(double(frame));
    if (x >= 0.0 && x <= contentWidth())
        return;
    // Reached only when the frame is off screen, and puts it in the middle; a frame already in
    // view causes no scrolling.
    scrollToFrame(double(frame) - m_range.width * m_range.framesPerPixel / 2.0);
}

void WaveView::selectVisibleRange()
{
    if (!m_item)
        return;
    const qint64 length = m_item->document()->length();
    // Rounds inwards so that partly visible frames are left out: a view from 10.4 to 99.7 selects
    // 11 up to 99, a length of 88. Using from as the lower bound below keeps the length at zero or
    // more when no whole frame boundary is in view.
    const qint64 from = std::clamp<qint64>(qint64(std::ceil(m_range.startFrame)), 0, length);
    const qint64 to = std::clamp<qint64>(qint64(std::floor(m_range.startFrame + m_range.width * m_range.framesPerPixel)),
                                         from, length);
    m_item->selection()->setRange({from, to - from});
    locateTransport(from);
}

void WaveView::wheelEvent(QWheelEvent *event)
{
    const QPoint angle = event->angleDelta();
    const int delta = angle.y() != 0 ? angle.y() : angle.x();
    if (!m_item || delta == 0) {
        event->ignore();
        return;
    }
    event->accept();
    // Qt reports 120 units for a notch of an ordinary wheel, and finer devices give fractions. The
    // zooms raise a base to this power, so two half steps equal one whole step.
    const double d = delta / 120.0;
    const QPointF pos = event->position();
    const Hit hit = hitTest(pos);
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    if (hit.zone == HitZone::AmplitudeGutter || (modifiers & (Qt::ControlModifier | Qt::AltModifier))) {
        // Zooms around the value under the pointer where there is one, and around the current
        // centre elsewhere.
        const bool valueUnder = hit.zone == HitZone::WaveLane || hit.zone == HitZone::AmplitudeGutter;
        AmplitudeZoom next = m_amplitude;
        next.zoomAt(std::pow(1.25, d), valueUnder ? valueAtY(hit.lane, pos.y()) : next.center);
        setAmplitude(next);
        return;
    }
    const double viewFrames = m_range.width * m_range.framesPerPixel;
    if ((modifiers & Qt::ShiftModifier) || angle.y() == 0) {
        // A positive step moves towards the start by 15% of the view, so a view of 100000 frames
        // moves by 15000 per notch.
        scrollToFrame(m_range.startFrame - viewFrames * d * 0.15);
        return;
    }
    if (hit.zone == HitZone::Overview) {
        scrollToFrame(m_range.startFrame - viewFrames * d * 0.25);
        return;
    }
    zoomAtX(std::clamp(pos.x(), 0.0, double(contentWidth())), std::pow(1.3, d));
    // The pointer has not moved but the audio beneath it has, so the hover state must be worked
    // out again.
    updateHover(pos);
}

void WaveView::pressOverview(const QPointF &pos)
{
    const double perPixel = double(m_range.length) / std::max(1, overviewRect().width());
    const QRect window = overviewWindowRect();
    // At the widest zoom the window edges cannot be grabbed and a press moves the window instead.
    // The factor just below 1 absorbs rounding.
    const bool zoomedIn = m_range.framesPerPixel < 0.999999 * m_range.maxFramesPerPixel();
    if (zoomedIn && std::abs(pos.x() - window.left()) <= 4.0) {
        m_dragMode = DragMode::OverviewLeftEdge;
        return;
    }
    // QRect::right() is the last pixel inside the window, so the edge proper lies one further.
    if (zoomedIn && std::abs(pos.x() - (window.right() + 1)) <= 4.0) {
        m_dragMode = DragMode::OverviewRightEdge;
        return;
    }
    if (pos.x() < window.left() || pos.x() > window.right() + 1) {
        scrollToFrame(pos.x() * perPixel - m_range.width * m_range.framesPerPixel / 2.0);
        m_savedStartFrame = m_range.startFrame;
    }
    // Kept in frames and taken after any jump above, so the window does not leap on the first
    // move. At 1000 frames per pixel, a press at 50 with the view starting at 30000 gives 20000,
    // and moving to 60 scrolls to 40000.
    m_overviewGrabOffset = pos.x() * perPixel - m_range.startFrame;
    m_dragMode = DragMode::OverviewMove;
}

void WaveView::moveNavigation(const QPointF &pos)
{
    switch (m_dragMode) {
    case DragMode::OverviewMove:
    case DragMode::OverviewLeftEdge:
    case DragMode::OverviewRightEdge: {
        const double perPixel = double(m_range.length) / std::max(1, overviewRect().width());
        if (m_dragMode == DragMode::OverviewMove) {
            scrollToFrame(perPixel * pos.x() - m_overviewGrabOffset);
            break;
        }
        const double p = std::clamp(perPixel * pos.x(), 0.0, double(m_range.length));
        // Limits an edge drag to 64 pixels per frame and keeps the two edges from crossing.
        const double narrowest = m_range.width / 64.0;
        if (m_dragMode == DragMode::OverviewLeftEdge) {
            // The opposite edge comes from the saved values, not the live range, so it stays fixed
            // through the whole drag.
            const double end = m_savedStartFrame + m_range.width * m_savedFramesPerPixel;
            setVisibleRange(std::min(end - narrowest, p), end);
        } else {
            setVisibleRange(m_savedStartFrame, std::max(m_savedStartFrame + narrowest, p));
        }
        break;
    }
    case DragMode::Hand:
        scrollToFrame(m_savedStartFrame - (pos.x() - m_pressPos.x()) * m_range.framesPerPixel);
        break;
    case DragMode::ZoomTool:
        update();
        break;
    case DragMode::AmplitudePan: {
        const int lane = m_dragLane >= 0 ? m_dragLane : 0;
        const int h = std::max(1, laneRect(lane).height());
        AmplitudeZoom next = m_savedAmplitude;
        // Dragging across the full lane height pans by 2.0 at zoom 1 and by 1.0 at zoom 2.
        // Starting from the saved zoom each time keeps moves from adding up.
        next.pan((pos.y() - m_pressPos.y()) * 2.0 / (h * next.zoom));
        setAmplitude(next);
        break;
    }
    case DragMode::SplitDrag: {
        const double split = std::clamp((pos.y() - contentTop) / std::max(height() - 72, 1), 0.0, 0.9);
        // Skips the preference write and the repaint for moves that leave the clamped split
        // unchanged.
        if (split != m_spectralSplit) {
            m_spectralSplit = split;
            if (services::Session *session = m_hub ? m_hub->services().session : nullptr)
                session->preferences()->setValue(QLatin1String(navigationSplitKey), split);
            update();
        }
        break;
    }
    default:
        break;
    }
}

void WaveView::autoScroll(double x)
{
    const double w = contentWidth();
    double shift = 0.0;
    // The scroll grows with the distance outside: 10 pixels past an edge at 100 frames per pixel
    // shifts 1000 frames per call. Inside the content nothing moves.
    if (x < 0.0)
        shift = x * m_range.framesPerPixel;
    else if (x > w)
        shift = (x - w) * m_range.framesPerPixel;
    if (shift == 0.0)
        return;
    ViewRange next = m_range;
    next.scrollTo(next.startFrame + shift);
    applyRange(next);
}

// View commands ----------------------------------------------------------------------------

Actions *WaveView::fileActions() const
{
    // Only while the view shows a file: with a session active the commands act on the
    // multitrack view, which the rows reach themselves.
    return item() && m_hub ? m_hub->actions() : nullptr;
}

void WaveView::deleteSelection()
{
    // fileActions gives null without a file or a hub, and the command then does nothing. The edit
    // commands below work the same way.
    if (Actions *actions = fileActions())
        actions->deleteSelection();
}

void WaveView::selectAll()
{
    if (Actions *actions = fileActions())
        actions->selectAll();
}

void WaveView::deselectAll()
{
    if (Actions *actions = fileActions())
        actions->deselectAll();
}

void WaveView::copy()
{
    if (Actions *actions = fileActions())
        actions->copy();
}

void WaveView::cut()
{
    if (Actions *actions = fileActions())
        actions->cut();
}

void WaveView::paste()
{
    if (Actions *actions = fileActions())
        actions->paste();
}

void WaveView::addMarker()
{
    if (Actions *actions = fileActions())
        actions->addMarker(false);
}

bool WaveView::recordSession(bool)
{
    return false;
}

} // namespace cv::ui::editor
