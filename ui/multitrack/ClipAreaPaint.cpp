// The clip area's painting: the cached background (rows, grid, clips, lanes, selection,
// markers, loop), the overlay drawn over it at every paint, and the tick that moves the
// playhead by repainting two narrow strips.
#include "ui/multitrack/ClipArea.h"

#include "core/NumberText.h"
#include "model/SessionSelection.h"
#include "model/TempoMap.h"
#include "services/SessionItem.h"
#include "services/live/LiveRecordingPeaks.h"
#include "ui/kit/Theme.h"
#include "ui/multitrack/ColumnLines.h"
#include "ui/multitrack/Controller.h"
#include "ui/multitrack/DisplayHelpers.h"
#include "ui/multitrack/WaveformCache.h"

#include <QFileInfo>
#include <QPaintEvent>
#include <QPainter>
#include <QPaintEngine>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <vector>

namespace cv::ui::multitrack {

namespace {

// An upper bound on the work of one grid pass: it is handed to model::gridLines() for the musical
// grid and stops the loop that steps along the time ruler.
constexpr int kMaxGridLines = 4000;

// Square caps reach half the pen's width past each end of a line. drawStamp() allows 2 px around a
// stroked shape for this, so a much wider pen given to it would be cut at the stamp's border.
QPen plainPen(const QColor &colour, double width = 1.0, Qt::PenStyle style = Qt::SolidLine)
{
    QPen pen(colour, width, style, Qt::SquareCap, Qt::BevelJoin);
    return pen;
}

// A whole-pixel scroll keeps no more than this far from the whole picture: within it, the
// shift of every drawn position is taken as exact.
constexpr double kWholePixel = 1e-6;

// How far in from the view's edge cutting a shape may change its antialiased coverage: about
// the longest segment of the curves, keyframe marks and handles drawn across an edge.
constexpr int kEdgeMargin = 16;

// x modulo `period`, in [0, period).
double wrapped(double x, double period)
{
    // std::fmod keeps the sign of x, so a negative remainder is lifted by one period: for x = -3
    // and period 8 it gives -3, and the result is 5.
    const double r = std::fmod(x, period);
    return r < 0.0 ? r + period : r;
}

// A dashed pen whose pattern stands still on the timeline when its line is cut at the view's
// edge: `along` is how far the line starts past the point the pattern is anchored to.
QPen anchoredDashPen(const QColor &colour, Qt::PenStyle style, double along)
{
    QPen pen = plainPen(colour, 1.0, style);
    double period = 0.0;
    // Qt states dash lengths in units of the pen's width. The width is 1 here, so their sum is a
    // period in pixels and can be compared with `along` directly.
    for (const qreal length : pen.dashPattern())
        period += length;
    // A solid style has an empty pattern and leaves the period at 0; the test keeps that out of
    // std::fmod, which would return NaN.
    if (period > 0.0)
        pen.setDashOffset(wrapped(along, period));
    return pen;
}

// The caption of a bus or master row, drawn from the view's left edge.
QString rowCaption(bool master)
{
    // edgeRegion() measures this text and paintTrackRow() draws it. Taking both from here keeps
    // the repainted area as wide as the words on screen.
    return master ? ClipArea::tr("Master output") : ClipArea::tr("Bus: receives track outputs and sends");
}

// Used as the margin at both ends of the caption, and added to its measured width in edgeRegion(),
// so the two places must go on sharing it.
constexpr double kCaptionLeft = 8.0;

// Moves an image's pixels by (dx, dy), leaving what the move uncovers as it was.
void shiftPixels(QImage &image, int dx, int dy)
{
    // The caller must keep |dx| below the width and |dy| below the height, as scrollCache() does,
    // or the counts here turn negative. Pixels are moved as QRgb, so the image must hold 32 bits
    // per pixel. With width 10 and dx = 3, seven pixels go from column 0 to column 3; with dx = -3
    // they go from column 3 to column 0.
    const int columns = image.width() - std::abs(dx);
    const qsizetype bytesPerLine = image.bytesPerLine();
    uchar *bits = image.bits();
    const auto moveRow = [&](int to, int from) {
        auto *target = reinterpret_cast<QRgb *>(bits + qsizetype(to) * bytesPerLine) + std::max(dx, 0);
        const auto *source = reinterpret_cast<const QRgb *>(bits + qsizetype(from) * bytesPerLine) + std::max(-dx, 0);
        // With dy = 0 the source and target lie in the same row and overlap, which memmove allows
        // and memcpy does not.
        std::memmove(target, source, size_t(columns) * sizeof(QRgb));
    };
    if (dy > 0) {
        // Rows moving down are copied from the bottom up, so that a row is read before it is
        // overwritten. With height 10 and dy = 2, row 9 takes row 7 first and row 2 takes row 0
        // last.
        for (int y = image.height() - 1; y >= dy; --y)
            moveRow(y, y - dy);
    } else {
        // Rows moving up, or only sideways, are copied from the top down for the same reason. With
        // height 10 and dy = -2, rows 0 to 7 take rows 2 to 9.
        for (int y = 0; y < image.height() + dy; ++y)
            moveRow(y, y - dy);
    }
}

// `rects` within `bounds`, those that meet joined where their union is not much larger than
// both: each is a pass over the rows it crosses, and two passes over one place paint the same.
QList<QRect> mergedRects(QList<QRect> rects, const QRect &bounds)
{
    // Widened to 64 bits before multiplying, since the areas are multiplied again by 4 and 5 in
    // the comparison below.
    const auto area = [](const QRect &r) { return qint64(r.width()) * r.height(); };
    QList<QRect> result;
    for (const QRect &r : std::as_const(rects)) {
        if (const QRect inside = r & bounds; !inside.isEmpty())
            result.append(inside);
    }
    // A union may meet rectangles that neither of its parts met, so the search starts over after
    // each join. Each join shortens the list by one, which ends the loop.
    for (bool joined = true; joined;) {
        joined = false;
        for (qsizetype i = 0; i < result.size() && !joined; ++i) {
            for (qsizetype j = i + 1; j < result.size(); ++j) {
                const QRect both = result[i] | result[j];
                // Growing one rectangle by a pixel makes neighbours that merely touch count as
                // meeting. The union may be up to 5/4 of the summed areas: two 16x400 strips side
                // by side join exactly, while a 16x400 strip and an 800x16 one crossing at a
                // corner stay apart, as their union of 320000 pixels far exceeds 19200.
                if (result[i].intersects(result[j].adjusted(-1, -1, 1, 1))
                    && area(both) * 4 <= (area(result[i]) + area(result[j])) * 5) {
                    result[i] = both;
                    result.removeAt(j);
                    joined = true;
                    break;
                }
            }
        }
    }
    return result;
}

// The points of a fade's curve over a span of pixels, at most 81.
int curveSegments(double span)
{
    // About one segment per 3 px, with 4 as the least and 80 as the most: a span of 10 px gives 4
    // segments, 150 px gives 50, and 1000 px gives 80 longer ones.
    int n = std::min(int(span / 3.0), 80);
    return n < 5 ? 4 : n;
}

} // namespace

// ---- layers

void ClipArea::paintEvent(QPaintEvent *event)
{
    // The picture is brought up to date before the widget is painted. Bands marked by
    // scrollCache() are filled in here, so several scrolls between two paints cost one round of
    // repainting.
    refreshCache();
    QPainter painter(this);
    painter.setClipRegion(event->region());
    if (!m_cache.isNull())
        painter.drawImage(0, 0, m_cache);
    paintOverlay(painter);
}

// Brings m_cache in line with the widget by the cheapest way that will do: a change of size or
// pixel ratio makes a new image, an invalid image is painted whole, and otherwise just the
// rectangles in m_cacheDirty are painted again.
void ClipArea::refreshCache()
{
    const qreal ratio = devicePixelRatioF();
    // The image is measured in device pixels, rounded to the nearest: 801 px at a ratio of 1.25 is
    // 1001.25 and becomes 1001.
    const QSize wanted(int(std::lround(width() * ratio)), int(std::lround(height() * ratio)));
    if (m_cache.size() != wanted || !qFuzzyCompare(m_cache.devicePixelRatio(), ratio)) {
        m_cache = wanted.isEmpty() ? QImage() : QImage(wanted, QImage::Format_RGB32);
        m_cache.setDevicePixelRatio(ratio);
        m_cacheValid = false;
    }
    if (m_cache.isNull())
        return;
    if (!m_cacheValid) {
        QPainter painter(&m_cache);
        // paintBackground() and its helpers skip what lies outside m_paintArea, so it has to be
        // set before they run.
        m_paintArea = rect();
        paintBackground(painter);
        m_cacheValid = true;
        m_cacheDirty.clear();
        m_cacheView = m_controller ? m_controller->viewState() : ViewState();
        // Kept together with the view for the next scrollCache(), which needs to know where
        // edge-bound text stands in this picture in order to erase it after the shift.
        m_cacheEdges = edgeRegion();
        return;
    }
    // Each band on its own, so that a band skips the rows and clips it does not meet.
    for (const QRect &area : m_cacheDirty) {
        // The clip is needed besides m_paintArea: that only leaves out work, and whatever reaches
        // past the band would blend its translucent fills a second time over finished pixels. A
        // clipped painter also makes drawStamp() decline, so fades in a band are filled directly.
        QPainter painter(&m_cache);
        painter.setClipRect(area);
        m_paintArea = area;
        paintBackground(painter);
    }
    m_paintArea = rect();
    m_cacheDirty.clear();
}

// Turns a pure scroll into a shift of the cached image plus a list of rectangles to repaint. Each
// return of false comes before anything is changed, so the caller can still fall back on a full
// repaint. The cached picture is taken to show `from`, and the controller to hold `to` already,
// since edgeRegion() and playheadColumn() read the view from it.
bool ClipArea::scrollCache(const ViewState &from, const ViewState &to)
{
    // At a pixel ratio other than 1, a step in widget pixels is not the same step in image pixels,
    // and shiftPixels() knows only the latter.
    if (!m_cacheValid || m_cache.isNull() || m_cache.devicePixelRatio() != 1.0 || !isVisible()
        || !m_controller->snapshot())
        return false;
    // The new view with the old scroll put back must equal the old view. Any other difference,
    // such as zoom or the envelope switches, changes the picture itself, and a shift could not
    // reproduce it.
    ViewState unscrolled = to;
    unscrolled.scrollX = from.scrollX;
    unscrolled.scrollY = from.scrollY;
    if (!(unscrolled == from))
        return false;
    // Scrolling right moves the picture left: from frame 1000 to 1512 at 256 frames per pixel
    // gives -2. From 1000 to 1100 gives about -0.39, which is refused below, because fractions of
    // a pixel change how positions round and how edges are smoothed.
    const double shift = (from.scrollX - to.scrollX) / to.framesPerPixel;
    // Written as a negated "less than" so that a NaN shift is refused as well.
    if (!(std::abs(shift) < width()) || std::abs(shift - std::round(shift)) > kWholePixel)
        return false;
    const int dx = int(std::round(shift));
    const int dy = from.scrollY - to.scrollY;
    // An unmoved view with a change signalled: something it shows has changed.
    if ((dx == 0 && dy == 0) || std::abs(dy) >= height())
        return false;

    // What the shifted picture leaves uncovered: for dx = -2, the two rightmost columns.
    const QRect all = rect();
    const QRegion exposed = QRegion(all) - QRegion(all.translated(dx, dy));
    // Antialiased shapes that cross the view's edge are cut there before they are filled,
    // which shifts their coverage a little in the columns or rows next to the edge: those
    // are repainted where they come to lie inside and where the edge now cuts.
    QRegion margins;
    const int w = all.width();
    const int h = all.height();
    if (dx != 0) {
        // Both the strips along the edges now and the places the old strips have moved to. With w
        // = 800 and dx = -20 these are columns 0 to 15 and 784 to 799, and also 764 to 779, where
        // the old right strip came to lie; the old left strip has left the view and is cut off
        // below.
        const QRegion sides = QRegion(0, 0, kEdgeMargin, h) + QRegion(w - kEdgeMargin, 0, kEdgeMargin, h);
        margins += sides + sides.translated(dx, 0);
    }
    if (dy != 0) {
        const QRegion ends = QRegion(0, 0, w, kEdgeMargin) + QRegion(0, h - kEdgeMargin, w, kEdgeMargin);
        margins += ends + ends.translated(0, dy);
    }
    margins &= all;
    // Text that keeps to the view's edge was carried off with the picture and is wrong where it
    // now lies (`stale`); it must be drawn anew where it belongs (`edges`). Read m_cacheEdges
    // before it is replaced further down.
    const QRegion stale = m_cacheEdges.translated(dx, dy) & all;
    const QRegion edges = edgeRegion();
    shiftPixels(m_cache, dx, dy);
    QList<QRect> dirty;
    // Bands still waiting from an earlier scroll hold outdated pixels, and those have just moved
    // along with the rest.
    for (const QRect &pending : std::as_const(m_cacheDirty))
        dirty.append(pending.translated(dx, dy));
    for (const QRegion &part : {exposed, margins, stale, edges}) {
        for (const QRect &piece : part)
            dirty.append(piece);
    }
    m_cacheDirty = mergedRects(dirty, all);
    m_cacheEdges = edges;
    m_cacheView = to;

    // What the overlay draws besides the playhead does not move with the timeline.
    const bool overlayStill = !m_dropActive && m_controller->snapIndicator() < 0 && m_razorFrame < 0
                              && m_rubberBand.isEmpty() && !(m_drag.started && !m_drag.statusText.isEmpty())
                              && m_controller->recordingLanes().isEmpty() && m_recordingDirty.isEmpty();
    // The widget's own pixels can be scrolled only if nothing but the playhead lies over the
    // cache. Otherwise the shifted cache is drawn whole with a fresh overlay. The result is still
    // true, because the cache has been dealt with.
    if (!overlayStill) {
        update();
        return true;
    }
    // QWidget::scroll() moves what is on screen and itself schedules the area it uncovers, which
    // is why `exposed` is not part of the region below.
    scroll(dx, dy);
    QRegion repaint = margins + stale + edges;
    // The line drawn moved with the picture, to where the shown playhead stands in the new view.
    const core::Frames now = m_controller->playheadFrame();
    const int shown = playheadColumn(m_shownPlayhead);
    const int playhead = playheadColumn(now);
    if (playhead != shown) {
        repaint += QRect(shown - 1, 0, 3, height());
        repaint += QRect(playhead - 1, 0, 3, height());
    }
    m_shownPlayhead = now;
    update(repaint & all);
    return true;
}

// The parts of the view whose drawing depends on the view's edges and not just on the timeline:
// captions of bus and master rows, name strips of clips cut by an edge, and gain labels of
// selected clips cut on the left. scrollCache() repaints them at each step. Anything new in the
// background that clings to an edge has to be added here, or scrolling will smear it.
QRegion ClipArea::edgeRegion() const
{
    QRegion region;
    const auto data = m_controller ? m_controller->snapshot() : nullptr;
    if (!data)
        return region;
    const ViewState &view = m_controller->viewState();
    const int w = width();
    const model::SessionSelection *selection = m_controller->selection();
    const QFontMetricsF small(Theme::smallFont(), const_cast<ClipArea *>(this));
    for (const TrackLayout::Row &row : m_controller->layout().rows()) {
        const int top = row.y - view.scrollY;
        // Lane rows draw everything at timeline positions and so have nothing to report.
        if (row.kind == TrackLayout::RowKind::Lane || top + row.height < 0 || top > height())
            continue;
        const model::Track *track = data->track(row.track);
        if (!track)
            continue;
        if (track->kind != model::TrackKind::Audio) {
            const double caption = small.horizontalAdvance(rowCaption(track->kind == model::TrackKind::Master));
            region += QRectF(0, top, kCaptionLeft + caption + 4, row.height).toAlignedRect();
            continue;
        }
        for (const model::Clip *clip : data->clipsOnTrack(track->id)) {
            const QRectF r = clipRect(*clip);
            if (r.right() < -2 || r.left() > w + 2)
                continue;
            // The name keeps to the left edge, the icons and badges to the right one.
            if (r.left() < 0.0 || r.right() > w + 6.0) {
                // The limits and strip heights repeat those of paintClip() and must change with
                // them. A clip from -200 to 300 that is 60 px high gives a strip from -6 to 300,
                // 15 px high.
                const double left = std::max(r.left(), -6.0);
                const double right = std::min(r.right(), w + 6.0);
                region += QRectF(left, r.top(), right - left, r.height() >= 44 ? 15.0 : std::min(13.0, r.height()))
                              .toAlignedRect();
            }
            const bool selected = selection && selection->clips().contains(clip->id);
            // The same size tests under which paintClip() draws the knob. The area runs from the
            // left edge to 4 px past the label's box and is tall enough for both the knob, of
            // radius 6.5, and the box of 16 px.
            if (selected && r.left() < 0.0 && r.width() >= 70 && bodyRect(r).height() >= 36) {
                const QPointF k = gainKnob(*clip);
                const double label = small.horizontalAdvance(QStringLiteral("%1 dB").arg(dbText(clip->gainDb, 1)));
                region += QRectF(0, k.y() - 9, k.x() + 10 + label + 10, 18).toAlignedRect();
            }
        }
    }
    return region & rect();
}

// Paints from back to front: row colours, grid, tinted marker ranges, clips and lanes, the time
// selection, marker lines, loop ends. Later layers are partly translucent and count on the earlier
// ones being there, so each pass over an area starts again from its fills.
void ClipArea::paintBackground(QPainter &painter)
{
    const int w = width();
    const auto data = m_controller ? m_controller->snapshot() : nullptr;
    if (!data) {
        painter.fillRect(rect(), Theme::color(Theme::window));
        painter.setPen(Theme::color(Theme::textDim));
        painter.setFont(Theme::font());
        painter.drawText(rect(), Qt::AlignCenter, tr("Create or open a multitrack session to see its tracks here."));
        return;
    }
    const ViewState &view = m_controller->viewState();
    const TrackLayout &layout = m_controller->layout();
    // The lower end of the last row in widget coordinates, kept within the view. With 500 px of
    // rows scrolled by 350 in a view 400 px high it is 150; with 1000 px of rows scrolled by 100
    // it is 400.
    const double g = std::max(0, std::min(height(), layout.totalHeight() - view.scrollY));
    const model::SessionSelection *selection = m_controller->selection();
    const QList<core::Id> selectedTracks = selection ? selection->tracks() : QList<core::Id>();
    const auto visible = [&](const TrackLayout::Row &row) {
        return row.y + row.height - view.scrollY >= std::max(0, m_paintArea.top() - 2)
            && row.y - view.scrollY <= std::min(height(), m_paintArea.bottom() + 2);
    };
    const auto rowRect = [&](const TrackLayout::Row &row) {
        return QRectF(0, row.y - view.scrollY, w, row.height);
    };

    // The fills are gathered before any is painted, because what has to be filled with the
    // window's colour depends on whether all of them are opaque.
    std::vector<std::pair<QRectF, QColor>> rowFills;
    bool opaqueRows = true;
    for (const TrackLayout::Row &row : layout.rows()) {
        if (!visible(row))
            continue;
        QColor fill;
        if (row.kind == TrackLayout::RowKind::Lane) {
            fill = mixColor(Theme::color(Theme::timelineRow), Theme::color(Theme::window), 0.6);
        } else {
            fill = Theme::color(row.trackIndex % 2 ? Theme::timelineRowAlt : Theme::timelineRow);
            if (selectedTracks.contains(row.track))
                fill = mixColor(fill, Theme::color(Theme::selection), 0.12);
        }
        opaqueRows = opaqueRows && fill.rgba64().isOpaque();
        rowFills.emplace_back(rowRect(row), fill);
    }
    // The rows follow one another without gaps down to g: opaque, they hide the window's
    // colour above g, which then needs filling only below them.
    painter.fillRect(opaqueRows ? QRectF(0, g, w, height() - g) : QRectF(rect()), Theme::color(Theme::window));
    for (const auto &[r, fill] : rowFills) {
        painter.fillRect(r, fill);
        painter.fillRect(QRectF(0, r.bottom() - 1, w, 1), Theme::color(Theme::border));
    }
    paintGrid(painter, QRectF(0, 0, w, g));

    const QColor marker = Theme::color(Theme::marker);
    // Only markers with a length get a tint. Every marker, with or without one, gets its dashed
    // line at the start further down, over the clips.
    for (const model::Marker &m : data->markers) {
        if (m.length <= 0)
            continue;
        const double a = xOf(double(m.start));
        const double b = xOf(double(m.start + m.length));
        if (b >= 0 && a <= w)
            painter.fillRect(QRectF(a, 0, b - a, g), withAlpha(marker, 0.08));
    }

    for (const TrackLayout::Row &row : layout.rows()) {
        if (!visible(row))
            continue;
        if (row.kind == TrackLayout::RowKind::Lane)
            paintLaneRow(painter, *data, row);
        else
            paintTrackRow(painter, *data, row);
    }

    const model::FrameRange range = selection ? selection->timeRange() : model::FrameRange{};
    if (range.length > 0) {
        // Limited to 2 px outside the view. An end of the range that lies beyond an edge then has
        // its border line out of sight instead of drawn along the edge.
        const double a = std::max(-2.0, xOf(double(range.start)));
        const double b = std::min(w + 2.0, xOf(double(range.start + range.length)));
        if (a < b) {
            const QColor bright = Theme::color(Theme::textBright);
            for (const TrackLayout::Row &row : layout.rows()) {
                if (!visible(row))
                    continue;
                // With no track selected, the time range applies to all rows and they are
                // brightened alike; otherwise the rows of other tracks get a fainter tint.
                const bool chosen = selectedTracks.isEmpty() || selectedTracks.contains(row.track);
                painter.fillRect(QRectF(a, row.y - view.scrollY, b - a, row.height),
                                 withAlpha(bright, chosen ? 0.16 : 0.05));
            }
            painter.setPen(plainPen(bright));
            painter.drawLine(QPointF(a, 0), QPointF(a, g));
            painter.drawLine(QPointF(b, 0), QPointF(b, g));
        }
    }

    // Dashes anchored to the first row, so a vertical scroll carries them.
    painter.setPen(anchoredDashPen(marker, Qt::DashLine, double(view.scrollY)));
    for (const model::Marker &m : data->markers) {
        const double x = xOf(double(m.start));
        // The half pixel puts a pen of width 1 on the middle of a column, so the line fills that
        // column alone.
        if (x >= -1 && x <= w + 1)
            painter.drawLine(QPointF(std::floor(x) + 0.5, 0), QPointF(std::floor(x) + 0.5, g));
    }

    const model::FrameRange loop = m_controller->loopRange();
    if (loop.length > 0) {
        painter.setPen(plainPen(Theme::color(Theme::workArea)));
        // Each end is tested by itself, so a loop running out of the view still shows the end that
        // is in it.
        for (const core::Frames frame : {loop.start, loop.start + loop.length}) {
            const double x = std::floor(xOf(double(frame))) + 0.5;
            if (x >= 0 && x <= w)
                painter.drawLine(QPointF(x, 0), QPointF(x, g));
        }
    }
}

// Sorts the grid into major and minor lines and draws each group in one batch. With a musical
// grid, bar starts are major and the other lines minor; without one, the lines follow the steps of
// the time ruler and are all major.
void ClipArea::paintGrid(QPainter &painter, const QRectF &rect)
{
    const auto data = m_controller->snapshot();
    const int rate = data ? data->settings.sampleRate : 48000;
    const core::Frames first = std::max<core::Frames>(0, frameAt(0));
    // One frame more, so that a line exactly at the right edge still falls inside the range.
    const core::Frames last = frameAt(rect.width()) + 1;
    QList<core::Frames> major;
    QList<core::Frames> minor;
    MusicalGrid grid;
    if (data && m_controller->musicalGrid(&grid)) {
        const model::GridSpec spec = grid.spec();
        for (core::Frames frame : model::gridLines(data->settings.tempo, rate, model::FrameRange{first, last - first},
                                                   spec, kMaxGridLines)) {
            // Beats count from 0, so a bar starts at beat 0. The tolerance is there because the
            // fraction may come out a trace above zero for a line that stands on the bar.
            const model::BarBeat at = model::barBeatAt(data->settings.tempo, rate, frame);
            (at.beat == 0 && at.fraction < 1e-6 ? major : minor).append(frame);
        }
    } else {
        const core::Frames step =
            rulerStep(m_controller->viewState().framesPerPixel, rate, m_controller->timeFormat(), 90.0);
        // Starts at a multiple of the step, so the lines hold their places on the timeline while
        // it scrolls. With first = 100000 and a step of 48000 the loop begins at 96000, skips it
        // as out of view, and adds 144000 next.
        for (core::Frames frame = (first / step) * step; frame <= last && major.size() < kMaxGridLines; frame += step) {
            if (frame >= first)
                major.append(frame);
        }
    }
    const QColor line = Theme::color(Theme::graphGrid);
    const auto draw = [&](const QList<core::Frames> &frames, const QColor &colour) {
        ColumnLines lines;
        lines.reserve(int(frames.size()));
        for (core::Frames frame : frames) {
            const int x = int(std::floor(xOf(double(frame))));
            // A column of slack on each side; the painter's clip cuts off what lies outside the
            // band.
            if (x >= m_paintArea.left() - 1 && x <= m_paintArea.right() + 1)
                lines.append(x, rect.top(), rect.bottom());
        }
        lines.draw(painter, colour);
    };
    // Minor lines go first, so a major line sharing a column with one covers it.
    draw(minor, withAlpha(line, 0.35));
    draw(major, line);
}

// A bus or master row shows just its caption. An audio row draws its clips from the lowest z to
// the highest and then lays the crossfades over them, since each crossfade covers parts of two
// clips.
void ClipArea::paintTrackRow(QPainter &painter, const model::SessionData &data, const TrackLayout::Row &row)
{
    const model::Track *track = data.track(row.track);
    if (!track)
        return;
    const double top = row.y - m_controller->viewState().scrollY;
    if (track->kind != model::TrackKind::Audio) {
        const bool master = track->kind == model::TrackKind::Master;
        painter.setFont(Theme::smallFont());
        painter.setPen(withAlpha(Theme::color(Theme::textDim), 0.5));
        painter.drawText(QRectF(kCaptionLeft, top, width() - 2 * kCaptionLeft, row.height),
                         Qt::AlignLeft | Qt::AlignVCenter, rowCaption(master));
        return;
    }
    const QColor colour = trackColor(*track, row.trackIndex);
    const QList<model::Crossfade> crossfades = data.crossfadesOnTrack(track->id);
    const ViewState &view = m_controller->viewState();
    // A clip draws a little past its ends (keyframes, its gain label): a margin keeps those.
    const double from = view.scrollX + (std::max(0, m_paintArea.left()) - 64) * view.framesPerPixel;
    // Both limits are frames. With scrollX 0, 256 frames per pixel and a band over columns 100 to
    // 149, `from` is (100 - 64) * 256 = 9216 and `to` is (150 + 64) * 256 = 54784.
    const double to = view.scrollX + (std::min(width(), m_paintArea.right() + 1) + 64) * view.framesPerPixel;
    QList<const model::Clip *> clips;
    for (const model::Clip *clip : data.clipsOnTrack(track->id)) {
        if (double(clip->start + clip->length) >= from && double(clip->start) <= to)
            clips.append(clip);
    }
    // Clips with the same z keep the track's order. A sort that is not stable could swap
    // overlapping clips between a full paint and the repaint of a band, leaving a seam.
    std::stable_sort(clips.begin(), clips.end(), [](const model::Clip *a, const model::Clip *b) { return a->z < b->z; });
    for (const model::Clip *clip : clips)
        paintClip(painter, data, *clip, colour, crossfades);
    painter.setRenderHint(QPainter::Antialiasing, true);
    for (const model::Crossfade &crossfade : crossfades)
        paintCrossfade(painter, crossfade, row);
    painter.setRenderHint(QPainter::Antialiasing, false);
}

// Drawn straight on the widget and not kept in the cache, so it can change without repainting the
// background. Anything added here that can show during a scroll must also be added to
// `overlayStill` in scrollCache(); otherwise the scroll drags its old image along.
void ClipArea::paintOverlay(QPainter &painter)
{
    const auto data = m_controller ? m_controller->snapshot() : nullptr;
    if (!data)
        return;
    const int w = width();
    const ViewState &view = m_controller->viewState();
    const TrackLayout &layout = m_controller->layout();
    const double g = std::max(0, std::min(height(), layout.totalHeight() - view.scrollY));
    paintRecordings(painter, g);

    if (m_dropActive) {
        const double x = std::floor(xOf(double(m_dropFrame))) + 0.5;
        const TrackLayout::Row *row = m_dropTrack ? layout.findTrackRow(m_dropTrack) : nullptr;
        // Without a target track, the drop is shown as a band of 60 px below the last row,
        // labelled as a new track. The tint runs to the right edge and does not show the length of
        // what is dropped.
        const QRectF band = row ? QRectF(0, row->y - view.scrollY, w, row->height) : QRectF(0, g, w, 60);
        const QColor accent = Theme::color(Theme::accent);
        painter.fillRect(QRectF(x, band.top(), w - x, band.height()), withAlpha(accent, 0.18));
        painter.setPen(plainPen(accent, 2.0));
        painter.drawLine(QPointF(x, band.top()), QPointF(x, band.bottom()));
        if (!row) {
            painter.setFont(Theme::smallFont());
            painter.setPen(Theme::color(Theme::text));
            painter.drawText(QRectF(x + 8.5, band.top(), w - x - 8.5, band.height()), Qt::AlignLeft | Qt::AlignVCenter,
                             tr("New track"));
        }
    }
    // A negative frame stands for no snap, as it does for the razor below.
    if (const core::Frames snap = m_controller->snapIndicator(); snap >= 0) {
        const double x = std::floor(xOf(double(snap))) + 0.5;
        painter.setPen(plainPen(Theme::color(Theme::accent), 1.0, Qt::DashLine));
        painter.drawLine(QPointF(x, 0), QPointF(x, g));
    }
    if (m_razorFrame >= 0) {
        const double x = std::floor(xOf(double(m_razorFrame))) + 0.5;
        painter.setPen(plainPen(Theme::color(Theme::warning)));
        painter.drawLine(QPointF(x, 0), QPointF(x, g));
    }
    if (!m_rubberBand.isEmpty()) {
        const QColor accent = Theme::color(Theme::accent);
        painter.fillRect(m_rubberBand, withAlpha(accent, 0.15));
        painter.setPen(plainPen(accent));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(m_rubberBand.adjusted(0.5, 0.5, -0.5, -0.5));
    }
    // Takes the frame kept in m_shownPlayhead, not the controller's current one. onTick() and
    // scrollCache() erase the line at the column of that frame, so a line drawn anywhere else
    // would stay behind on screen.
    const int playhead = playheadColumn(m_shownPlayhead);
    if (playhead >= 0 && playhead < w)
        painter.fillRect(QRect(playhead, 0, 1, height()), Theme::color(Theme::currentTime));
    if (m_drag.started && !m_drag.statusText.isEmpty()) {
        painter.setFont(Theme::smallFont());
        const QSizeF text = painter.fontMetrics().size(0, m_drag.statusText);
        QRectF box(0, 0, text.width() + 10, text.height() + 6);
        // The box sits to the upper right of the pointer and is then pushed back into view. With w
        // = 800, a box 100 px wide and the pointer at 700, its right side would be at 814 and is
        // moved to 798.
        box.moveTopLeft(QPointF(m_drag.currentPos.x() + 14, m_drag.currentPos.y() - 6 - box.height()));
        if (box.right() > w - 2)
            box.moveRight(w - 2);
        if (box.top() < 2)
            box.moveTop(2);
        painter.fillRect(box, Theme::color(Theme::toastBackground));
        painter.setPen(Theme::color(Theme::toastText));
        painter.drawText(box, Qt::AlignCenter, m_drag.statusText);
    }
}

// Draws a tinted block with live peaks for each take being recorded, and collects the area covered
// in m_recordingDirty. onTick() uses that area to repaint the blocks as they grow and to clear
// them once the lanes are gone.
void ClipArea::paintRecordings(QPainter &painter, double contentHeight)
{
    Q_UNUSED(contentHeight);
    m_recordingDirty = QRect();
    const ViewState &view = m_controller->viewState();
    const services::LiveRecordingPeaks *live = m_controller->livePeaks();
    const QColor error = Theme::color(Theme::error);
    for (const RecordingLane &take : m_controller->recordingLanes()) {
        const TrackLayout::Row *row = m_controller->layout().findTrackRow(take.track);
        if (!row || take.end <= take.start)
            continue;
        const QRectF r(xOf(double(take.start)), row->y - view.scrollY + 1,
                       double(take.end - take.start) / view.framesPerPixel, row->height - 2);
        painter.fillRect(r, withAlpha(error, 0.35));
        painter.setPen(plainPen(error));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(r.adjusted(0.5, 0.5, -0.5, -0.5));
        const double cy = r.center().y();
        const double half = r.height() * 0.5 - 2;
        // Cut to the view, so the peak arrays below are no longer than the widget is wide, however
        // long the take has become.
        const int left = std::max(0, int(std::floor(r.left())));
        const int right = std::min(width(), int(std::ceil(r.right())));
        painter.setPen(plainPen(Theme::color(Theme::textBright)));
        if (right > left) {
            const int columns = right - left;
            std::vector<float> mins(size_t(columns), 0.0f);
            std::vector<float> maxs(size_t(columns), 0.0f);
            std::vector<uchar> covered(size_t(columns), 0);
            const core::Frames first = frameAt(left);
            if (live && live->columnPeaks(first, view.framesPerPixel, columns, -1, mins.data(), maxs.data(),
                                          covered.data())) {
                for (int i = 0; i < columns; ++i) {
                    if (!covered[size_t(i)])
                        continue;
                    const double x = left + i + 0.5;
                    // Each half of the line is at least half a pixel, so silence still shows as a
                    // line of 1 px. With half = 20, a maximum of 0.5 reaches 10 px up and a
                    // minimum of -0.25 reaches 5 px down.
                    painter.drawLine(QPointF(x, cy - std::max(0.5, std::clamp(double(maxs[size_t(i)]), 0.0, 1.0) * half)),
                                     QPointF(x, cy + std::max(0.5, std::clamp(double(-mins[size_t(i)]), 0.0, 1.0) * half)));
                }
            }
        }
        m_recordingDirty |= r.toAlignedRect().adjusted(-2, -2, 2, 2);
    }
}

void ClipArea::onTick()
{
    if (!m_controller)
        return;
    const core::Frames now = m_controller->playheadFrame();
    // The old column is worked out before m_shownPlayhead is replaced, as it is the one to be
    // erased. While the playhead stays within a column, nothing is repainted for it.
    const int shown = playheadColumn(m_shownPlayhead);
    const int x = playheadColumn(now);
    m_shownPlayhead = now;
    if (x != shown) {
        update(QRect(shown - 1, 0, 3, height()));
        update(QRect(x - 1, 0, 3, height()));
    }
    // The second condition covers the time after recording has stopped: one more repaint removes
    // the blocks, paintRecordings() then leaves m_recordingDirty empty if no lanes remain, and
    // later ticks schedule nothing here.
    if (m_controller->isRecording() || !m_recordingDirty.isEmpty()) {
        QRegion region(m_recordingDirty);
        const int scrollY = m_controller->viewState().scrollY;
        for (const RecordingLane &take : m_controller->recordingLanes()) {
            if (const TrackLayout::Row *row = m_controller->layout().findTrackRow(take.track))
                region += QRect(0, row->y - scrollY, width(), row->height);
        }
        update(region);
    }
}

// The one place where a playhead frame becomes a column. Drawing, ticking and scrolling all use
// it, so the strip erased matches the line drawn. Rounding down, not toward zero, keeps a playhead
// at -0.4 out of column 0.
int ClipArea::playheadColumn(core::Frames frame) const
{
    return int(std::floor(xOf(double(frame))));
}

// ---- one clip

void ClipArea::paintClip(QPainter &painter, const model::SessionData &data, const model::Clip &clip,
                         const QColor &trackColour, const QList<model::Crossfade> &crossfades)
{
    // Layers of a clip from back to front: fill, waveform or offline hatching, fades, loop marks,
    // gain line and envelopes, gain knob, fade handles, name strip, outline. `r` is the clip's
    // full rectangle and decides by its size what is shown, so details do not vanish as the clip
    // scrolls out; `v` is the part used for filling.
    const int w = width();
    const QRectF r = clipRect(clip);
    if (r.isNull() || r.right() < -2 || r.left() > w + 2)
        return;
    // A clip from -5000 to 3000 in a view 800 px wide is painted from -6 to 806. The few pixels
    // beyond the view keep the outline of a cut side out of sight.
    const double vLeft = std::max(r.left(), -6.0);
    const double vRight = std::min(r.right(), w + 6.0);
    const QRectF v(vLeft, r.top(), std::max(vRight - vLeft, 0.0), r.height());
    const QColor own(clip.color);
    const QColor c = !clip.color.isEmpty() && own.isValid() ? own : trackColour;
    const model::SessionSelection *selection = m_controller->selection();
    const bool selected = selection && selection->clips().contains(clip.id);
    const services::SessionItem *item = m_controller->item();
    const bool offline = item && item->missingMedia().contains(clip.media);
    const QColor row = Theme::color(Theme::timelineRow);
    const QColor bright = Theme::color(Theme::textBright);
    const QColor window = Theme::color(Theme::window);

    QColor fill = mixColor(c, row, clip.mute ? 0.82 : 0.62);
    if (selected)
        fill = mixColor(fill, bright, 0.14);
    painter.fillRect(v, fill);

    QRectF body = bodyRect(r);
    body.setLeft(v.left());
    body.setRight(v.right());
    QColor wave = mixColor(c, bright, selected ? 0.55 : 0.3);
    if (clip.mute)
        wave = mixColor(wave, row, 0.55);
    if (offline) {
        // The hatching keeps to the timeline, so a scroll carries it.
        const ViewState &view = m_controller->viewState();
        // The same painter goes on to draw other clips, so its brush origin is put back after the
        // hatching.
        const QPointF origin = painter.brushOrigin();
        // Qt's diagonal pattern repeats every 8 px, so only the remainder matters: with the
        // timeline's start at x = -1003 the origin becomes 5.
        painter.setBrushOrigin(wrapped(std::floor(xOf(0.0)), 8.0), wrapped(-double(view.scrollY), 8.0));
        painter.fillRect(body, QBrush(Theme::color(Theme::error), Qt::BDiagPattern));
        painter.setBrushOrigin(origin);
    }
    else if (m_paintArea.intersects(body.toAlignedRect()))
        paintWaveform(painter, data, clip, body, wave);

    // A side of the clip that lies in a crossfade gets neither a fade curve here nor a handle
    // below; paintCrossfade() draws both curves and one shared handle there.
    const model::EffectiveFades fades = model::effectiveFades(clip, crossfades);
    const QColor shade = withAlpha(window, 0.45);
    painter.setRenderHint(QPainter::Antialiasing, true);
    if (!fades.inCrossfade)
        paintFade(painter, clip, fades.fadeIn, true, shade);
    if (!fades.outCrossfade)
        paintFade(painter, clip, fades.fadeOut, false, shade);
    painter.setRenderHint(QPainter::Antialiasing, false);

    const core::Frames mediaLength = data.mediaLength(clip.media);
    if (clip.loop && mediaLength > 0) {
        const bool unit = clip.stretch == 1.0;
        const core::Frames sourceLength = clip.sourceLength();
        painter.setPen(Qt::NoPen);
        painter.setBrush(bright);
        // A boundary is where the source wraps to its beginning. With media of 48000 frames, an
        // offset of 12000 and a source length of 120000, the first lies at 36000 and the next at
        // 84000; 132000 is past the end.
        for (core::Frames boundary = mediaLength - clip.sourceOffset % mediaLength; boundary < sourceLength;
             boundary += mediaLength) {
            // Boundaries count source frames and are scaled by the stretch to reach the timeline:
            // with a clip start of 1000 and a stretch of 1.5, boundary 36000 falls on frame 55000.
            // Without stretch the sum stays in whole frames.
            const double at = unit ? double(clip.start + boundary)
                                   : double(std::llround(double(clip.start) + double(boundary) * clip.stretch));
            const double x = xOf(at);
            if (x < -4 || x > w + 4)
                continue;
            painter.drawPolygon(QPolygonF({QPointF(x - 4, body.top()), QPointF(x + 4, body.top()),
                                           QPointF(x, body.top() + 5)}));
            painter.drawPolygon(QPolygonF({QPointF(x - 4, body.bottom()), QPointF(x + 4, body.bottom()),
                                           QPointF(x, body.bottom() - 5)}));
        }
        painter.setBrush(Qt::NoBrush);
    }

    if (r.height() >= 40 && r.width() >= 12) {
        const double gy = std::floor(gainLineY(clip)) + 0.5;
        // The dots keep their columns from the clip's start: a line cut by the left edge
        // begins at the first of them in sight rather than at the edge.
        double dotsFrom = v.left();
        // Moves on by whole steps of 3 from the clip's start to the first dot at -1 or later: a
        // start at -10 gives -1, a start at -11 gives 1.
        if (const double first = std::floor(r.left()); first < -1.0)
            dotsFrom = first + 3.0 * std::ceil((-1.0 - first) / 3.0);
        // Skips further whole steps up to the painted area: from -1, with an area starting at 100,
        // it goes to 98. The dots of a repainted band thus fall on those already around it.
        dotsFrom += 3.0 * std::max(0.0, std::ceil((m_paintArea.left() - 2.0 - dotsFrom) / 3.0));
        const double dotsTo = std::min(v.right(), m_paintArea.right() + 2.0);
        if (gy >= m_paintArea.top() && gy <= m_paintArea.bottom() + 1 && dotsTo > dotsFrom)
            drawDottedRow(painter, dotsFrom, dotsTo, gy, withAlpha(bright, clip.gainDb != 0.0 ? 0.8 : 0.35));
        const ViewState &view = m_controller->viewState();
        // One geometry serves both envelopes, with only the scale changed between them. Frames of
        // the keys count from the clip's start, and the length keeps keys beyond its end from
        // being drawn. The volume comes second and lies over the pan.
        EnvelopeGeometry geometry;
        geometry.rect = envelopeRect(clip);
        geometry.origin = clip.start;
        geometry.maxLength = clip.length;
        geometry.exists = true;
        if (view.showPanEnvelopes && (!clip.panEnvelope.keys.isEmpty() || selected)) {
            geometry.scale = clipEnvelopeScale(true);
            paintEnvelope(painter, clip.panEnvelope, model::EnvelopeRef{0, 0, clip.id, true}, geometry,
                          clipPanEnvelopeColor());
        }
        if (view.showVolumeEnvelopes) {
            geometry.scale = clipEnvelopeScale(false);
            paintEnvelope(painter, clip.volumeEnvelope, model::EnvelopeRef{0, 0, clip.id, false}, geometry,
                          clipVolumeEnvelopeColor());
        }
        const QRectF b = bodyRect(r);
        if (selected && r.width() >= 70 && b.height() >= 36) {
            painter.setRenderHint(QPainter::Antialiasing, true);
            const QPointF k = gainKnob(clip);
            painter.setPen(plainPen(window));
            painter.setBrush(bright);
            painter.drawEllipse(k, 6.5, 6.5);
            const double gain = std::clamp(clip.gainDb, -24.0, 24.0);
            // The pointer sweeps 270 degrees over 48 dB: -24 dB gives 225 degrees, at the lower
            // left, 0 dB gives 90, straight up, and +24 dB gives -45, at the lower right. The sine
            // is negated because y grows downward. Gains outside the range stop the pointer, while
            // the label still shows their value.
            const double angle = (225.0 - (gain + 24.0) * 270.0 / 48.0) * std::numbers::pi / 180.0;
            painter.setPen(plainPen(window, 1.5));
            painter.drawLine(k, k + 5.5 * QPointF(std::cos(angle), -std::sin(angle)));
            painter.setBrush(Qt::NoBrush);
            painter.setFont(Theme::smallFont());
            const QString label = QStringLiteral("%1 dB").arg(dbText(clip.gainDb, 1));
            const QRectF box(k.x() + 10, k.y() - 8, painter.fontMetrics().horizontalAdvance(label) + 6, 16);
            painter.fillRect(box, withAlpha(window, 0.6));
            painter.setPen(bright);
            painter.drawText(box, Qt::AlignCenter, label);
            painter.setRenderHint(QPainter::Antialiasing, false);
        }
    }

    if (selected && r.width() >= 24 && r.height() >= 40) {
        painter.setPen(plainPen(window));
        painter.setBrush(bright);
        const double top = bodyRect(r).top();
        if (!fades.inCrossfade)
            painter.drawRect(QRectF(fadeInHandle(clip).x() - 4, top, 7, 7));
        if (!fades.outCrossfade)
            painter.drawRect(QRectF(fadeOutHandle(clip).x() - 4, top, 7, 7));
        painter.setBrush(Qt::NoBrush);
    }

    QStringList badges;
    // Tiny deviations from 1 are not worth a badge: a stretch of 1.0004 shows none, while 1.25
    // does.
    if (std::abs(clip.stretch - 1.0) > 5e-4)
        badges.append(QStringLiteral("%1%").arg(core::fixedText(clip.stretch * 100.0, 1)));
    // Semitones and cents are joined into one number: 2 semitones and -50 cents make 1.5. A plus
    // sign is added by hand, since only negative numbers bring their own sign.
    const double pitch = clip.pitchSemitones + clip.pitchCents / 100.0;
    if (pitch != 0.0)
        badges.append(QStringLiteral("%1%2 st").arg(pitch > 0 ? QStringLiteral("+") : QString()).arg(core::numberText(pitch, 'g', 3)));
    if (clip.take > 0)
        badges.append(tr("Take %1").arg(clip.take));
    QStringList icons;
    if (clip.locked)
        icons.append(QStringLiteral("lock"));
    if (clip.mute)
        icons.append(QStringLiteral("mute"));
    if (clip.group)
        icons.append(QStringLiteral("link"));
    if (clip.loop)
        icons.append(QStringLiteral("loop"));
    if (!clip.rack.effects.isEmpty())
        icons.append(QStringLiteral("fx"));

    QString name = clip.name;
    if (name.isEmpty()) {
        const model::MediaRef *media = data.mediaRef(clip.media);
        // completeBaseName() drops just the last suffix, so "drums.v2.wav" is shown as "drums.v2".
        name = media && !media->path.isEmpty() ? QFileInfo(media->path).completeBaseName() : tr("Clip");
    }
    if (offline)
        name = tr("%1 (media offline)").arg(name);

    const QColor strip = mixColor(c, window, clip.mute ? 0.55 : 0.2);
    QRectF stripRect;
    QColor stripText;
    // From 44 px up, the strip has a background of its own, and its text colour is chosen against
    // that. Below that height the text lies directly on the clip. edgeRegion() repeats both
    // heights.
    if (r.height() >= 44) {
        stripRect = QRectF(v.left(), r.top(), v.width(), 15);
        painter.fillRect(stripRect, strip);
        stripText = contrastTextColor(strip);
    } else {
        stripRect = QRectF(v.left(), r.top(), v.width(), std::min(13.0, r.height()));
        stripText = bright;
    }
    // The right end of the free space. Icons and then badges are set from the right and move it
    // left; the name gets what remains.
    double u = stripRect.right() - 2;
    // Text costs the most of a clip: a pass that does not reach the strip leaves it out.
    const bool stripReached = m_paintArea.intersects(stripRect.toAlignedRect().adjusted(-2, -2, 2, 2));
    if (stripReached && r.width() >= 40) {
        for (const QString &icon : icons) {
            // Leaves at least 20 px at the left of the strip. In one from 0 to 60, u starts at 58:
            // the first icon begins at 46, the second at 32, and a third would begin at 18 and is
            // left out. Badges below leave 30 px.
            if (u - 12 < stripRect.left() + 20)
                break;
            Theme::paintIcon(&painter, QRectF(u - 12, stripRect.top() + 1.5, 12, 12), icon, stripText);
            u -= 14;
        }
        painter.setFont(Theme::smallFont());
        for (const QString &badge : badges) {
            const double bw = painter.fontMetrics().horizontalAdvance(badge) + 8;
            if (u - bw < stripRect.left() + 30)
                break;
            const QRectF box(u - bw, stripRect.top() + 1.5, bw, 12);
            painter.fillRect(box, Theme::color(Theme::accent));
            painter.setPen(Theme::color(Theme::accentText));
            painter.drawText(box, Qt::AlignCenter, badge);
            u -= bw + 3;
        }
    }
    if (stripReached && r.width() >= 24) {
        // The name starts no further left than the view, so it stays readable while the clip's
        // beginning is scrolled out.
        const double left = std::max(0.0, stripRect.left());
        const QRectF box(left + 4, stripRect.top(), u - left - 6, stripRect.height());
        if (box.width() > 10) {
            painter.setFont(Theme::smallFont());
            painter.setPen(stripText);
            painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, elidedName(painter, name, int(box.width())));
        }
    }
    // An area lying wholly inside the clip, 2 px clear of its border, cannot touch the outline.
    if (!v.toAlignedRect().adjusted(2, 2, -2, -2).contains(m_paintArea))
        drawOutline(painter, v.adjusted(0.5, 0.5, -0.5, -0.5), selected ? bright : mixColor(c, window, 0.45));
}

// Keeps the shortened form of each name, as measuring text is slow. An entry holds one width and
// one font, so clips with the same name but different widths replace each other's text. The
// returned reference points into m_elidedNames and should be used before the next call, which may
// clear it.
const QString &ClipArea::elidedName(const QPainter &painter, const QString &name, int width)
{
    // Bounded for sessions that keep renaming clips.
    if (m_elidedNames.size() > 4096)
        m_elidedNames.clear();
    ElidedName &entry = m_elidedNames[name];
    // An entry just created has a null text, which forces it to be filled even if its width
    // happens to match.
    if (entry.width != width || entry.text.isNull() || entry.font != painter.font()) {
        entry.font = painter.font();
        entry.width = width;
        entry.text = painter.fontMetrics().elidedText(name, Qt::ElideRight, width);
    }
    return entry.text;
}

// Draws one vertical line per pixel column, from the lowest to the highest sample it covers.
// Columns the cache has peaks for go into `lines`, the others into `stubs`, which are short and
// pale; each set is drawn in one go.
void ClipArea::paintWaveform(QPainter &painter, const model::SessionData &data, const model::Clip &clip,
                             const QRectF &body, const QColor &colour)
{
    const model::MediaRef *media = data.mediaRef(clip.media);
    if (!media || body.height() < 6)
        return;
    // Mono and stereo media get a lane for each channel. With any other channel count a single
    // lane is drawn, the one with index 0.
    const int lanes = media->channels == 1 || media->channels == 2 ? media->channels : 1;
    // Decibels become a linear factor: -6 dB is about 0.5. From -144 dB down the wave is flat, and
    // above about 18 dB the factor stays at 8.
    const double factor = clip.gainDb <= -144.0 ? 0.0 : std::min(std::pow(10.0, clip.gainDb / 20.0), 8.0);
    const double stretch = clip.stretch > 0.0 ? clip.stretch : 1.0;
    const core::Frames mediaLength = data.mediaLength(clip.media);
    const ViewState &view = m_controller->viewState();
    const int rate = data.settings.sampleRate;
    WaveformCache *cache = m_controller->waveformCache();
    const int first = std::max({0, m_paintArea.left(), int(std::floor(body.left()))});
    const int last = std::min({width(), m_paintArea.right() + 1, int(std::ceil(body.right()))});
    if (last <= first)
        return;
    // The source position of every column first, then each lane's peaks in one pass, so the
    // cache finds a tile once for the columns it holds.
    std::vector<double> positions;
    std::vector<int> columns;
    positions.reserve(size_t(last - first));
    columns.reserve(size_t(last - first));
    for (int x = first; x < last; ++x) {
        const double m = x + 0.5;
        // Taken at the middle of the column. At 256 frames per pixel, with scrollX 0 and a clip
        // starting at frame 25600, column 101 is 101.5 * 256 - 25600 = 384 frames into the clip; a
        // stretch of 2 makes that 192 source frames.
        const double along = m * view.framesPerPixel + view.scrollX - double(clip.start);
        const double o = stretch == 1.0 ? along : along / stretch;
        // The middle of the first column may lie just before the clip's start. Later columns can
        // still be inside, so this one alone is skipped.
        if (o < 0)
            continue;
        double p = double(clip.sourceOffset) + o;
        if (mediaLength > 0) {
            // Looped media wraps round to its beginning. Otherwise the loop can stop at the end of
            // the media, as positions only grow from column to column.
            if (clip.loop)
                p = std::fmod(p, double(mediaLength));
            else if (p >= double(mediaLength))
                break;
        }
        // Columns may be skipped, so an index into the positions is not a column number; the two
        // lists are filled together to keep them matched.
        positions.push_back(p);
        columns.push_back(x);
    }
    const int count = int(positions.size());
    std::vector<float> los(positions.size());
    std::vector<float> his(positions.size());
    std::vector<quint8> found(positions.size());
    ColumnLines lines;
    ColumnLines stubs;
    lines.reserve(count * lanes);
    for (int j = 0; j < lanes; ++j) {
        // The span of a column is given in source frames, hence the division by the stretch, as
        // for the positions.
        cache->peaksAt(*media, rate, view.framesPerPixel / stretch, positions.data(), count, j, los.data(), his.data(),
                       found.data());
        // The body is shared equally among the lanes: 100 px with two lanes puts the centres at 25
        // and 75 px, with 24 px of room on each side.
        const double cy = body.top() + body.height() / lanes * (j + 0.5);
        const double half = body.height() / lanes * 0.5 - 1;
        for (int i = 0; i < count; ++i) {
            // The highest sample gives the upper end, since y grows downward. The half pixel added
            // at each end keeps silence visible as a line of 1 px. Clamping holds amplified peaks
            // within their lane.
            if (found[size_t(i)] > 0)
                lines.append(columns[size_t(i)], cy - half * std::clamp(his[size_t(i)] * factor, -1.0, 1.0) - 0.5,
                             cy - half * std::clamp(los[size_t(i)] * factor, -1.0, 1.0) + 0.5);
            else
                stubs.append(columns[size_t(i)], cy - 0.5, cy + 0.5);
        }
    }
    lines.draw(painter, colour);
    stubs.draw(painter, withAlpha(colour, colour.alphaF() * 0.4));
}

// Darkens the part of the body that the fade takes away, the area above its gain curve, and then
// strokes the curve. Both steps try drawStamp() first and draw directly where it declines.
void ClipArea::paintFade(QPainter &painter, const model::Clip &clip, const model::Fade &fade, bool fadeIn,
                         const QColor &shade)
{
    if (fade.length <= 0)
        return;
    const QRectF r = clipRect(clip);
    const QRectF body = bodyRect(r);
    const double a = fadeIn ? r.left() : xOf(double(clip.start + clip.length - fade.length));
    const double b = fadeIn ? xOf(double(clip.start + fade.length)) : r.right();
    // Fades under 1.5 px wide are too narrow to show. The 2 px around the area make room for the
    // stroke of the curve.
    if (b < 0 || a > width() || b - a < 1.5
        || !m_paintArea.intersects(QRectF(a - 2, body.top() - 2, b - a + 4, body.height() + 4).toAlignedRect()))
        return;
    const int n = curveSegments(b - a);
    QPolygonF curve;
    for (int i = 0; i <= n; ++i) {
        const double t = double(i) / n;
        // A fade's curve is defined from silence to full, so a fade-out reads it backwards: its
        // first point uses gain(1) and its last gain(0).
        const double gain = fade.gain(fadeIn ? t : 1.0 - t);
        curve.append(QPointF(a + (b - a) * t, body.bottom() - body.height() * gain));
    }
    // The curve runs from a to b; the two corners added lead back along the top of the body and
    // close the area above it.
    QPolygonF shadeArea = curve;
    shadeArea.append(QPointF(b, body.top()));
    shadeArea.append(QPointF(a, body.top()));
    if (!drawStamp(painter, shadeArea, true, QPen(shade)))
        fillPolygonInBands(painter, shadeArea, shade);
    const QPen line = plainPen(Theme::color(Theme::textBright), 1.1);
    if (!drawStamp(painter, curve, false, line)) {
        painter.setPen(line);
        painter.drawPolyline(curve);
    }
}

// Draws a shape from a cache of small images instead of rasterising it again, which pays off for
// fades repeated across clips and full repaints. On false nothing has been drawn, and the caller
// has to draw the shape itself. For a fill, only the pen's colour is used.
bool ClipArea::drawStamp(QPainter &painter, const QPolygonF &shape, bool fill, const QPen &pen)
{
    // A blend of the stamp gives the fill's pixels because QPainter blends a solid colour
    // at a coverage c as the colour scaled by c over the background scaled by what that
    // leaves, which is a premultiplied pixel of the stamp blended source-over. Both are cut
    // by no edge: QPainter cuts a shape at the image's bounds before filling it, which moves
    // the coverage next to them.
    QPaintDevice *device = painter.device();
    if (!device || device->devType() != QInternal::Image || !painter.isActive() || shape.size() < 2)
        return false;
    const auto *image = static_cast<const QImage *>(device);
    const QPaintEngine *engine = painter.paintEngine();
    // Each test excludes a state in which copying the stamp could differ from drawing the shape:
    // another format or pixel ratio, a transform, a clip, another blend mode or opacity, or no
    // antialiasing. Callers therefore need to switch antialiasing on first.
    if (image->format() != QImage::Format_RGB32 || image->devicePixelRatio() != 1.0
        || painter.combinedTransform().type() != QTransform::TxNone || painter.hasClipping()
        || (engine && !engine->systemClip().isEmpty())
        || painter.compositionMode() != QPainter::CompositionMode_SourceOver || painter.opacity() != 1.0
        || !painter.testRenderHint(QPainter::Antialiasing))
        return false;
    // A fill stays within its points' whole pixels; a pen reaches past them by its half width
    // and square caps, under 2 px.
    const double margin = fill ? 0.0 : 2.0;
    const QRect box = shape.boundingRect().adjusted(-margin, -margin, margin, margin).toAlignedRect();
    // A stamp is limited to 65536 pixels: 300x200 is kept, 400x200 is drawn directly.
    if (!image->rect().contains(box) || box.width() * box.height() > 1 << 16)
        return false;
    const QPointF origin = box.topLeft();
    QByteArray key;
    key.reserve(qsizetype(40 + shape.size() * 16));
    // The key is made of the raw bytes of whatever shapes the pixels. A further property that
    // changes the drawing has to be put in as well, or different shapes would share a stamp.
    const auto put = [&key](const auto &value) { key.append(reinterpret_cast<const char *>(&value), sizeof(value)); };
    put(fill);
    put(pen.color().rgba64());
    put(pen.widthF());
    put(int(pen.style()));
    put(pen.dashOffset());
    put(box.width());
    put(box.height());
    // Points are stored relative to the box's whole-pixel corner. The same shape at another
    // whole-pixel place finds the same stamp, while a shift by a fraction of a pixel, which
    // changes the smoothing, makes a new one.
    for (const QPointF &point : shape) {
        put(point.x() - origin.x());
        put(point.y() - origin.y());
    }
    auto found = m_stamps.constFind(key);
    if (found == m_stamps.constEnd()) {
        // Bounded for views that keep changing zoom.
        if (m_stamps.size() >= 2048)
            m_stamps.clear();
        QImage stamp(box.size(), QImage::Format_ARGB32_Premultiplied);
        stamp.fill(Qt::transparent);
        QPainter onStamp(&stamp);
        onStamp.setRenderHint(QPainter::Antialiasing, true);
        const QPolygonF moved = shape.translated(-origin);
        if (fill) {
            fillPolygonInBands(onStamp, moved, pen.color());
        } else {
            onStamp.setPen(pen);
            onStamp.setBrush(Qt::NoBrush);
            onStamp.drawPolyline(moved);
        }
        // The painter is closed before the image goes into the cache, so that a finished picture
        // is stored.
        onStamp.end();
        found = m_stamps.insert(key, stamp);
    }
    painter.drawImage(box.topLeft(), *found);
    return true;
}

// Shades the overlap of two clips and draws the rising curve of one and the falling curve of the
// other, with a square handle to grab. It comes after all clips of the row, so neither clip covers
// it. Overlaps under 3 px are left out.
void ClipArea::paintCrossfade(QPainter &painter, const model::Crossfade &crossfade, const TrackLayout::Row &row)
{
    const double fpp = m_controller->viewState().framesPerPixel;
    const double w = double(crossfade.length) / fpp;
    const double left = xOf(double(crossfade.start));
    if (w < 3 || left + w < 0 || left > width())
        return;
    const QRectF r = bodyRect(QRectF(left, row.y - m_controller->viewState().scrollY + 1, w, row.height - 2));
    painter.fillRect(r, withAlpha(Theme::color(Theme::window), 0.35));
    const int n = curveSegments(w);
    QPolygonF in;
    QPolygonF out;
    for (int i = 0; i <= n; ++i) {
        const double t = double(i) / n;
        const double x = r.left() + r.width() * t;
        in.append(QPointF(x, r.bottom() - r.height() * crossfade.fadeIn.gain(t)));
        // The outgoing curve is read backwards, as in paintFade(): at the left end it uses
        // gain(1), where the incoming one uses gain(0).
        out.append(QPointF(x, r.bottom() - r.height() * crossfade.fadeOut.gain(1.0 - t)));
    }
    const QColor bright = Theme::color(Theme::textBright);
    painter.setPen(plainPen(bright, 1.2));
    painter.setBrush(Qt::NoBrush);
    painter.drawPolyline(in);
    painter.drawPolyline(out);
    const QPointF h = crossfadeHandle(crossfade);
    painter.setPen(plainPen(Theme::color(Theme::window)));
    painter.setBrush(bright);
    painter.drawRect(QRectF(h.x() - 4, h.y() - 4, 8, 8));
    painter.setBrush(Qt::NoBrush);
}

// Draws the line of an envelope and then the marks of its keys, for clips and lanes alike. Two or
// more keys give a curve sampled every 2 px. A single key gives a flat line at its value, and no
// keys a dashed flat line at the fallback value.
void ClipArea::paintEnvelope(QPainter &painter, const model::Envelope &envelope, const model::EnvelopeRef &ref,
                             const EnvelopeGeometry &geometry, const QColor &colour)
{
    const QRectF &rect = geometry.rect;
    // Past the part being painted by a few pixels, a line is left out: nothing of it reaches in.
    const double left = std::max({0.0, rect.left(), m_paintArea.left() - 6.0});
    const double right = std::min({double(width()), rect.right(), m_paintArea.right() + 7.0});
    if (right <= left || rect.height() < 4 || rect.bottom() + 6 < m_paintArea.top() || rect.top() - 6 > m_paintArea.bottom() + 1)
        return;
    const auto yOf = [&](double value) { return envelopeY(rect, geometry.scale, value); };
    // A lane's envelope runs along the whole timeline; a clip's from its start to its end.
    // Where it runs past an edge of the view, its samples and dashes keep their places on
    // the timeline and its samples reach beyond the edge, so a scroll carries the curve.
    const bool open = geometry.maxLength < 0;
    // The point that samples and dashes are counted from: the envelope's origin on the timeline
    // for a lane, the clip's left side for a clip.
    const double anchor = open ? xOf(double(geometry.origin)) : rect.left();
    const double end = open ? std::numeric_limits<double>::infinity() : rect.right();
    QPolygonF curve;
    if (envelope.keys.size() >= 2) {
        const auto sample = [&](double x) {
            curve.append(QPointF(x, yOf(envelope.valueAt(frameAt(x) - geometry.origin, geometry.fallback))));
        };
        // A clip that starts in view is sampled from its very edge. Otherwise sampling starts at
        // the last even step from the anchor that is no later than -2: an anchor at -101 gives
        // -101 + 2 * 49 = -3, so the samples fall on the same timeline points after a scroll.
        double x = !open && rect.left() >= -2.0 ? rect.left() : anchor + 2.0 * std::floor((-2.0 - anchor) / 2.0);
        // For a narrow band, skips ahead in steps of 2 px, so the samples are the ones a full
        // paint would have used.
        if (const double from = m_paintArea.left() - 6.0; x < from)
            x += 2.0 * std::floor((from - x) / 2.0);
        const double stop = std::min({end, width() + 2.0, m_paintArea.right() + 7.0});
        for (; x < stop; x += 2)
            sample(x);
        // The loop stops short of the end, so one more sample closes the curve: from 0 with an end
        // at 101 the loop samples up to 100, and this adds 101 and not 102.
        sample(std::min(x, end));
    } else {
        const double value = envelope.keys.isEmpty() ? geometry.fallback : envelope.keys.front().value;
        curve = {QPointF(left, yOf(value)), QPointF(right, yOf(value))};
    }
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setBrush(Qt::NoBrush);
    const QPen pen = envelope.keys.isEmpty() ? anchoredDashPen(colour, Qt::DashLine, left - anchor) : plainPen(colour, 1.4);
    // Only flat lines are tried as stamps; a sampled curve goes straight to the painter.
    if (envelope.keys.size() >= 2 || !drawStamp(painter, curve, false, pen)) {
        painter.setPen(pen);
        painter.drawPolyline(curve);
    }
    const model::SessionSelection *selection = m_controller->selection();
    for (const model::Keyframe &key : envelope.keys) {
        // Keys outside the clip's length are kept in the envelope but not shown. A key exactly at
        // the end still counts as inside.
        if (key.frame < 0 || (geometry.maxLength >= 0 && key.frame > geometry.maxLength))
            continue;
        const double x = xOf(double(geometry.origin + key.frame));
        // The marks reach 4.5 px from their centre plus the outline, so 6 px past the limits is
        // enough to keep those that are partly in view.
        if (x < left - 6 || x > right + 6)
            continue;
        const QPointF p(x, yOf(key.value));
        const bool chosen = selection && selection->keyframes().contains(model::KeyframeRef{ref, key.frame});
        painter.setPen(plainPen(Theme::color(chosen ? Theme::textBright : Theme::window)));
        painter.setBrush(chosen ? Theme::color(Theme::keyframeSelected) : colour);
        // The shape tells how the envelope goes on from the key: a square for hold, a circle for
        // spline, a diamond for the other kinds.
        if (key.interp == model::Interp::Hold)
            painter.drawRect(QRectF(p.x() - 3.5, p.y() - 3.5, 7, 7));
        else if (key.interp == model::Interp::Spline)
            painter.drawEllipse(p, 4.0, 4.0);
        else
            painter.drawPolygon(QPolygonF({p + QPointF(0, -4.5), p + QPointF(4.5, 0), p + QPointF(0, 4.5),
                                           p + QPointF(-4.5, 0)}));
    }
    painter.setBrush(Qt::NoBrush);
    painter.setRenderHint(QPainter::Antialiasing, false);
}

// Finds the lane the row stands for and draws its reference line and envelope. A row whose track
// or lane is not in the session data draws nothing beyond its fill.
void ClipArea::paintLaneRow(QPainter &painter, const model::SessionData &data, const TrackLayout::Row &row)
{
    const model::Track *track = data.track(row.track);
    if (!track)
        return;
    for (const model::Lane &lane : track->lanes) {
        if (lane.id != row.lane)
            continue;
        const LaneParam param = laneParam(*track, lane);
        EnvelopeGeometry geometry;
        geometry.scale = param.scale;
        geometry.fallback = param.value;
        geometry.rect = laneRect(row);
        geometry.exists = true;
        QColor colour = laneColor(lane.target.kind);
        // A lane that is switched off, or whose track has automation off, keeps its curve in a
        // faded colour.
        if (!lane.enabled || track->automationMode == model::AutomationMode::Off)
            colour = mixColor(colour, Theme::color(Theme::timelineRow), 0.6);
        // The dotted line marks a point of reference: the position of 0.0 on a volume scale, the
        // middle on other scales. A switch has no such point and gets no line.
        if (param.scale.kind != ValueScale::Kind::Switch) {
            const double q = param.scale.kind == ValueScale::Kind::VolumeTaper ? volumeToPosition(0.0) : 0.5;
            const double y = std::floor(geometry.rect.bottom() - geometry.rect.height() * q) + 0.5;
            // Dots on every third column counted from the timeline's start, so a scroll carries them.
            const double start = std::floor(xOf(0.0));
            drawDottedRow(painter, start + 3.0 * std::ceil((-1.0 - start) / 3.0), width(), y,
                          Theme::color(Theme::graphGrid));
        }
        paintEnvelope(painter, lane.envelope, model::EnvelopeRef{track->id, lane.id, 0, false}, geometry, colour);
    }
}

} // namespace cv::ui::multitrack
