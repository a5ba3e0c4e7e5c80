// The bands around the waveform: the overview strip, the ruler with its markers, the gutter.
#include "ui/editor/WaveView.h"

#include "core/ChannelLayout.h"
#include "model/WaveDocument.h"
#include "services/WaveItem.h"
#include "ui/editor/Hub.h"
#include "ui/editor/RulerTicks.h"
#include "ui/editor/WaveformData.h"
#include "ui/kit/Theme.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <functional>

namespace cv::ui::editor {

namespace {

// The size is scaled to device pixels and the ratio is set on the pixmap, so callers go on
// painting in widget units: 101 by 30 at ratio 1.5 becomes 152 by 45. The floor of one pixel keeps
// the pixmap paintable when the strip has no width. The pixels are undefined until the caller
// fills them.
QPixmap devicePixmap(const QSize &size, double ratio)
{
    QPixmap pixmap(QSize(int(std::lround(size.width() * ratio)), int(std::lround(size.height() * ratio))).expandedTo(QSize(1, 1)));
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

// A scale in a gutter label area: tick marks at every value, labels where they do not
// collide with the one above, pushed inside the area at its ends.
void drawScale(QPainter &painter, const QRect &area, const QList<ScaleTick> &ticks, const std::function<double(double)> &yOf)
{
    painter.save();
    painter.setClipRect(area);
    QList<std::pair<double, QString>> marks;
    marks.reserve(ticks.size());
    for (const ScaleTick &tick : ticks)
        marks.append({yOf(tick.value), tick.label});
    // The collision test below looks back at a single label, so the marks must run from top to
    // bottom, whatever order their values came in. Being stable, the sort lets the earlier tick
    // win the label where two share a y.
    std::stable_sort(marks.begin(), marks.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    const int fontHeight = painter.fontMetrics().height();
    double lastBottom = -1e9;
    for (const auto &[y, label] : std::as_const(marks)) {
        // QRect::bottom() is the last row inside the area, one less than its lower edge, so both
        // limits allow half a pixel beyond the true edges.
        if (y < area.top() - 0.5 || y > area.bottom() + 1.5)
            continue;
        const double markY = std::floor(y) + 0.5;
        painter.setPen(Theme::color(Theme::borderLight));
        painter.drawLine(QPointF(area.left() + 1, markY), QPointF(area.left() + 5, markY));
        double top = y - fontHeight / 2.0;
        // In an area from 66 to 165 with text 12 high, a label for y 164 would start at 158 and is
        // pushed up to 154. The top clamp comes last, so an area lower than the text keeps the
        // label's upper part.
        top = std::min(top, double(area.bottom() - fontHeight + 1));
        top = std::max(top, double(area.top()));
        // The tick mark is already drawn and stays; the label alone is dropped. lastBottom is left
        // as it was, so the next label is measured against the last one really drawn.
        if (top - lastBottom < 1.0)
            continue;
        painter.setPen(Theme::color(Theme::textDim));
        painter.drawText(QRectF(area.left() + 7, top, 37, fontHeight), Qt::AlignRight | Qt::AlignVCenter, label);
        lastBottom = top + fontHeight;
    }
    painter.restore();
}

// The font, the given one or a smaller size of it down to `smallest` pixels, in which the name
// fits the width.
QFont channelButtonFont(QFont font, const QString &name, int width, int smallest)
{
    // QFontInfo gives the size in pixels even for a font set in points, where QFont::pixelSize()
    // returns -1. The loop stops at the smallest size whether or not the name fits, so the caller
    // has to measure again.
    int pixels = QFontInfo(font).pixelSize();
    while (QFontMetrics(font).horizontalAdvance(name) > width && pixels > smallest)
        font.setPixelSize(--pixels);
    return font;
}

} // namespace

QString WaveView::channelButtonText(int channel, QFont *fitted) const
{
    // An empty button returns before m_item is touched and leaves `fitted` unchanged. In the other
    // cases `fitted` is written, so it must not be null.
    const QRect button = channelButtonRect(channel);
    if (button.isEmpty())
        return QString();
    const core::ChannelLayout &layout = m_item->document()->data()->layout;
    const QString name = core::channelName(layout, channel);
    const int room = button.width() - 2;
    // The whole name where a legible size of the font holds it; else its first letter, as long
    // as no other channel's name starts with it ("Mono" is "M", but "LFE" beside "L" stays
    // whole in the smallest type rather than read as the left channel).
    constexpr int legiblePixels = 8;
    *fitted = channelButtonFont(font(), name, room, legiblePixels);
    if (QFontMetrics(*fitted).horizontalAdvance(name) <= room)
        return name;
    // Names sharing a first letter rule each other out, whichever channel is asked about, so no
    // two buttons end up with the same single letter.
    bool unique = true;
    for (int other = 0; other < layout.channels; ++other)
        unique = unique && (other == channel || !core::channelName(layout, other).startsWith(name.front()));
    if (unique) {
        *fitted = channelButtonFont(font(), name.left(1), room, legiblePixels);
        return name.left(1);
    }
    *fitted = channelButtonFont(font(), name, room, 6);
    return name;
}

void WaveView::paintOverview(QPainter &painter, const WavePalette &palette)
{
    const QRect o = overviewRect();
    const double ratio = devicePixelRatioF();
    // The visible range is left out of the key because the picture spans the whole file: scrolling
    // and zooming reuse it and redraw just the window on top. Anything new that changes the bars'
    // look must be added here, or a stale picture stays.
    const QString key = QStringLiteral("%1|%2|%3|%4|%5|%6")
                            .arg(m_waveform->generation())
                            .arg(o.width())
                            .arg(keyShortest(ratio))
                            .arg(palette.wave.rgba())
                            .arg(palette.background.rgba())
                            .arg(Theme::mode());
    if (key != m_overviewKey) {
        m_overviewKey = key;
        m_overviewPixmap = devicePixmap(o.size(), ratio);
        m_overviewPixmap.fill(blendColors(palette.background, Theme::color(Theme::panel), 0.35));
        LaneColumns columns;
        // The key is already stored at this point, so when no columns are available the plain
        // background is cached and stays until the key changes, as it does when the data's
        // generation rises.
        if (m_waveform->overview(o.width(), &columns)) {
            QList<QRectF> bars;
            bars.reserve(columns.size());
            const double middle = o.height() / 2.0;
            for (int x = 0; x < columns.size(); ++x) {
                if (columns.stateAt(x) != ColumnState::Value)
                    continue;
                // Each bar is symmetrical, sized by the larger of the two extremes and clipped at
                // full scale. In a strip 30 high the middle is 15, so a peak of 0.5 gives a half
                // height of 6.5 and a bar from 8.5 to 21.5; silence still gets a line one pixel
                // high.
                const double m = std::min(1.0, double(std::max(std::abs(columns.min.at(x)), std::abs(columns.max.at(x)))));
                const double half = std::max(0.5, m * (middle - 2.0));
                bars.append(QRectF(x, middle - half, 1.0, 2.0 * half));
            }
            QPainter bands(&m_overviewPixmap);
            QColor wave = palette.wave;
            wave.setAlpha(200);
            bands.setPen(Qt::NoPen);
            bands.setBrush(wave);
            bands.drawRects(bars);
        }
    }
    painter.drawPixmap(o.topLeft(), m_overviewPixmap);

    const QRect window = overviewWindowRect();
    const QColor veil = roleColor(Theme::window, 150);
    painter.fillRect(QRect(o.left(), o.top(), window.left() - o.left(), o.height()), veil);
    // right() is the last column inside a QRect, hence the added one: with a strip of columns 0 to
    // 999 and a window of 200 to 499, this veil starts at 500 and is 500 wide.
    painter.fillRect(QRect(window.right() + 1, o.top(), o.right() - window.right(), o.height()), veil);
    painter.setPen(QPen(Theme::color(Theme::accent), 1.0));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRectF(window).adjusted(0.5, 0.5, -0.5, -0.5));
    painter.fillRect(QRect(window.left(), window.top(), 3, window.height()), Theme::color(Theme::accent));
    painter.fillRect(QRect(window.right() - 2, window.top(), 3, window.height()), Theme::color(Theme::accent));
    painter.fillRect(QRect(contentWidth(), 0, gutterWidth, contentTop), Theme::color(Theme::panelHeader));
}

void WaveView::paintRuler(QPainter &painter)
{
    const QRect r = rulerRect();
    const double ratio = devicePixelRatioF();
    const int rate = m_item->document()->sampleRate();
    const int format = m_hub ? m_hub->timeFormat() : 0;
    const core::Tempo tempo = m_hub ? m_hub->tempo() : core::Tempo();
    const QFont small = Theme::smallFont();
    const QFontMetrics metrics(small);
    // The start frame and the scale are part of this key, so unlike the overview the ruler is
    // drawn anew on each scroll or zoom.
    const QString key = QStringLiteral("%1|%2|%3|%4|%5|%6|%7|%8|%9")
                            .arg(keyNumber(m_range.startFrame), keyNumber(m_range.framesPerPixel))
                            .arg(r.width())
                            .arg(keyShortest(ratio))
                            .arg(rate)
                            .arg(format)
                            .arg(m_range.length)
                            .arg(Theme::mode())
                            .arg(keyShortest(tempo.bpm));
    if (key != m_rulerKey) {
        m_rulerKey = key;
        m_rulerPixmap = devicePixmap(r.size(), ratio);
        m_rulerPixmap.fill(Theme::color(Theme::timelineRuler));
        QPainter ruler(&m_rulerPixmap);
        ruler.setFont(small);
        // The widest position text the document can show.
        const int labelWidth = metrics.horizontalAdvance(
            core::formatTime(std::max<qint64>(1, m_range.length), rate, core::TimeFormat(format), tempo));
        // The label width comes from the end of the file and not from the visible part, so the
        // spacing asked for does not change while scrolling. The 6 extra pixels cover the 3 by
        // which a label stands off its tick and leave 3 before the next.
        const QList<ScaleTick> ticks = rulerTicks(m_range, rate, format, tempo, labelWidth + 6);
        for (const ScaleTick &tick : ticks) {
            const double x = std::floor(xForFrame(tick.value)) + 0.5;
            if (x < -1.0 || x > r.width() + 1.0)
                continue;
            if (tick.major) {
                ruler.setPen(Theme::color(Theme::textDim));
                // Major ticks start at 3 and minor ones at 14; both end on the line at 19.5, the
                // centre of the last row of the 20 pixel tick band.
                ruler.drawLine(QPointF(x, 3.0), QPointF(x, 19.5));
                if (!tick.label.isEmpty()) {
                    ruler.setPen(Theme::color(Theme::text));
                    ruler.drawText(QPointF(x + 3.0, metrics.ascent() + 3.0), tick.label);
                }
            } else {
                ruler.setPen(Theme::color(Theme::borderLight));
                ruler.drawLine(QPointF(x, 14.0), QPointF(x, 19.5));
            }
        }
        ruler.setPen(Theme::color(Theme::border));
        ruler.drawLine(QPointF(0.0, 19.5), QPointF(r.width(), 19.5));
        ruler.drawLine(QPointF(0.0, r.height() - 0.5), QPointF(r.width(), r.height() - 0.5));
    }
    painter.drawPixmap(r.topLeft(), m_rulerPixmap);

    // The selection is painted over the cached picture and not into it, so dragging a selection
    // does not redraw the ruler. The tint is 19 high to leave the line under the ticks clear.
    const model::FrameRange selected = selection().range;
    if (selected.length > 0) {
        const double x0 = std::max(0.0, xForFrame(double(selected.start)));
        const double x1 = std::min(double(r.width()), xForFrame(double(selected.start + selected.length)));
        if (x0 < x1)
            painter.fillRect(QRectF(x0, r.top(), x1 - x0, 19.0), roleColor(Theme::accent, 60));
    }
}

// The result has an entry for every marker, empty ones included, because paintMarkers picks the
// rectangles by list index.
QList<QRectF> WaveView::markerLabelRects(const model::MarkerList &list) const
{
    const QRect r = rulerRect();
    const QRect m = markerStripRect();
    const QFontMetrics metrics(Theme::smallFont());
    // Names are laid out in list order, each after the text of the one before: markers that
    // start together (a cue and a range at one frame) would otherwise write over each other.
    constexpr double gap = 6.0;
    double previousEnd = -1e9;
    QList<QRectF> rects;
    rects.reserve(list.size());
    for (qsizetype index = 0; index < list.size(); ++index) {
        const model::Marker &marker = list.at(index);
        const double xs = xForFrame(double(marker.start));
        const double xe = xForFrame(double(marker.start + marker.length));
        const bool range = marker.length >= 1;
        // The text starts 3 pixels clear of the flag, which is 6 wide for a range and 8 for a cue.
        // With a cue at x 100 whose name is 7 wide, the name runs from 111 to 118, and a range at
        // the same frame starts its name at 124 instead of 109.
        const double labelStart = std::max(xs + (range ? 9.0 : 11.0), previousEnd + gap);
        // The next marker that starts further right ends the room; one at this marker's own
        // place does not, its name comes after this one.
        double limit = r.width();
        for (qsizetype next = index + 1; next < list.size(); ++next) {
            const double nextX = xForFrame(double(list.at(next).start));
            if (nextX >= xs + 1.0) {
                limit = nextX - 4.0;
                break;
            }
        }
        // A range may run its name past markers that start inside it, up to 8 pixels before its
        // own end, which keeps the text off the end flag.
        if (range)
            limit = std::max(limit, std::min(xe - 8.0, double(r.width())));
        const double available = limit - labelStart;
        // A name left out does not move previousEnd, so it takes no room from the names after it.
        if (marker.id == m_renamingMarker || marker.name.isEmpty() || available <= 18.0) {
            rects.append(QRectF());
            continue;
        }
        // The rectangle covers all the room available, not just the text, and for a range stops
        // above the 4 pixel bar along the strip's bottom.
        rects.append(QRectF(labelStart, m.top(), available, m.height() - (range ? 4 : 0)));
        // What counts here is the end of the text, not of the rectangle, so a short name leaves
        // the rest to a marker at the same place.
        previousEnd = labelStart + std::min(available, double(metrics.horizontalAdvance(marker.name)));
    }
    return rects;
}

void WaveView::paintMarkers(QPainter &painter)
{
    const QRect r = rulerRect();
    const QRect m = markerStripRect();
    const model::MarkerList list = markers();
    if (list.isEmpty())
        return;
    painter.save();
    painter.setClipRect(r);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setFont(Theme::smallFont());
    const QFontMetrics metrics(painter.font());
    const double top = m.top() + 1.5;
    const double bottom = m.bottom() - 0.5;
    // The labels are worked out for the whole list before any marker is skipped, as each name's
    // place depends on the ones before it.
    const QList<QRectF> labels = markerLabelRects(list);
    for (qsizetype i = 0; i < list.size(); ++i) {
        const model::Marker &marker = list.at(i);
        const double xs = xForFrame(double(marker.start));
        const double xe = xForFrame(double(marker.start + marker.length));
        // The margin on the left is wide because a name is drawn to the right of its flag and can
        // still reach into view after the flag has left it.
        if (xe < -200.0 || xs > r.width() + 4.0)
            continue;
        const bool selected = marker.id == m_selectedMarker;
        const QColor colour = Theme::color(selected ? Theme::accent : Theme::marker);
        const bool range = marker.length >= 1;
        QPainterPath shape;
        if (!range) {
            shape.moveTo(xs, top);
            shape.lineTo(xs + 8.0, top);
            shape.lineTo(xs + 8.0, top + 6.0);
            shape.lineTo(xs, bottom);
            shape.closeSubpath();
        } else {
            QColor bar = colour;
            bar.setAlpha(150);
            // A range keeps a bar at least one pixel wide however far the view is zoomed out.
            painter.fillRect(QRectF(xs, bottom - 4.0, std::max(1.0, xe - xs), 4.0), bar);
            shape.moveTo(xs, top);
            shape.lineTo(xs + 6.0, top);
            shape.lineTo(xs, bottom);
            shape.closeSubpath();
            shape.moveTo(xe, top);
            shape.lineTo(xe - 6.0, top);
            shape.lineTo(xe, bottom);
            shape.closeSubpath();
        }
        painter.fillPath(shape, colour);

        const QRectF &label = labels.at(i);
        if (label.isEmpty())
            continue;
        painter.setPen(Theme::color(selected ? Theme::textBright : Theme::text));
        painter.drawText(label, Qt::AlignLeft | Qt::AlignVCenter,
                         metrics.elidedText(marker.name, Qt::ElideRight, int(label.width())));
    }
    painter.restore();
}

void WaveView::paintGutter(QPainter &painter)
{
    const int w = contentWidth();
    painter.fillRect(QRect(w, contentTop, gutterWidth, height() - contentTop), Theme::color(Theme::panelHeader));
    painter.setPen(Theme::color(Theme::border));
    // This line also runs beside the overview and ruler, where paintOverview fills the gutter's
    // background, so the gutter has to be painted after the overview.
    painter.drawLine(QPointF(w + 0.5, 0.0), QPointF(w + 0.5, height()));

    painter.setFont(Theme::smallFont());
    const int fontHeight = painter.fontMetrics().height();
    const model::WaveSelectionState selected = selection();
    const std::shared_ptr<const model::WaveData> data = m_item->document()->data();
    const int n = laneCount();
    for (int i = 0; i < n; ++i) {
        const QRect lane = laneRect(i);
        const QRect amplitudeArea = gutterLabelRect(lane);
        if (lane.height() > 0) {
            const double center = m_amplitude.center;
            const double zoom = m_amplitude.zoom;
            drawScale(painter, amplitudeArea,
                      amplitudeTicks(m_amplitude, m_hub ? m_hub->ampScale() : AmplitudeScale::Decibels, amplitudeArea.height(), fontHeight, data->bitDepth),
                      [&](double value) {
                          // In an area 100 high with its top at 66, centre 0 and zoom 1, the value
                          // 0.5 lands at 66 + 50 - 25 = 91; at zoom 2 it reaches the top edge, 66.
                          return amplitudeArea.top() + amplitudeArea.height() / 2.0
                                 - (value - center) * zoom * amplitudeArea.height() / 2.0;
                      });
        }
        const QRect spectralLane = spectralLaneRect(i);
        if (spectralLane.height() > 0) {
            const QRect area = gutterLabelRect(spectralLane);
            drawScale(painter, area,
                      frequencyTicks(m_spectralTiles->minFrequency(), m_spectralTiles->maxFrequency(),
                                     m_spectralTiles->settings().logScale, area.height(), fontHeight),
                      [&](double hz) { return yForFrequency(i, hz); });
        }
        const QRect button = channelButtonRect(i);
        if (button.isEmpty())
            continue;
        // The bound is tested first so that the mask is not shifted by 32 or more; channels from
        // 32 on show as not selected. A mask of 5 lights channels 0 and 2.
        const bool enabled = i < 32 && (selected.channelMask >> i) & 1u;
        // The fitted font must not outlast the button: drawScale measures and draws with the
        // painter's current font, and the next lane's ticks are spaced for the small font's
        // height.
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing, true);
        if (enabled) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(Theme::color(Theme::accent));
        } else {
            painter.setPen(QPen(Theme::color(Theme::borderLight), 1.0));
            painter.setBrush(Theme::color(Theme::input));
        }
        painter.drawRoundedRect(QRectF(button).adjusted(0.5, 0.5, -0.5, -0.5), 3.0, 3.0);
        QFont fitted;
        const QString name = channelButtonText(i, &fitted);
        painter.setFont(fitted);
        painter.setPen(Theme::color(enabled ? Theme::accentText : Theme::textDim));
        painter.drawText(button, Qt::AlignCenter, name);
        painter.restore();
    }
    painter.setPen(Theme::color(Theme::border));
    // The separators fall on the pixel row just above each lane after the first, the gap that
    // laneSlice leaves at the bottom of the slice before. A lane with its top at 100 gets its line
    // at 99.5, the centre of row 99.
    for (int i = 1; i < n; ++i)
        for (const QRect &lane : {laneRect(i), spectralLaneRect(i)})
            if (lane.height() > 0)
                painter.drawLine(QPointF(w, lane.top() - 0.5), QPointF(width(), lane.top() - 0.5));
}

} // namespace cv::ui::editor
