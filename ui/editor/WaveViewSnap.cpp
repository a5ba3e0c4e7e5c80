// Snapping, zero crossings and the hover feedback of the waveform view.

#include "ui/editor/WaveView.h"

#include "core/TimeFormat.h"
#include "model/WaveDocument.h"
#include "services/Session.h"
#include "services/WaveEditor.h"
#include "services/WaveItem.h"
#include "ui/editor/Hub.h"
#include "ui/editor/RulerTicks.h"
#include "ui/kit/SharedNames.h"
#include "ui/kit/Theme.h"

#include <QFontMetrics>

#include <algorithm>
#include <cmath>

namespace cv::ui::editor {

// Candidates are tried in a fixed order: marker edges, ruler ticks, zero crossings, then video
// frames. The first group that yields a position returns it, so a marker edge within tolerance
// wins even when a ruler tick lies nearer. With snapping off, or without an item or hub, the frame
// comes back unchanged.
qint64 WaveView::snapFrame(qint64 frame, qint64 excludedMarker) const
{
    if (!m_item || !m_hub || !m_hub->snapEnabled())
        return frame;
    const model::WaveDocument *document = m_item->document();
    const qint64 length = document->length();
    // Eight pixels expressed in frames keeps the catch distance constant on screen: 800 frames at
    // 100 frames per pixel, 4 frames at 0.5.
    const double tolerance = 8.0 * m_range.framesPerPixel;

    if (m_hub->boolSetting(setting::snapMarkers, true)) {
        bool found = false;
        qint64 best = frame;
        double bestDistance = 0.0;
        for (const model::Marker &marker : document->data()->markers) {
            // An excludedMarker of 0 excludes nothing. Otherwise both edges of that marker are
            // passed over, so a marker being moved need not snap to its own old position.
            if (excludedMarker != 0 && marker.id == quint64(excludedMarker))
                continue;
            for (const qint64 edge : {qint64(marker.start), qint64(marker.start + marker.length)}) {
                const double distance = std::abs(double(edge - frame));
                // The found flag is needed because bestDistance starts at 0, which no distance
                // could undercut. The strict comparison keeps the earlier edge on a tie, so a
                // marker of length 0, whose two edges coincide, needs no special case.
                if (distance <= tolerance && (!found || distance < bestDistance)) {
                    found = true;
                    best = edge;
                    bestDistance = distance;
                }
            }
        }
        if (found)
            return best;
    }

    const int rate = document->sampleRate() > 0 ? document->sampleRate() : 48000;
    const int format = m_hub->timeFormat();
    if (m_hub->boolSetting(setting::snapRuler, false)) {
        const core::Tempo tempo = m_hub->tempo();
        // Measured as the ruler measures its labels, so the steps are the ticks it draws.
        const int labelWidth = QFontMetrics(Theme::smallFont())
                                   .horizontalAdvance(core::formatTime(std::max<qint64>(1, length), rate,
                                                                       core::TimeFormat(format), tempo));
        const double step = rulerSnapStep(m_range, rate, format, tempo, labelWidth + 6, true);
        const double tick = std::round(double(frame) / step) * step;
        // With a step of 4800, frame 10000 rounds to tick 9600, 400 frames away. That snaps at 100
        // frames per pixel (tolerance 800) but not at 40 (tolerance 320), where the later
        // candidates get their turn. The clamp keeps a tick beyond the end of the document at its
        // length.
        if (std::abs(tick - double(frame)) <= tolerance)
            return std::clamp<qint64>(std::llround(tick), 0, length);
    }

    if (m_hub->boolSetting(setting::snapZeroCrossings, false)) {
        // The search covers at least one frame when zoomed far in and at most 4096 when zoomed
        // out, where the tolerance alone would make it long: 1000 frames per pixel would ask for
        // 8000.
        const qint64 reach = std::min<qint64>(std::max<qint64>(qint64(std::ceil(tolerance)), 1), 4096);
        const qint64 crossing = zeroCrossingNear(frame, 0, reach);
        if (crossing != frame)
            return crossing;
    }

    if (m_hub->boolSetting(setting::snapFrames, true)) {
        const double video = videoFrameLength(rate, format);
        // No tolerance applies here: the position goes to the nearest video frame however far that
        // is. The inner rounding picks the video frame, the outer one a whole audio frame, since
        // the video frame length may be fractional: with 1601.6, frame 5000 gives index 3, then
        // 4804.8, then 4805. A length of 1 or less would leave no useful grid.
        if (video > 1.0)
            return std::clamp<qint64>(std::llround(std::round(double(frame) / video) * video), 0, length);
    }
    return frame;
}

// A direction of 1 searches rightward and -1 leftward; snapFrame passes 0 to favour neither. The
// channel mask of the current selection goes along with the search. Without an item or session the
// frame is returned as it came.
qint64 WaveView::zeroCrossingNear(qint64 frame, int direction, qint64 maxDistance) const
{
    services::Session *session = m_hub ? m_hub->services().session : nullptr;
    if (!m_item || !session)
        return frame;
    return session->waveEditor()->findZeroCrossing(m_item.data(), frame, direction, selection().channelMask, maxDistance);
}

// Mode 0 moves both edges inward, 1 both outward, 2 both to the left, and any other value both to
// the right.
void WaveView::adjustSelectionToZeroCrossings(int mode)
{
    if (!m_item)
        return;
    const model::WaveSelectionState state = selection();
    if (state.range.length < 1)
        return;
    constexpr qint64 reach = 16384;
    const bool startRightward = mode == 0 || (mode != 1 && mode != 2);
    const bool endRightward = mode != 0 && mode != 2;
    const qint64 start = zeroCrossingNear(state.range.start, startRightward ? 1 : -1, reach);
    const qint64 end = zeroCrossingNear(state.range.start + state.range.length, endRightward ? 1 : -1, reach);
    // Inward searches on a short selection can meet or pass each other. If 1000 to 1100 became
    // 1060 and 1040, the range would be negative, so the selection is left as it was.
    if (start >= end)
        return;
    m_item->selection()->setRange({start, end - start});
}

void WaveView::updateHover(const QPointF &pos)
{
    m_hoverPos = pos;
    m_hovering = true;
    if (!m_hub)
        return;
    if (!m_item) {
        unsetCursor();
        // -1 stands for no frame and no frequency, so the hub drops what an earlier position
        // reported.
        m_hub->setHover(-1, -1.0);
        m_hub->setStatusHint(QString());
        return;
    }
    const Hit hit = hitTest(pos);
    const double x = pos.x();
    const qint64 frame = m_range.frameAtX(x);
    Qt::CursorShape cursor = Qt::ArrowCursor;
    QString hint;
    qint64 hoverFrame = -1;
    double hoverFrequency = -1.0;
    switch (hit.zone) {
    case HitZone::Overview: {
        const QRect window = overviewWindowRect();
        // The factor just below 1 absorbs rounding, so a view showing the whole document does not
        // count as zoomed in and offers no window edges to drag.
        const bool zoomedIn = m_range.framesPerPixel < 0.999999 * m_range.maxFramesPerPixel();
        // QRect::right() is the last pixel inside the rectangle, hence the + 1: a window at 100
        // with width 50 has right() 149 and its outer edge at 150.
        if (zoomedIn && (std::abs(x - window.left()) <= 4.0 || std::abs(x - (window.right() + 1)) <= 4.0))
            cursor = Qt::SizeHorCursor;
        hint = tr("Drag the window to scroll, its edges to zoom");
        break;
    }
    case HitZone::Ruler: {
        hoverFrame = frame;
        const auto [id, handle] = markerAt(pos);
        if (id != 0) {
            cursor = handle != 0 ? Qt::SizeHorCursor : Qt::PointingHandCursor;
            hint = tr("Drag to move the marker; double-click to rename it");
        } else {
            hint = tr("Click to move the playhead; drag to scrub");
        }
        break;
    }
    case HitZone::WaveLane:
    case HitZone::SpectralLane: {
        const bool spectral = hit.zone == HitZone::SpectralLane;
        hoverFrame = frame;
        if (spectral)
            hoverFrequency = frequencyAtY(hit.lane, pos.y());
        const QString tool = currentTool();
        const model::FrameRange selected = selection().range;
        int channel = -1;
        qint64 sample = 0;
        bool inside = false;
        const int edges = spectral && tool == marqueeTool ? bandEdgesAt(hit.lane, pos, &inside) : 0;
        // The order of these tests sets the priority where targets overlap: gain and fade handles
        // come before the tool, and a sample that can be grabbed comes before a selection edge.
        if (gainHandleRect().contains(pos)) {
            cursor = Qt::SizeAllCursor;
            hint = tr("Drag to change the gain of the selection");
        } else if (fadeHandleRect(false).contains(pos) || fadeHandleRect(true).contains(pos)) {
            cursor = Qt::SizeHorCursor;
            hint = tr("Drag to fade; up or down changes the curve");
        } else if (tool == handTool) {
            cursor = Qt::OpenHandCursor;
        } else if (tool == zoomTool) {
            cursor = Qt::CrossCursor;
            hint = tr("Click to zoom in, Alt-click to zoom out, drag to zoom to a range");
        } else if (edges != 0) {
            // Bits 1 and 2 mark the vertical sides, which move horizontally, and bits 4 and 8 the
            // other two. A corner sets one of each: 5 and 10 take one diagonal cursor, 6 and 9 the
            // other.
            const bool horizontal = edges & 3;
            const bool vertical = edges & 12;
            if (horizontal && vertical)
                cursor = (edges == (1 | 4) || edges == (2 | 8)) ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor;
            else
                cursor = horizontal ? Qt::SizeHorCursor : Qt::SizeVerCursor;
        } else if (spectral && (tool == marqueeTool || tool == lassoTool)) {
            cursor = Qt::CrossCursor;
        } else if (sampleHit(pos, &channel, &sample)) {
            cursor = Qt::SizeVerCursor;
            hint = tr("Drag to change this sample");
        } else if (selected.length > 0
                   && (std::abs(x - xForFrame(double(selected.start))) <= 5.0
                       || std::abs(x - xForFrame(double(selected.start + selected.length))) <= 5.0)) {
            cursor = Qt::SizeHorCursor;
        } else {
            cursor = Qt::IBeamCursor;
        }
        break;
    }
    case HitZone::SplitHandle:
        cursor = Qt::SplitVCursor;
        break;
    case HitZone::AmplitudeGutter:
        cursor = Qt::SizeVerCursor;
        hint = tr("Wheel to zoom the amplitude, drag to pan, double-click to reset");
        break;
    case HitZone::ChannelButton:
        cursor = Qt::PointingHandCursor;
        hint = tr("Enable or disable this channel for editing");
        break;
    default:
        break;
    }
    // Each zone ends here, so a zone that sets no hint or frame also clears those of the zone the
    // pointer left.
    setCursor(cursor);
    m_hub->setHover(hoverFrame, hoverFrequency);
    m_hub->setStatusHint(hint);
}

} // namespace cv::ui::editor
