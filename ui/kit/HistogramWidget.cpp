/*
 * Paints a colour histogram and turns mouse and key input on it into signals. Setters store the
 * data and ask for a repaint; paintEvent rebuilds the cached plot when it is dirty or of the wrong
 * size, then draws the zone highlight, clip triangles, border and text rows live over it. Painting
 * and hit testing both derive their geometry from plotRect, so what is drawn and what reacts stay
 * in step. A zone drag runs from press through move to release, and the keyboard sends the same
 * three drag signals for one step.
 */
#include "ui/kit/HistogramWidget.h"

#include "core/NumberText.h"
#include "ui/kit/Theme.h"
#include "ui/kit/ThemeNotifier.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace cv::ui {

namespace {

// Edges of the zones as fractions of the plot width: zone i runs from entry i to entry i + 1, so
// the table needs one entry more than there are zones.
constexpr double zoneBounds[HistogramWidget::ZoneCount + 1] = {0.0, 0.1, 0.3, 0.7, 0.9, 1.0};
// Indexed by Zone, so the order must follow the enum. The strings are only marked here;
// paintZoneHighlight translates them on each paint under the same context name.
constexpr const char *zoneNames[HistogramWidget::ZoneCount] = {
    QT_TRANSLATE_NOOP("cv::ui::HistogramWidget", "Blacks"), QT_TRANSLATE_NOOP("cv::ui::HistogramWidget", "Shadows"),
    QT_TRANSLATE_NOOP("cv::ui::HistogramWidget", "Exposure"), QT_TRANSLATE_NOOP("cv::ui::HistogramWidget", "Highlights"),
    QT_TRANSLATE_NOOP("cv::ui::HistogramWidget", "Whites")};
// Pixels the pointer must travel sideways before a press counts as a drag; a smaller move only
// selects the zone.
constexpr int histogramDragThreshold = 2;
constexpr int histogramRowHeight = 16;

QColor withAlpha(QColor c, int alpha)
{
    c.setAlpha(alpha);
    return c;
}

} // namespace

HistogramWidget::HistogramWidget(QWidget *parent)
    : QWidget(parent)
{
    // Tab focus alone means that a click on the plot does not take the keyboard from another
    // widget.
    setFocusPolicy(Qt::TabFocus);
    // Without tracking, moves would arrive only while a button is held and no zone could be
    // hovered.
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(tr("Histogram"));
    // The plot's colours are baked into the cached image, so a theme change has to mark it dirty;
    // a repaint alone would show the old colours.
    connect(ThemeNotifier::instance(), &ThemeNotifier::changed, this, [this] {
        m_cacheDirty = true;
        update();
    });
}

void HistogramWidget::setBins(const std::array<Bins, channelCount> &bins, uint64_t sampleCount)
{
    m_bins = bins;
    m_sampleCount = sampleCount;
    m_cacheDirty = true;
    update();
}

// Each mask holds one bit per channel: 1 red, 2 green, 4 blue. Higher bits are dropped, so that 7
// means all three in paintClipIndicator.
void HistogramWidget::setClipChannels(int shadowMask, int highlightMask)
{
    m_shadowClipChannels = shadowMask & 7;
    m_highlightClipChannels = highlightMask & 7;
    update();
}

// Emits no signal, unlike a click on an indicator or the J key, so a handler of
// clippingOverlayToggled can call it without a loop.
void HistogramWidget::setOverlays(bool shadows, bool highlights)
{
    m_shadowOverlay = shadows;
    m_highlightOverlay = highlights;
    update();
}

// Switching zones off also drops the hover and any drag under way, so later moves emit nothing.
// The selected zone is kept for when zones come back.
void HistogramWidget::setZonesEnabled(bool on)
{
    m_zonesEnabled = on;
    if (!on) {
        m_hoverZone = NoZone;
        m_dragZone = NoZone;
        m_dragging = false;
    }
    update();
}

void HistogramWidget::setShowReadout(bool on)
{
    if (on == m_showReadout)
        return;
    m_showReadout = on;
    // The readout row takes its height from the plot, so the cached image no longer fits once the
    // row comes or goes.
    m_cacheDirty = true;
    updateGeometry();
    update();
}

void HistogramWidget::setReadout(bool valid, double red, double green, double blue)
{
    m_readoutValid = valid;
    m_readoutRed = red;
    m_readoutGreen = green;
    m_readoutBlue = blue;
    update();
}

void HistogramWidget::setInfoText(const QString &text)
{
    if (text == m_infoText)
        return;
    // Only a change between empty and non-empty adds or removes the row. Replacing one text with
    // another needs a repaint but no new layout.
    const bool sizeChanges = text.isEmpty() != m_infoText.isEmpty();
    m_infoText = text;
    if (sizeChanges) {
        m_cacheDirty = true;
        updateGeometry();
    }
    update();
}

std::array<double, 256> HistogramWidget::smoothBins(const Bins &bins)
{
    std::array<double, 256> v;
    for (int i = 0; i < 256; ++i)
        v[i] = bins[i];
    v[0] = v[1];
    v[255] = v[254];
    for (int pass = 0; pass < 3; ++pass) {
        // Each pass reads from a copy, since writing in place would feed already smoothed left
        // neighbours into the next bin. A lone count of 64 becomes 16, 32, 16, then 4, 16, 24, 16,
        // 4, then 1, 6, 15, 20, 15, 6, 1. At the ends the missing neighbour is the bin itself,
        // which keeps the sum unchanged.
        const std::array<double, 256> previous = v;
        for (int i = 0; i < 256; ++i) {
            const double left = previous[std::max(i - 1, 0)];
            const double right = previous[std::min(i + 1, 255)];
            v[i] = 0.5 * previous[i] + 0.25 * left + 0.25 * right;
        }
    }
    return v;
}

// Height relative to the default of a readout row and no info row: +16 with both rows, 0 with
// exactly one, -16 with neither. The size hints add it and plotRect subtracts it, so at the hinted
// height of 120, 136 or 104 the plot is 96 high each time.
int HistogramWidget::rowsHeightCorrection() const
{
    return (m_infoText.isEmpty() ? 0 : histogramRowHeight) - (m_showReadout ? 0 : histogramRowHeight);
}

QSize HistogramWidget::sizeHint() const
{
    return QSize(280, 120 + rowsHeightCorrection());
}

QSize HistogramWidget::minimumSizeHint() const
{
    return QSize(120, 72 + rowsHeightCorrection());
}

QRect HistogramWidget::plotRect() const
{
    // The 24 pixels are margins of 4 above and below plus one text row of 16. Width and height
    // stay at least 1, which keeps the divisions by them elsewhere valid in a tiny widget.
    return QRect(4, 4, std::max(width() - 8, 1), std::max(height() - 24 - rowsHeightCorrection(), 1));
}

QRect HistogramWidget::shadowClipBox() const
{
    const QRect plot = plotRect();
    return QRect(plot.left() + 2, plot.top() + 2, 13, 13);
}

QRect HistogramWidget::highlightClipBox() const
{
    const QRect plot = plotRect();
    // QRect::right() is the last column inside the rectangle, so a box 13 wide starting 14 before
    // it ends 2 columns short of the edge, mirroring the gap of the shadow box.
    return QRect(plot.right() - 14, plot.top() + 2, 13, 13);
}

QRect HistogramWidget::zoneRect(int zone) const
{
    if (zone < 0 || zone >= ZoneCount)
        return {};
    const QRect plot = plotRect();
    // Neighbouring zones round the same bound, so they meet without gap or overlap. In a plot 272
    // wide starting at x 4, Blacks begins at 4, Shadows at 31 (27.2 rounded) and Exposure at 86
    // (81.6 rounded).
    const int from = plot.left() + int(std::lround(plot.width() * zoneBounds[zone]));
    const int to = plot.left() + int(std::lround(plot.width() * zoneBounds[zone + 1]));
    return QRect(from, plot.top(), to - from, plot.height());
}

int HistogramWidget::zoneAt(const QPointF &point) const
{
    const QPoint p = point.toPoint();
    if (!plotRect().contains(p))
        return NoZone;
    for (int zone = 0; zone < ZoneCount; ++zone)
        if (zoneRect(zone).contains(p))
            return zone;
    return Whites;
}

void HistogramWidget::renderCache()
{
    // Cleared before the early returns, so a histogram without samples is filled with the
    // background once and not again on each paint.
    m_cacheDirty = false;
    const QRect plot = plotRect();
    const qreal ratio = devicePixelRatioF();
    const QSize device(std::max(int(std::lround(plot.width() * ratio)), 1),
                       std::max(int(std::lround(plot.height() * ratio)), 1));
    m_cache = QImage(device, QImage::Format_ARGB32_Premultiplied);
    m_cache.fill(Theme::color(Theme::histogramBackground));
    if (m_sampleCount == 0)
        return;
    std::array<std::array<double, 256>, 4> smooth;
    // The three colours share one scale, so their heights can be compared. Luminance is left out
    // of the peak and is cut off at the top if it rises above it.
    double peak = 0;
    for (int c = 0; c < 4; ++c) {
        smooth[c] = smoothBins(m_bins[c]);
        if (c < 3)
            peak = std::max(peak, *std::max_element(smooth[c].begin(), smooth[c].end()));
    }
    if (peak <= 0)
        return;
    const double w = plot.width();
    const double h = plot.height();
    // Maps bin 0 to the left edge and bin 255 to the right. A count of 0 lies on the bottom line,
    // and the peak reaches y = 2, which leaves room for the stroke.
    const auto pointAt = [&](const std::array<double, 256> &v, int i) {
        return QPointF(i * w / 255.0, h - std::min(v[i] / peak, 1.0) * (h - 2));
    };
    QPainter painter(&m_cache);
    // Drawing below is in plot units; the scale maps them onto the image, which is larger on a
    // high-density screen.
    painter.scale(device.width() / w, device.height() / h);
    painter.setRenderHint(QPainter::Antialiasing);
    // Adding the colours makes overlapping areas mix like light, so the order of the channels does
    // not matter. The luminance line goes back to normal blending, since it is to lie on top.
    painter.setCompositionMode(QPainter::CompositionMode_Plus);
    painter.setPen(Qt::NoPen);
    painter.setOpacity(0.52);
    const Theme::Role fills[3] = {Theme::histogramRed, Theme::histogramGreen, Theme::histogramBlue};
    for (int c = 0; c < 3; ++c) {
        QPainterPath area(QPointF(0, h));
        for (int i = 0; i < 256; ++i)
            area.lineTo(pointAt(smooth[c], i));
        area.lineTo(QPointF(w, h));
        area.closeSubpath();
        painter.fillPath(area, Theme::color(fills[c]));
    }
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setOpacity(0.8);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(Theme::color(Theme::histogramLuma), 1));
    QPolygonF line;
    for (int i = 0; i < 256; ++i)
        line << pointAt(smooth[3], i);
    painter.drawPolyline(line);
}

void HistogramWidget::paintEvent(QPaintEvent *)
{
    const QRect plot = plotRect();
    const qreal ratio = devicePixelRatioF();
    // Must be computed as in renderCache, or the sizes would differ and the cache be rebuilt on
    // every paint. Comparing them also catches a move to a screen with another pixel ratio.
    const QSize device(std::max(int(std::lround(plot.width() * ratio)), 1),
                       std::max(int(std::lround(plot.height() * ratio)), 1));
    if (m_cacheDirty || m_cache.size() != device)
        renderCache();
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(plot), m_cache);
    paintZoneHighlight(painter);
    painter.setRenderHint(QPainter::Antialiasing);
    paintClipIndicator(painter, shadowClipBox(), m_shadowClipChannels, m_shadowOverlay, true);
    paintClipIndicator(painter, highlightClipBox(), m_highlightClipChannels, m_highlightOverlay, false);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(Theme::color(hasFocus() ? Theme::accent : Theme::border));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(plot.adjusted(0, 0, -1, -1));
    paintTextRows(painter);
}

// Shows one zone at most: the dragged one first, then the hovered one, and with neither the
// selected one while the widget has keyboard focus. A drag gets a stronger tint.
void HistogramWidget::paintZoneHighlight(QPainter &painter)
{
    int zone = NoZone;
    if (m_zonesEnabled)
        zone = m_dragZone != NoZone ? m_dragZone : m_hoverZone;
    if (zone == NoZone && hasFocus() && m_zonesEnabled)
        zone = m_selectedZone;
    if (zone < 0 || zone >= ZoneCount)
        return;
    const QRect r = zoneRect(zone);
    painter.fillRect(r, withAlpha(Theme::color(Theme::accentText), m_dragZone != NoZone ? 46 : 28));
    painter.setFont(Theme::smallFont());
    painter.setPen(Theme::color(Theme::histogramLuma));
    painter.drawText(r.adjusted(0, 0, 0, -3), Qt::AlignHCenter | Qt::AlignBottom,
                     QCoreApplication::translate("cv::ui::HistogramWidget", zoneNames[zone]));
}

// An empty mask leaves a faint outline, a full one fills with the theme's accent text colour, and
// a partial one with the sum of its channel colours. The overlay frame is independent of the mask.
void HistogramWidget::paintClipIndicator(QPainter &painter, const QRect &box, int mask, bool overlay, bool shadow)
{
    const QRectF r = QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5);
    QPolygonF triangle;
    triangle << r.topLeft() << r.topRight() << (shadow ? r.bottomLeft() : r.bottomRight());
    if (mask == 0) {
        painter.setBrush(Qt::NoBrush);
    } else if (mask == 7) {
        painter.setBrush(Theme::color(Theme::accentText));
    } else {
        int red = 0, green = 0, blue = 0;
        const Theme::Role roles[3] = {Theme::histogramRed, Theme::histogramGreen, Theme::histogramBlue};
        for (int bit = 0; bit < 3; ++bit) {
            if (!(mask & (1 << bit)))
                continue;
            const QColor c = Theme::color(roles[bit]);
            red += c.red();
            green += c.green();
            blue += c.blue();
        }
        // Sums can pass 255, which QColor does not accept as a component, so each is capped. Mask
        // 3 thus shows red plus green.
        painter.setBrush(QColor(std::min(red, 255), std::min(green, 255), std::min(blue, 255)));
    }
    painter.setPen(QPen(withAlpha(Theme::color(Theme::histogramLuma), mask != 0 ? 255 : 110), 1));
    painter.drawPolygon(triangle);
    if (overlay) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(Theme::color(Theme::accentText), 1));
        painter.drawRect(r.adjusted(-1.5, -1.5, 1.5, 1.5));
    }
}

void HistogramWidget::paintTextRows(QPainter &painter)
{
    const QRect plot = plotRect();
    painter.setFont(Theme::smallFont());
    int top = plot.bottom() + 1;
    if (!m_infoText.isEmpty()) {
        painter.setPen(Theme::color(isEnabled() ? Theme::textDim : Theme::textDisabled));
        const QString elided = QFontMetrics(Theme::smallFont()).elidedText(m_infoText, Qt::ElideRight, plot.width());
        painter.drawText(QRect(plot.left(), top, plot.width(), histogramRowHeight), Qt::AlignCenter, elided);
        top += histogramRowHeight;
    }
    // An invalid readout leaves its row blank while the row keeps its height, so the plot does not
    // jump as values come and go.
    if (m_showReadout && m_readoutValid) {
        painter.setPen(Theme::color(Theme::textDim));
        const QString text = tr("R %1   G %2   B %3 %")
                                 .arg(core::fixedText(m_readoutRed, 1))
                                 .arg(core::fixedText(m_readoutGreen, 1))
                                 .arg(core::fixedText(m_readoutBlue, 1));
        painter.drawText(QRect(plot.left(), top, plot.width(), histogramRowHeight), Qt::AlignCenter, text);
    }
}

void HistogramWidget::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    const QPoint p = event->position().toPoint();
    // The indicators lie inside the outer zones, so they are tested first. The 3 pixel margin
    // makes a target of 19 by 19, and they work with zones disabled too.
    const bool onShadow = shadowClipBox().adjusted(-3, -3, 3, 3).contains(p);
    if (onShadow || highlightClipBox().adjusted(-3, -3, 3, 3).contains(p)) {
        if (onShadow)
            m_shadowOverlay = !m_shadowOverlay;
        else
            m_highlightOverlay = !m_highlightOverlay;
        update();
        emit clippingOverlayToggled(m_shadowOverlay, m_highlightOverlay);
        return;
    }
    if (!m_zonesEnabled)
        return;
    // A press outside the plot gives NoZone, which leaves no drag to follow. The started signal
    // waits for the first real move.
    m_dragZone = zoneAt(p);
    m_dragging = false;
    m_pressPos = p;
    if (m_dragZone != NoZone)
        m_selectedZone = m_dragZone;
    update();
}

void HistogramWidget::mouseMoveEvent(QMouseEvent *event)
{
    event->accept();
    if (m_dragZone != NoZone) {
        const double d = event->position().x() - m_pressPos.x();
        if (!m_dragging) {
            if (std::abs(d) < histogramDragThreshold)
                return;
            m_dragging = true;
            emit zoneDragStarted(Zone(m_dragZone));
        }
        // The value is the total offset from the press as a fraction of the plot width, not the
        // step since the last move: 68 pixels right in a plot 272 wide gives 0.25, and moving back
        // to the start gives 0.
        emit zoneDragged(Zone(m_dragZone), d / plotRect().width());
        return;
    }
    if (!m_zonesEnabled)
        return;
    const QPoint p = event->position().toPoint();
    const bool onBox = shadowClipBox().adjusted(-3, -3, 3, 3).contains(p)
                       || highlightClipBox().adjusted(-3, -3, 3, 3).contains(p);
    const int zone = onBox ? NoZone : zoneAt(p);
    if (zone != m_hoverZone) {
        m_hoverZone = zone;
        update();
    }
    setCursor(zone != NoZone ? Qt::SizeHorCursor : Qt::ArrowCursor);
}

void HistogramWidget::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    if (event->button() != Qt::LeftButton || m_dragZone == NoZone)
        return;
    // The state is copied and reset before the signal goes out, so a slot already finds the widget
    // idle. A press without a drag ends silently.
    const bool dragged = m_dragging;
    const Zone zone = Zone(m_dragZone);
    m_dragging = false;
    m_dragZone = NoZone;
    update();
    if (dragged)
        emit zoneDragFinished(zone);
}

void HistogramWidget::leaveEvent(QEvent *event)
{
    if (m_hoverZone != NoZone) {
        m_hoverZone = NoZone;
        update();
    }
    QWidget::leaveEvent(event);
}

// Sends one step as a complete drag, so the owner handles keys and mouse through the same path.
// The delta is a fraction of the plot width here too.
void HistogramWidget::keyStep(double delta)
{
    const Zone zone = Zone(m_selectedZone);
    emit zoneDragStarted(zone);
    emit zoneDragged(zone, delta);
    emit zoneDragFinished(zone);
}

// Keys not used here, and zone keys while zones are disabled, fall through to QWidget, which
// leaves them to the parent.
void HistogramWidget::keyPressEvent(QKeyEvent *event)
{
    const double step = event->modifiers() & Qt::ShiftModifier ? 0.1 : 0.02;
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right:
        if (!m_zonesEnabled)
            break;
        // Selection stops at the first and last zone and does not wrap around.
        m_selectedZone = std::clamp(m_selectedZone + (event->key() == Qt::Key_Left ? -1 : 1), 0, ZoneCount - 1);
        update();
        return;
    case Qt::Key_Up:
    case Qt::Key_Plus:
        if (!m_zonesEnabled)
            break;
        keyStep(step);
        return;
    case Qt::Key_Down:
    case Qt::Key_Minus:
        if (!m_zonesEnabled)
            break;
        keyStep(-step);
        return;
    case Qt::Key_J: {
        // If either overlay is on, both go off; only when both are off do they go on together.
        const bool on = !(m_shadowOverlay || m_highlightOverlay);
        m_shadowOverlay = on;
        m_highlightOverlay = on;
        update();
        emit clippingOverlayToggled(on, on);
        return;
    }
    default:
        break;
    }
    QWidget::keyPressEvent(event);
}

void HistogramWidget::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_cacheDirty = true;
}

} // namespace cv::ui
