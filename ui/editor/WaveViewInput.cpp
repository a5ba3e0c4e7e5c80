// The pointer and keyboard handling of the waveform view: which gesture a press starts,
// the selection gestures, channel buttons, clicks, keys and the context menu.

#include "ui/editor/WaveView.h"

#include "model/WaveDocument.h"
#include "services/WaveItem.h"
#include "ui/editor/Actions.h"
#include "ui/editor/Hub.h"
#include "ui/editor/RulerTicks.h"
#include "ui/editor/SpectralTiles.h"
#include "ui/editor/Transport.h"
#include "ui/kit/SharedNames.h"
#include "ui/kit/UiState.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QStyleHints>

#include <algorithm>
#include <cmath>

namespace cv::ui::editor {

namespace {

// The two zones in which a third click selects everything.
bool isLane(WaveView::HitZone zone)
{
    return zone == WaveView::HitZone::WaveLane || zone == WaveView::HitZone::SpectralLane;
}

} // namespace

bool WaveView::itemBusy() const
{
    return m_item && m_item->isBusy();
}

// Settles what is still open, notes the state the gesture starts from, then lets the zone under
// the pointer choose the drag mode. Moves and the release are routed by that mode alone, so a zone
// that sets none starts no gesture.
void WaveView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_item) {
        QWidget::mousePressEvent(event);
        return;
    }
    event->accept();
    setFocus(Qt::MouseFocusReason);
    // The typed name is stored before this press can select or drag another marker.
    if (m_renamingMarker != 0)
        commitMarkerRename();
    // A drag can still be open here, for instance if its release never arrived. It is cancelled
    // before the values it started from are overwritten below.
    if (m_dragMode != DragMode::None)
        cancelDrag();
    const QPointF pos = event->position();
    m_pressPos = pos;
    m_lastPos = pos;
    m_savedStartFrame = m_range.startFrame;
    m_savedFramesPerPixel = m_range.framesPerPixel;
    m_savedAmplitude = m_amplitude;
    // moveBand measures from this copy, not from the live selection, which it changes itself with
    // every move.
    m_savedSelection = selection();
    const Hit hit = hitTest(pos);
    m_dragLane = hit.lane;

    // Qt has no triple click event, so a press soon after a double click and close to it counts as
    // one. The distance is the sum of both offsets: 3 and 2 pixels pass, 3 and 3 do not.
    const bool triple = m_doubleClickTimer.isValid()
                        && m_doubleClickTimer.elapsed() < QApplication::styleHints()->mouseDoubleClickInterval()
                        && (pos - m_doubleClickPos).manhattanLength() < 6.0 && isLane(hit.zone);
    // Cleared on every press, so a fourth click is an ordinary press again.
    m_doubleClickTimer.invalidate();
    if (triple) {
        m_item->selection()->selectAll();
        locateTransport(0);
        return;
    }

    switch (hit.zone) {
    case HitZone::Overview:
        pressOverview(pos);
        break;
    case HitZone::SplitHandle:
        m_dragMode = DragMode::SplitDrag;
        break;
    case HitZone::AmplitudeGutter:
        m_dragMode = DragMode::AmplitudePan;
        break;
    case HitZone::Ruler: {
        // A marker flag takes precedence over scrubbing. A press on the bare ruler drops the
        // marker selection and starts playing under the pointer, where there is a transport.
        const auto [id, handle] = markerAt(pos);
        if (id != 0) {
            pressMarker(id, handle);
            break;
        }
        setSelectedMarker(0);
        m_dragMode = DragMode::Scrub;
        if (Transport *transport = m_hub ? m_hub->transport() : nullptr)
            transport->scrubBegin(m_range.frameAtX(std::clamp(pos.x(), 0.0, double(contentWidth()))));
        break;
    }
    case HitZone::ChannelButton:
        pressChannelButton(hit.lane);
        break;
    case HitZone::WaveLane:
    case HitZone::SpectralLane:
        pressLane(hit, pos, event->modifiers());
        break;
    default:
        break;
    }
    update();
}

// Tries the targets in order of precedence: single samples, the gain handle, the fade handles, the
// tool, and last the time selection. The first three change the audio and are skipped while the
// item is busy; tools and selecting keep working.
void WaveView::pressLane(const Hit &hit, const QPointF &pos, Qt::KeyboardModifiers modifiers)
{
    const bool busy = itemBusy();
    const QString tool = currentTool();
    int channel = -1;
    qint64 frame = 0;
    // Drawing samples needs the time selection tool, while the gain and fade handles answer to
    // whichever tool is active.
    if (!busy && tool == timeSelectionTool && sampleHit(pos, &channel, &frame)) {
        pressSample(channel, frame);
        return;
    }
    if (!busy && gainHandleRect().contains(pos)) {
        pressGain();
        return;
    }
    if (!busy) {
        for (const bool fadeOut : {false, true}) {
            // The handle's hit area is 2 pixels larger on each side than its rectangle.
            if (fadeHandleRect(fadeOut).adjusted(-2, -2, 2, 2).contains(pos)) {
                pressFade(fadeOut);
                return;
            }
        }
    }
    if (tool == handTool) {
        m_dragMode = DragMode::Hand;
        setCursor(Qt::ClosedHandCursor);
        return;
    }
    if (tool == zoomTool) {
        m_dragMode = DragMode::ZoomTool;
        return;
    }
    // Marquee and lasso work only in a spectral lane. In a wave lane these tools fall through to
    // the time selection.
    if (hit.zone == HitZone::SpectralLane && tool == marqueeTool) {
        pressBand(hit.lane, pos);
        return;
    }
    if (hit.zone == HitZone::SpectralLane && tool == lassoTool) {
        m_dragMode = DragMode::Lasso;
        // Points are kept as frame and frequency, not pixels, so the outline stays on the same
        // sound when the view scrolls.
        m_lassoPoints = {QPointF(double(m_range.frameAtX(pos.x())), frequencyAtY(hit.lane, pos.y()))};
        return;
    }
    pressTimeSelect(hit, pos, modifiers);
}

// Decides which frame stays fixed during the drag. An edge near the pointer is picked up, Shift
// extends the selection, and any other press starts a new one.
void WaveView::pressTimeSelect(const Hit &hit, const QPointF &pos, Qt::KeyboardModifiers modifiers)
{
    m_dragMode = DragMode::TimeSelect;
    const qint64 f = m_range.frameAtX(pos.x());
    const model::FrameRange selected = selection().range;
    const qint64 s = selected.start;
    const qint64 e = selected.start + selected.length;
    const bool shift = modifiers & Qt::ShiftModifier;
    if (selected.length > 0 && !shift) {
        // Within 5 pixels of an edge the opposite edge becomes the anchor, and the selection stays
        // as it is until the pointer moves. The start is tested first, so it wins when both edges
        // are in reach.
        if (std::abs(pos.x() - xForFrame(double(s))) <= 5.0) {
            m_anchorFrame = e;
            return;
        }
        if (std::abs(pos.x() - xForFrame(double(e))) <= 5.0) {
            m_anchorFrame = s;
            return;
        }
    }
    if (shift) {
        // The edge farther from the pointer stays fixed. With 100 to 200 selected, a Shift press
        // at 120 anchors at 200 and selects 120 to 200. Without a selection the cursor is the
        // anchor.
        m_anchorFrame = selected.length > 0 && std::abs(f - s) < std::abs(f - e) ? e : s;
        moveTimeSelect(pos);
        return;
    }

    model::WaveSelection *selection = m_item->selection();
    const int n = laneCount();
    int restrictTo = -1;
    if (hit.zone == HitZone::WaveLane && n >= 2) {
        const QRect lane = laneRect(hit.lane);
        // A strip of a fifth of the lane, at least 8 pixels, limits the selection to that channel.
        // The upper strip works in each lane but the last and the lower strip in each but the
        // first, so with two lanes only the outer edges count.
        const int band = std::max(lane.height() / 5, 8);
        if (hit.lane < n - 1 && pos.y() < lane.top() + band)
            restrictTo = hit.lane;
        else if (hit.lane > 0 && pos.y() > lane.top() + lane.height() - band)
            restrictTo = hit.lane;
    }
    // m_channelRestricted records that the mask was set here. Only then does a press elsewhere in
    // a lane open all channels again; a mask chosen with the channel buttons is left alone.
    if (restrictTo >= 0) {
        selection->setChannelMask(1u << restrictTo);
        m_channelRestricted = true;
    } else if (m_channelRestricted) {
        selection->setChannelMask(0xffffffffu);
        m_channelRestricted = false;
    }
    selection->clearSpectral();
    m_anchorFrame = snapFrame(f);
    // An empty range is the cursor. The transport follows at once, and the drag then grows the
    // range from this snapped anchor.
    selection->setRange({m_anchorFrame, 0});
    locateTransport(m_anchorFrame);
}

// Returns the band edges within 5 pixels as bits: 1 start, 2 end, 4 high frequency, 8 low
// frequency. A corner gives two bits, such as 1 + 4 = 5 for the start at the top. Without a band
// selection the result is 0.
int WaveView::bandEdgesAt(int lane, const QPointF &pos, bool *inside) const
{
    *inside = false;
    const model::WaveSelectionState state = selection();
    if (state.spectralMode != model::SpectralMode::Band || lane < 0)
        return 0;
    const double xs = xForFrame(double(state.range.start));
    const double xe = xForFrame(double(state.range.start + state.range.length));
    // Screen y grows downwards, so the high frequency is the top edge.
    const double yTop = yForFrequency(lane, state.highFrequency);
    const double yBottom = yForFrequency(lane, state.lowFrequency);
    const double x = pos.x();
    const double y = pos.y();
    int edges = 0;
    const bool withinHeight = y >= yTop - 5.0 && y <= yBottom + 5.0;
    const bool withinWidth = x >= xs - 5.0 && x <= xe + 5.0;
    // The else keeps opposite edges from being taken together: on a band narrower than the reach,
    // the start wins over the end.
    if (std::abs(x - xs) <= 5.0 && withinHeight)
        edges |= 1;
    else if (std::abs(x - xe) <= 5.0 && withinHeight)
        edges |= 2;
    if (std::abs(y - yTop) <= 5.0 && withinWidth)
        edges |= 4;
    else if (std::abs(y - yBottom) <= 5.0 && withinWidth)
        edges |= 8;
    *inside = x >= xs && x <= xe && y >= yTop && y <= yBottom;
    return edges;
}

// Edges are tested before the inside, because their 5 pixel reach extends into the band. Elsewhere
// a new band starts at the pointer.
void WaveView::pressBand(int lane, const QPointF &pos)
{
    bool inside = false;
    const int edges = bandEdgesAt(lane, pos, &inside);
    if (edges != 0) {
        m_bandEdges = edges;
        m_dragMode = DragMode::BandResize;
    } else if (inside) {
        m_dragMode = DragMode::BandMove;
    } else {
        m_dragMode = DragMode::BandNew;
        m_anchorFrame = snapFrame(m_range.frameAtX(pos.x()));
        m_anchorFrequency = frequencyAtY(lane, pos.y());
    }
}

void WaveView::pressChannelButton(int channel)
{
    model::WaveSelection *selection = m_item->selection();
    const quint32 mask = selection->state().channelMask;
    // Bit i of the mask stands for channel i.
    const bool on = mask & (1u << channel);
    int enabled = 0;
    // Counts only bits of channels the document has, since the mask may be 0xffffffff with all
    // bits set. Counting those too would let the last channel be switched off.
    for (int i = 0; i < m_item->document()->channelCount(); ++i)
        enabled += (mask >> i) & 1u;
    if (!on)
        selection->setChannelSelected(channel, true);
    else if (enabled >= 2)
        selection->setChannelSelected(channel, false);
    // The mask is now the user's own choice, so the next press in a lane must not reset it.
    m_channelRestricted = false;
}

// Sends the move to the active gesture, or updates the hover display when there is none.
void WaveView::mouseMoveEvent(QMouseEvent *event)
{
    const QPointF pos = event->position();
    m_lastPos = pos;
    if (!m_item || m_dragMode == DragMode::None) {
        updateHover(pos);
        QWidget::mouseMoveEvent(event);
        return;
    }
    // Frames are taken from the clamped x, so they stay within the visible width. autoScroll gets
    // the raw x, which still tells how far outside the pointer is.
    const double x = std::clamp(pos.x(), 0.0, double(contentWidth()));
    switch (m_dragMode) {
    case DragMode::TimeSelect:
        moveTimeSelect(pos);
        break;
    case DragMode::BandNew:
    case DragMode::BandMove:
    case DragMode::BandResize:
        moveBand(pos);
        break;
    case DragMode::Lasso: {
        const QRect lane = spectralLaneRect(m_dragLane);
        // Held inside the lane where the lasso began, so leaving it does not yield frequencies
        // from beyond its edges.
        const double y = std::clamp(pos.y(), double(lane.top()), double(lane.top() + lane.height()));
        m_lassoPoints.append(QPointF(double(m_range.frameAtX(x)), frequencyAtY(m_dragLane, y)));
        update();
        break;
    }
    case DragMode::Scrub:
        if (Transport *transport = m_hub ? m_hub->transport() : nullptr)
            transport->scrubTo(m_range.frameAtX(x));
        autoScroll(pos.x());
        break;
    case DragMode::GainDrag:
        moveGain(pos);
        break;
    case DragMode::FadeDrag:
        moveFade(pos);
        break;
    case DragMode::SampleDraw:
        moveSample(pos);
        break;
    case DragMode::MarkerDrag:
        moveMarker(pos);
        break;
    // The modes that act on the view instead of the sound, such as the hand, the zoom tool and the
    // amplitude gutter.
    default:
        moveNavigation(pos);
        break;
    }
    event->accept();
}

void WaveView::moveTimeSelect(const QPointF &pos)
{
    const double x = std::clamp(pos.x(), 0.0, double(contentWidth()));
    const qint64 p = snapFrame(m_range.frameAtX(x));
    // Notes which end the pointer holds, so Shift with an arrow key goes on from that end. With
    // the anchor at 500 and the pointer at 300 the range is 300 with length 200, and the start is
    // the moving end.
    m_movingEnd = p >= m_anchorFrame;
    m_item->selection()->setRange({std::min(p, m_anchorFrame), std::abs(p - m_anchorFrame)});
    autoScroll(pos.x());
}

// Works out range and frequencies for a new, moved or resized band and sets them in one call.
// Moving and resizing start from the selection saved at the press, so no error builds up between
// moves.
void WaveView::moveBand(const QPointF &pos)
{
    const QRect lane = spectralLaneRect(m_dragLane);
    const double x = std::clamp(pos.x(), 0.0, double(contentWidth()));
    const double y = std::clamp(pos.y(), double(lane.top()), double(lane.top() + lane.height()));
    const double g = frequencyAtY(m_dragLane, y);
    const model::FrameRange saved = m_savedSelection.range;
    model::FrameRange range;
    double low = 0.0;
    double high = 0.0;
    if (m_dragMode == DragMode::BandNew) {
        const qint64 p = snapFrame(m_range.frameAtX(x));
        range = {std::min(p, m_anchorFrame), std::abs(p - m_anchorFrame)};
        low = std::min(m_anchorFrequency, g);
        high = std::max(m_anchorFrequency, g);
    } else if (m_dragMode == DragMode::BandMove) {
        const qint64 delta = std::llround((x - m_pressPos.x()) * m_range.framesPerPixel);
        // Limits the start so that the band keeps its length: 300 frames in a document of 1000 can
        // start at 700 at the latest.
        const qint64 latest = std::max<qint64>(m_item->document()->length() - saved.length, 0);
        range = {std::clamp<qint64>(saved.start + delta, 0, latest), saved.length};
        // The shift is made in positions on the frequency axis, not in hertz, so the band keeps
        // its height on screen whatever the scale.
        const double lowAt = m_spectralTiles->positionOf(m_savedSelection.lowFrequency);
        const double highAt = m_spectralTiles->positionOf(m_savedSelection.highFrequency);
        const double shift = lane.height() > 0 ? -(y - m_pressPos.y()) / lane.height() : 0.0;
        // Stops the band as a whole at the axis ends, 0 and 1. With edges at 0.2 and 0.5, a shift
        // of 0.7 is cut to 0.5 and the height of 0.3 stays.
        const double m = std::clamp(shift, -lowAt, 1.0 - highAt);
        low = m_spectralTiles->frequencyAt(lowAt + m);
        high = m_spectralTiles->frequencyAt(highAt + m);
    } else {
        const qint64 frame = snapFrame(m_range.frameAtX(x));
        // Only the edges picked up by pressBand follow the pointer; the others keep their saved
        // values.
        const qint64 start = (m_bandEdges & 1) ? frame : saved.start;
        const qint64 end = (m_bandEdges & 2) ? frame : saved.start + saved.length;
        const double top = (m_bandEdges & 4) ? g : m_savedSelection.highFrequency;
        const double bottom = (m_bandEdges & 8) ? g : m_savedSelection.lowFrequency;
        // An edge may be dragged past its opposite. With 100 to 200 saved and the start pulled to
        // 250, the range becomes 200 with length 50.
        range = {std::min(start, end), std::abs(end - start)};
        low = std::min(top, bottom);
        high = std::max(top, bottom);
    }
    m_item->selection()->setSpectralBand(range, low, high);
    autoScroll(pos.x());
}

void WaveView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_item) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    event->accept();
    // The mode is cleared first, so code that runs during finishDrag no longer sees a drag in
    // progress.
    const DragMode mode = std::exchange(m_dragMode, DragMode::None);
    finishDrag(mode, event->position(), event->modifiers());
    unsetCursor();
    update();
    updateHover(event->position());
}

// Completes the gesture whose mode the release handed over. Time and band selections were already
// set during the moves, so for them only the transport is left to place.
void WaveView::finishDrag(DragMode mode, const QPointF &pos, Qt::KeyboardModifiers modifiers)
{
    if (mode == DragMode::TimeSelect || mode == DragMode::BandNew || mode == DragMode::BandMove
        || mode == DragMode::BandResize) {
        const model::FrameRange selected = selection().range;
        // An empty selection does not move the transport.
        if (selected.length >= 1)
            locateTransport(selected.start);
        return;
    }
    switch (mode) {
    case DragMode::Lasso: {
        const QList<QPointF> points = std::exchange(m_lassoPoints, {});
        // Fewer than three points enclose no area, so this counts as a click and removes the
        // spectral selection.
        if (points.size() < 3) {
            m_item->selection()->clearSpectral();
            break;
        }
        QList<model::SpectralPoint> spectral;
        spectral.reserve(points.size());
        for (const QPointF &point : points)
            spectral.append({qint64(point.x()), point.y()});
        m_item->selection()->setFreeForm(spectral);
        // Read again, because setFreeForm has just changed the selection.
        if (selection().range.length >= 1)
            locateTransport(selection().range.start);
        break;
    }
    case DragMode::Scrub:
        if (Transport *transport = m_hub ? m_hub->transport() : nullptr)
            transport->scrubEnd();
        break;
    case DragMode::ZoomTool: {
        const double from = std::min(m_pressPos.x(), pos.x());
        const double to = std::max(m_pressPos.x(), pos.x());
        // More than 4 pixels shows the dragged stretch: at 10 frames per pixel from frame 5000, x
        // from 100 to 300 shows frames 6000 to 8000. Less is a click, which zooms by 2.0, or by
        // 0.5 with Alt.
        if (to - from > 4.0)
            setVisibleRange(from * m_range.framesPerPixel + m_range.startFrame, to * m_range.framesPerPixel + m_range.startFrame);
        else
            zoomAtX(pos.x(), (modifiers & Qt::AltModifier) ? 0.5 : 2.0);
        break;
    }
    case DragMode::GainDrag:
        finishGain();
        break;
    case DragMode::FadeDrag:
        finishFade();
        break;
    case DragMode::SampleDraw:
        finishSample();
        break;
    case DragMode::MarkerDrag:
        finishMarker();
        break;
    default:
        break;
    }
}

// Qt delivers the second press of a double click here instead of to mousePressEvent. No drag mode
// is set, so the release that follows has no gesture to finish.
void WaveView::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_item) {
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    event->accept();
    cancelDrag();
    const QPointF pos = event->position();
    const Hit hit = hitTest(pos);
    switch (hit.zone) {
    case HitZone::Overview:
        zoomFull();
        break;
    case HitZone::Ruler:
        // The name beside a flag is as much the marker as its flag is.
        if (const quint64 id = markerAt(pos).first ? markerAt(pos).first : markerLabelAt(pos))
            beginMarkerRename(id);
        break;
    case HitZone::WaveLane:
    case HitZone::SpectralLane: {
        // Quick clicks on the gain handle must not replace the selection.
        if (gainHandleRect().contains(pos))
            break;
        const QString tool = currentTool();
        if (tool == handTool || tool == zoomTool) {
            zoomFull();
            break;
        }
        selectVisibleRange();
        // Arms the third click tested in mousePressEvent. The hand and zoom tools leave before
        // this, so they have no triple click.
        m_doubleClickTimer.start();
        m_doubleClickPos = pos;
        break;
    }
    case HitZone::AmplitudeGutter:
        resetAmplitudeZoom();
        break;
    default:
        break;
    }
}

// Moves the cursor or one end of the selection and returns true if it used the key. Home and End
// without Shift are left to the caller, which passes them on.
bool WaveView::keyMovesCursor(QKeyEvent *event)
{
    const int key = event->key();
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    model::WaveSelection *selection = m_item->selection();
    const model::FrameRange selected = selection->state().range;
    const qint64 length = m_item->document()->length();
    const qint64 s = selected.start;
    const qint64 e = selected.start + selected.length;
    if ((key == Qt::Key_Home || key == Qt::Key_End) && shift) {
        if (key == Qt::Key_Home) {
            // The old end stays and the selection grows back to the beginning: 400 to 600 becomes
            // 0 to 600. The start is now the moving end for later arrow keys.
            const qint64 end = selected.length > 0 ? e : s;
            selection->setRange({0, end});
            m_movingEnd = false;
            ensureVisible(0);
        } else {
            // Taking the larger value keeps the length from going negative if the cursor lies past
            // the range's length.
            const qint64 end = std::max(m_range.length, s);
            selection->setRange({s, end - s});
            m_movingEnd = true;
            ensureVisible(m_range.length);
        }
        return true;
    }
    if (key != Qt::Key_Left && key != Qt::Key_Right)
        return false;
    const int direction = key == Qt::Key_Left ? -1 : 1;
    const double k = (event->modifiers() & Qt::ControlModifier) ? 10.0 : 1.0;
    // One screen pixel per key press, ten with Ctrl, so the step follows the zoom: 50 or 500
    // frames at 50 frames per pixel. Zoomed in to 0.1 this would round to 0, hence the minimum of
    // one frame.
    const qint64 step = std::max<qint64>(1, std::llround(k * m_range.framesPerPixel));
    qint64 point = 0;
    if (!shift) {
        // With a selection, a plain arrow does not step but collapses it to the edge in that
        // direction: 100 to 200 and Right puts the cursor at 200.
        if (selected.length < 1)
            point = s + direction * step;
        else
            point = direction > 0 ? e : s;
        point = std::clamp<qint64>(point, 0, length);
        selection->setRange({point, 0});
        locateTransport(point);
    } else {
        qint64 anchor = s;
        qint64 moving = selected.length > 0 ? e : s;
        // m_movingEnd tells which end the last drag or key moved; the other end is the anchor.
        if (selected.length > 0 && !m_movingEnd) {
            anchor = e;
            moving = s;
        }
        point = std::clamp<qint64>(moving + direction * step, 0, length);
        // Updated when the moving end crosses the anchor. With anchor 100 and end 130, a step of
        // 50 to the left gives 80 to 100, and the next key goes on from 80.
        m_movingEnd = anchor <= point;
        selection->setRange({std::min(anchor, point), std::abs(point - anchor)});
    }
    ensureVisible(point);
    return true;
}

void WaveView::keyPressEvent(QKeyEvent *event)
{
    if (!m_item) {
        QWidget::keyPressEvent(event);
        return;
    }
    // Escape undoes one thing at a time: first the running drag, then the spectral selection. With
    // neither, it goes on to the parent class.
    if (event->key() == Qt::Key_Escape) {
        if (m_dragMode != DragMode::None) {
            cancelDrag();
            event->accept();
            return;
        }
        if (selection().spectralMode != model::SpectralMode::None) {
            m_item->selection()->clearSpectral();
            event->accept();
            return;
        }
        QWidget::keyPressEvent(event);
        return;
    }
    if (keyMovesCursor(event)) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool WaveView::event(QEvent *event)
{
    // Qt asks here before a shortcut takes a key. Accepting makes the key arrive as an ordinary
    // press, so arrow keys reach keyMovesCursor even where an action uses them as a shortcut.
    // Escape is claimed only during a drag.
    if (event->type() == QEvent::ShortcutOverride && m_item) {
        auto *key = static_cast<QKeyEvent *>(event);
        const bool shift = key->modifiers() & Qt::ShiftModifier;
        const int code = key->key();
        if (code == Qt::Key_Left || code == Qt::Key_Right || (shift && (code == Qt::Key_Home || code == Qt::Key_End))
            || (code == Qt::Key_Escape && m_dragMode != DragMode::None)) {
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

QAction *WaveView::commandAction(const QString &id) const
{
    // The hub's command set first: the window only lists the actions, it does not own them.
    if (m_hub && m_hub->actions())
        if (QAction *action = m_hub->actions()->action(id))
            return action;
    // The fallback finds an action by its object name anywhere in the window, and gives null if
    // there is none.
    QWidget *top = window();
    return top ? top->findChild<QAction *>(id) : nullptr;
}

void WaveView::contextMenuEvent(QContextMenuEvent *event)
{
    QWidget *top = window();
    if (!m_item || !top) {
        QWidget::contextMenuEvent(event);
        return;
    }
    const Hit hit = hitTest(event->pos());
    QStringList ids;
    const QString separator;
    if (hit.zone == HitZone::Ruler) {
        // The marker under the pointer becomes the selected one before the menu opens; elsewhere
        // on the ruler the selection stays.
        if (const quint64 id = markerAt(event->pos()).first)
            setSelectedMarker(id);
        ids = {QStringLiteral("editor.marker.addCue"), QStringLiteral("editor.marker.addRange"),
               QStringLiteral("editor.marker.rename"), QStringLiteral("editor.marker.delete"), separator};
        ids += timeFormatCommandIds();
    } else if (hit.zone == HitZone::AmplitudeGutter) {
        ids = {QStringLiteral("editor.ampScale.decibels"), QStringLiteral("editor.ampScale.percent"),
               QStringLiteral("editor.ampScale.sampleValues"), QStringLiteral("editor.ampScale.normalized"), separator,
               QStringLiteral("editor.zoomResetAmplitude")};
    } else if (hit.zone == HitZone::SpectralGutter) {
        ids = {QStringLiteral("editor.spectralSettings")};
    } else {
        ids = {QStringLiteral("editor.cut"), QStringLiteral("editor.copy"), QStringLiteral("editor.paste"),
               QStringLiteral("editor.mixPaste"), QStringLiteral("editor.delete"), QStringLiteral("editor.crop"),
               QStringLiteral("editor.silence"), separator, QStringLiteral("editor.selectAll"),
               QStringLiteral("editor.zoomSelection"), separator, QStringLiteral("editor.marker.addCue"),
               QStringLiteral("editor.marker.addRange")};
    }
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("editor.waveViewMenu"));
    // popup returns at once, so the menu has to delete itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (const QString &id : std::as_const(ids)) {
        // An empty id stands for a separator. It is left out while the menu is still empty, so a
        // menu whose first commands were not found does not begin with a line.
        if (id.isEmpty()) {
            if (!menu->isEmpty())
                menu->addSeparator();
        } else if (QAction *action = commandAction(id)) {
            menu->addAction(action);
        }
    }
    // A menu that is never shown never closes, so it is deleted by hand.
    if (menu->isEmpty()) {
        delete menu;
        return;
    }
    event->accept();
    menu->popup(event->globalPos());
}

void WaveView::clearHover()
{
    m_hovering = false;
    if (m_hub) {
        m_hub->setHover(-1, -1.0);
        m_hub->setStatusHint(QString());
    }
}

void WaveView::leaveEvent(QEvent *event)
{
    clearHover();
    QWidget::leaveEvent(event);
}

bool WaveView::eventFilter(QObject *watched, QEvent *event)
{
    // Escape in the name field is claimed in two steps: the override is accepted so that no
    // shortcut takes the key, then the key press cancels the rename. Returning true both times
    // keeps the event from the field itself.
    if (watched == m_markerNameEdit && m_markerNameEdit) {
        const bool override = event->type() == QEvent::ShortcutOverride;
        if ((override || event->type() == QEvent::KeyPress) && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
            event->accept();
            if (!override)
                cancelMarkerRename();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace cv::ui::editor
