/*
 * Shows one picture in a widget at a chosen zoom and centre, and turns mouse, wheel and key input
 * into zooming, panning and clicks. The view is held as a mode, a ratio and a centre in picture
 * fractions, from which scaleFor and frameRect derive the geometry used for both painting and hit
 * testing. User zooms and pans end in setView, which clamps the centre, emits the signals and
 * passes the view on to a linked viewer. Painting stacks backdrop, main image, optional detail
 * image, overlays, info box and spinner. Overlays are offered presses, hovers and keys before the
 * view acts on them itself.
 */
#include "ui/kit/ImageView.h"

#include "ui/kit/Theme.h"

#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace cv::ui {

namespace {

// These limits are in device pixels per picture pixel and equal the first and last entries of
// zoomSteps. Fit and Fill are not held to them.
constexpr double minimumRatio = 1.0 / 16.0;
constexpr double maximumRatio = 8.0;
// In widget pixels: absorbs rounding, so a picture that just fits is not taken as larger than the
// view.
constexpr double fitTolerance = 1e-6;
constexpr int clickSlop = 4;
constexpr int keyPanPixels = 64;

int roundInt(double x)
{
    return int(std::lround(x));
}

} // namespace

// The list must stay in ascending order, because stepZoom scans it from one end and takes the
// first step past the current zoom.
const QList<double> &ImageView::zoomSteps()
{
    static const QList<double> steps = {1.0 / 16, 1.0 / 8, 1.0 / 4, 1.0 / 3, 1.0 / 2, 2.0 / 3, 1, 2, 3, 4, 8};
    return steps;
}

ImageView::ImageView(QWidget *parent)
    : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    // Without tracking, Qt sends moves only while a button is down, and hovering, cursor changes
    // and mouseMovedNormalized would stop working.
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Qt no longer clears the background, so paintEvent has to fill the whole rectangle first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAccessibleName(tr("Viewer"));
    m_spinnerTimer.setInterval(90);
    // Twelve frames of 30 degrees at 90 ms each make one turn in 1080 ms. Only the top right 40 by
    // 40 corner is repainted, so the disc in drawSpinner has to stay inside it.
    connect(&m_spinnerTimer, &QTimer::timeout, this, [this] {
        m_spinnerFrame = (m_spinnerFrame + 1) % 12;
        update(QRect(width() - 40, 0, 40, 40));
    });
    Theme::updateOnChange(this);
}

ImageView::~ImageView()
{
    unlink();
}

// The logical size, not the image's own, drives the geometry, so a small proxy can stand for a
// large picture. The region is the part of the frame the image covers, in fractions from 0 to 1.
// Zoom mode and ratio are kept; the centre is only clamped to the new size, and viewChanged is not
// emitted.
void ImageView::setImage(const QImage &image, const QSize &logicalSize, const QRectF &region)
{
    m_image = image;
    m_imageSize = logicalSize.isValid() ? logicalSize : image.size();
    m_imageRegion = region;
    // The pyramid and the cached pixmap are halvings and scalings of the old image.
    m_pyramid.clear();
    m_cachePixmap = QPixmap();
    m_cacheKey = 0;
    m_cacheSize = QSize();
    m_center = clampCenter(m_center, scaleFor(m_zoomMode, m_zoomRatio));
    dropUncoveredDetail();
    update();
}

// The detail image is drawn over the main one in its region. One that does not cover what is
// visible now, perhaps because the view moved on meanwhile, is discarded at once.
void ImageView::setDetailImage(const QImage &image, const QRectF &region)
{
    m_detailImage = image;
    m_detailRegion = image.isNull() ? QRectF() : region;
    dropUncoveredDetail();
    update();
}

// List order is stacking order: later overlays are painted on top and are asked first for input.
// Adding one twice keeps its first place, and null is ignored.
void ImageView::addOverlay(ImageOverlay *overlay)
{
    if (overlay && !m_overlays.contains(overlay))
        m_overlays.append(overlay);
    update();
}

void ImageView::removeOverlay(ImageOverlay *overlay)
{
    m_overlays.removeAll(overlay);
    // A drag in progress must not go on sending moves and the release to an overlay that has been
    // removed.
    if (m_capturedOverlay == overlay)
        m_capturedOverlay = nullptr;
    update();
}

// The link is one-way: this view drives the other. For both to follow each other, each must be set
// as the other's link.
void ImageView::setLinkedView(ImageView *view)
{
    m_linkedView = view == this ? nullptr : view;
}

void ImageView::setInfoLines(const QStringList &lines)
{
    m_infoLines = lines;
    update();
}

void ImageView::setPlaceholderText(const QString &text)
{
    m_placeholderText = text;
    update();
}

void ImageView::setBusy(bool busy)
{
    // Starting a running timer again would restart its interval, so repeated calls with the same
    // value do nothing.
    if (busy == m_busy)
        return;
    m_busy = busy;
    if (busy) {
        m_spinnerTimer.start();
    } else {
        m_spinnerTimer.stop();
        m_spinnerFrame = 0;
    }
    update();
}

void ImageView::setCheckerboard(bool on)
{
    m_checkerboard = on;
    update();
}

void ImageView::setBackdropColor(const QColor &color)
{
    m_backdropColor = color;
    update();
}

void ImageView::setPixelRatioOverride(double ratio)
{
    // Zero means no override, and a value that is not finite is stored as zero. pixelRatio also
    // treats negative values that way.
    m_pixelRatioOverride = std::isfinite(ratio) ? ratio : 0.0;
    update();
}

double ImageView::pixelRatio() const
{
    return m_pixelRatioOverride > 0 ? m_pixelRatioOverride : devicePixelRatioF();
}

double ImageView::scaleFor(ZoomMode mode, double ratio) const
{
    if (!m_imageSize.isValid() || m_imageSize.isEmpty() || width() <= 0 || height() <= 0)
        return 1.0;
    const double sx = double(width()) / m_imageSize.width();
    const double sy = double(height()) / m_imageSize.height();
    switch (mode) {
    case ZoomMode::Fit: return std::min(sx, sy);
    case ZoomMode::Fill: return std::max(sx, sy);
    case ZoomMode::Ratio: break;
    }
    return ratio / pixelRatio();
}

// The zoom in effect in device pixels per picture pixel, in Fit and Fill too, where m_zoomRatio
// does not apply.
double ImageView::deviceRatio() const
{
    return scaleFor(m_zoomMode, m_zoomRatio) * pixelRatio();
}

QRectF ImageView::frameRect() const
{
    if (!m_imageSize.isValid())
        return {};
    const double s = scaleFor(m_zoomMode, m_zoomRatio);
    const double w = m_imageSize.width() * s;
    const double h = m_imageSize.height() * s;
    // The picture point m_center lands on the middle of the view. With a view 800 wide, a frame
    // 1600 wide and a centre of 0.25, the left edge is 400 - 400 = 0.
    return QRectF(width() / 2.0 - w * m_center.x(), height() / 2.0 - h * m_center.y(), w, h);
}

// The inverse of frameRect. The result is not clamped: positions beside the picture give values
// below 0 or above 1. An empty frame gives the origin.
QPointF ImageView::normalizedAt(const QPointF &position) const
{
    const QRectF frame = frameRect();
    if (frame.width() <= 0 || frame.height() <= 0)
        return QPointF(0, 0);
    return QPointF((position.x() - frame.left()) / frame.width(), (position.y() - frame.top()) / frame.height());
}

QRectF ImageView::visibleRegion() const
{
    return QRectF(normalizedAt(QPointF(0, 0)), normalizedAt(QPointF(width(), height()))).intersected(QRectF(0, 0, 1, 1));
}

// Keeps the view from showing space beyond a picture edge, separately for each axis. An axis that
// fits is centred at 0.5. If 2000 pixels are shown in a view of 800, half the view is 0.2 of the
// picture, so the centre stays between 0.2 and 0.8.
QPointF ImageView::clampCenter(const QPointF &center, double scale) const
{
    if (!m_imageSize.isValid())
        return QPointF(0.5, 0.5);
    const auto axis = [scale](double c, int imageExtent, int viewExtent) {
        const double shown = imageExtent * scale;
        if (shown <= viewExtent + fitTolerance)
            return 0.5;
        const double d = viewExtent / 2.0 / shown;
        return std::clamp(c, d, 1.0 - d);
    };
    return QPointF(axis(center.x(), m_imageSize.width(), width()), axis(center.y(), m_imageSize.height(), height()));
}

// One overflowing axis is enough. This decides whether left drags, arrow keys and the wheel can
// pan, and whether the hand cursor shows.
bool ImageView::isLargerThanView() const
{
    if (!hasPicture())
        return false;
    const double s = scaleFor(m_zoomMode, m_zoomRatio);
    return m_imageSize.width() * s > width() + fitTolerance || m_imageSize.height() * s > height() + fitTolerance;
}

// The ratio is taken over only in Ratio mode, so Fit and Fill leave the stored one untouched. A
// ratio or centre that is not finite keeps the current value. The signals go out after the new
// state is complete, so their receivers can query the view.
void ImageView::setView(ZoomMode mode, double ratio, const QPointF &center, bool fromLink)
{
    const double oldDeviceRatio = deviceRatio();
    const ZoomMode oldMode = m_zoomMode;
    const double oldRatio = m_zoomRatio;
    const QPointF oldCenter = m_center;
    if (mode == ZoomMode::Ratio && std::isfinite(ratio))
        m_zoomRatio = std::clamp(ratio, minimumRatio, maximumRatio);
    m_zoomMode = mode;
    if (std::isfinite(center.x()) && std::isfinite(center.y()))
        m_center = clampCenter(center, scaleFor(mode, m_zoomRatio));
    else
        m_center = clampCenter(m_center, scaleFor(mode, m_zoomRatio));
    // Panning against an edge ends here, because the clamped centre is unchanged; neither signals
    // nor the linked view are bothered.
    if (mode == oldMode && m_zoomRatio == oldRatio && m_center == oldCenter)
        return;
    dropUncoveredDetail();
    update();
    emit viewChanged();
    if (mode != oldMode)
        emit zoomModeChanged(mode);
    if (std::abs(deviceRatio() - oldDeviceRatio) > 1e-9)
        emit zoomChanged(deviceRatio());
    // The linked view gets fromLink set and does not pass the change on, so two views linked to
    // each other do not loop. It receives mode, ratio and centre rather than a scale, and clamps
    // them to its own size.
    if (m_linkedView && !fromLink && !m_syncing) {
        m_syncing = true;
        m_linkedView->setView(m_zoomMode, m_zoomRatio, m_center, true);
        m_syncing = false;
    }
}

void ImageView::zoomTo(double ratio, const QPointF &anchor)
{
    if (!std::isfinite(ratio))
        return;
    ratio = std::clamp(ratio, minimumRatio, maximumRatio);
    // Remembered for the click and Z toggles, which return to this ratio from Fit or Fill.
    m_toggleRatio = ratio;
    QPointF center = m_center;
    if (hasPicture()) {
        // The picture point under the anchor stays where it is.
        const QPointF n = normalizedAt(anchor);
        const double s = ratio / pixelRatio();
        // Solves frameRect for the centre. With a view 800 wide, a picture of 1000 pixels centred
        // at ratio 1 and the anchor at 600, n is 0.7; at ratio 2 the centre becomes 0.7 - 200 /
        // 2000 = 0.6. Clamping in setView can still shift the anchored point near an edge.
        center = QPointF(n.x() - (anchor.x() - width() / 2.0) / (s * m_imageSize.width()),
                         n.y() - (anchor.y() - height() / 2.0) / (s * m_imageSize.height()));
    }
    setView(ZoomMode::Ratio, ratio, center, false);
}

// The picture follows the delta, so the centre moves the opposite way: 100 pixels to the right on
// a frame 2000 wide lowers it by 0.05. The mode is kept, so a Fill view can be panned along its
// overflowing axis.
void ImageView::panBy(const QPointF &delta)
{
    if (!hasPicture())
        return;
    const double s = scaleFor(m_zoomMode, m_zoomRatio);
    const QPointF moved(m_center.x() - delta.x() / (m_imageSize.width() * s),
                        m_center.y() - delta.y() / (m_imageSize.height() * s));
    setView(m_zoomMode, m_zoomRatio, moved, false);
}

void ImageView::fitToView()
{
    setView(ZoomMode::Fit, m_zoomRatio, QPointF(0.5, 0.5), false);
}

// Has to run after each change of picture, view or widget size, or a detail image would cover only
// part of the view. The slack is one pixel of the picture's longer side, 1/4000 for 4000 x 3000;
// the 1 in the maximum guards against dividing by zero.
void ImageView::dropUncoveredDetail()
{
    if (m_detailImage.isNull())
        return;
    const QRectF visible = visibleRegion();
    const double t = 1.0 / std::max({m_imageSize.width(), m_imageSize.height(), 1});
    const QRectF &d = m_detailRegion;
    const bool covers = d.left() <= visible.left() + t && d.top() <= visible.top() + t
                        && d.right() >= visible.right() - t && d.bottom() >= visible.bottom() - t;
    if (!covers) {
        m_detailImage = QImage();
        m_detailRegion = QRectF();
    }
}

// Returns the smallest halving that is still at least as wide as the target, building missing
// levels from the previous one and keeping them until setImage. For a width of 4000 and a target
// of 900 it passes 2000 and stops at 1000, since 900 is more than 500. Images with a side below 64
// are not halved further.
QImage ImageView::pyramidLevel(double targetWidth)
{
    QImage current = m_image;
    int level = 0;
    while (targetWidth <= current.width() / 2.0 && current.width() >= 64 && current.height() >= 64) {
        if (level >= m_pyramid.size())
            m_pyramid.append(current.scaled(current.width() / 2, current.height() / 2, Qt::IgnoreAspectRatio,
                                            Qt::SmoothTransformation));
        current = m_pyramid.at(level++);
    }
    return current;
}

// Draws one image into its region of the frame. The pyramid and the cached pixmap belong to
// m_image, so the detail image must be drawn with usePyramid false.
void ImageView::drawImageLayer(QPainter &painter, const QImage &img, const QRectF &region, bool usePyramid)
{
    if (img.isNull() || region.width() <= 0 || region.height() <= 0)
        return;
    const double ratio = pixelRatio();
    QRectF frame = frameRect();
    // The origin is snapped to a device pixel, so a picture at 1:1 is not blurred by a fractional
    // offset. Both layers and the backdrop snap alike and stay aligned.
    frame.moveTopLeft(QPointF(std::round(frame.left() * ratio) / ratio, std::round(frame.top() * ratio) / ratio));
    const QRectF target(frame.left() + region.left() * frame.width(), frame.top() + region.top() * frame.height(),
                        region.width() * frame.width(), region.height() * frame.height());
    const QRectF visible = target.intersected(QRectF(rect()));
    if (visible.isEmpty())
        return;
    const double kx = img.width() / target.width();
    const double ky = img.height() / target.height();
    // Device pixels per image pixel. It differs from deviceRatio when the image is a proxy smaller
    // than the logical size.
    const double m = target.width() * ratio / img.width();
    painter.save();
    if (m >= 0.999999) {
        // Enlarging: copy only the source pixels that cover the visible part.
        const int x0 = std::clamp(int(std::floor((visible.left() - target.left()) * kx)), 0, img.width() - 1);
        const int y0 = std::clamp(int(std::floor((visible.top() - target.top()) * ky)), 0, img.height() - 1);
        // At least one source pixel is kept, so the divisions and the drawn rectangle never
        // collapse to nothing.
        const int x1 = std::max(std::min(img.width(), int(std::ceil((visible.right() - target.left()) * kx))), x0 + 1);
        const int y1 = std::max(std::min(img.height(), int(std::ceil((visible.bottom() - target.top()) * ky))), y0 + 1);
        // The target grows to whole source pixels, so their grid stays put while panning. At 4
        // widget pixels per source pixel, a visible part starting 10 in gives 2.5, so x0 is 2 and
        // drawing starts at 8, with the excess clipped.
        const QRectF destination(target.left() + x0 / kx, target.top() + y0 / ky, (x1 - x0) / kx, (y1 - y0) / ky);
        // A full-resolution picture magnified beyond 2 shows square pixels; a proxy stretched
        // well beyond the view's ratio is smoothed.
        const double dr = deviceRatio();
        // At a device ratio of 4 a full-resolution image has m = 4, within 4.2, and shows hard
        // pixels; a half-size proxy has m = 8 and is smoothed. At 1:1 no smoothing is needed.
        const bool smooth = m > 1.000001 && !(dr > 2.000001 && m <= 1.05 * dr);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
        painter.drawImage(destination, img, QRectF(x0, y0, x1 - x0, y1 - y0));
    } else {
        const QImage source = usePyramid ? pyramidLevel(target.width() * ratio) : img;
        const QSize device(std::max(roundInt(target.width() * ratio), 1), std::max(roundInt(target.height() * ratio), 1));
        const double viewArea = std::max(double(roundInt(width() * ratio)) * roundInt(height() * ratio), 1.0);
        // A layer of up to twice the view's area is scaled once as a whole and reused while
        // panning. A larger one would cost too much memory, so only its visible part is scaled on
        // each paint.
        if (usePyramid && double(device.width()) * device.height() <= 2 * viewArea) {
            if (source.cacheKey() != m_cacheKey || device != m_cacheSize) {
                m_cachePixmap = QPixmap::fromImage(
                    source.scaled(device, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
                // Makes the pixmap cover its size divided by the ratio in widget units, so each of
                // its pixels meets one device pixel and needs no smoothing.
                m_cachePixmap.setDevicePixelRatio(ratio);
                m_cacheKey = source.cacheKey();
                m_cacheSize = device;
            }
            painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
            painter.drawPixmap(target.topLeft(), m_cachePixmap);
        } else {
            const double sx = source.width() / target.width();
            const double sy = source.height() / target.height();
            const QRectF sourceRect((visible.left() - target.left()) * sx, (visible.top() - target.top()) * sy,
                                    visible.width() * sx, visible.height() * sy);
            painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
            painter.drawImage(visible, source, sourceRect);
        }
    }
    painter.restore();
}

// Fills only the picture's frame, where it shows through transparent parts of the image. The
// checkerboard takes precedence over the colour.
void ImageView::drawBackdrop(QPainter &painter)
{
    if (!m_checkerboard && !m_backdropColor.isValid())
        return;
    const double ratio = pixelRatio();
    const QRectF frame = frameRect();
    const auto snap = [ratio](double v) { return std::round(v * ratio) / ratio; };
    const QRectF area = QRectF(snap(frame.left()), snap(frame.top()), snap(frame.width()), snap(frame.height()))
                            .intersected(QRectF(rect()));
    if (area.isEmpty())
        return;
    if (!m_checkerboard) {
        painter.fillRect(area, m_backdropColor);
        return;
    }
    // One cell is 8 widget pixels, measured in device pixels: 12 at a ratio of 1.5. The tile holds
    // two by two cells.
    const int g = std::max(roundInt(8 * ratio), 2);
    QImage tile(2 * g, 2 * g, QImage::Format_RGB32);
    tile.fill(Theme::color(Theme::transparencyLight));
    {
        // The inner scope ends the tile's painter before the image is handed to the brush.
        QPainter tilePainter(&tile);
        tilePainter.fillRect(QRect(g, 0, g, g), Theme::color(Theme::transparencyDark));
        tilePainter.fillRect(QRect(0, g, g, g), Theme::color(Theme::transparencyDark));
    }
    QBrush brush(tile);
    QTransform transform;
    // Ties the pattern to the frame's corner, so it moves with the picture, and undoes the display
    // scaling, so one tile pixel is one device pixel.
    transform.translate(snap(frame.left()), snap(frame.top()));
    transform.scale(1.0 / ratio, 1.0 / ratio);
    brush.setTransform(transform);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.fillRect(area, brush);
    painter.restore();
}

// Expects at least one line, which paintEvent checks. The box adds 8 pixels at each side and 4
// above and below the text: three lines of height 16 give a box 56 high.
void ImageView::drawInfoBox(QPainter &painter)
{
    painter.setFont(Theme::font());
    const QFontMetrics metrics(Theme::font());
    int widest = 0;
    for (const QString &line : m_infoLines)
        widest = std::max(widest, metrics.horizontalAdvance(line));
    const int lineHeight = metrics.height() + 2;
    const QRectF box(8, 8, widest + 16, lineHeight * m_infoLines.size() + 8);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::color(Theme::toastBackground));
    painter.drawRoundedRect(box, 4, 4);
    painter.setPen(Theme::color(Theme::toastText));
    for (int k = 0; k < m_infoLines.size(); ++k)
        painter.drawText(QRectF(box.left() + 8, box.top() + 4 + k * lineHeight, widest, lineHeight),
                         Qt::AlignLeft | Qt::AlignVCenter, m_infoLines.at(k));
}

void ImageView::drawSpinner(QPainter &painter)
{
    const QRectF disc(width() - 30, 8, 22, 22);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::color(Theme::toastBackground));
    painter.drawEllipse(disc);
    const QRectF ring = disc.adjusted(5.5, 5.5, -5.5, -5.5);
    QColor faint = Theme::color(Theme::toastText);
    faint.setAlpha(70);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(faint, 2, Qt::SolidLine, Qt::SquareCap));
    painter.drawEllipse(ring);
    painter.setPen(QPen(Theme::color(Theme::toastText), 2, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arcs in sixteenths of a degree, anticlockwise from three o'clock. Frame 0 starts
    // at the top and frame 3 at 0 degrees, so the arc turns clockwise; the negative span also runs
    // clockwise.
    painter.drawArc(ring, (90 - 30 * m_spinnerFrame) * 16, -100 * 16);
}

void ImageView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Theme::color(Theme::canvas));
    if (hasPicture()) {
        drawBackdrop(painter);
        drawImageLayer(painter, m_image, m_imageRegion, true);
        if (!m_detailImage.isNull())
            drawImageLayer(painter, m_detailImage, m_detailRegion, false);
    } else if (!m_placeholderText.isEmpty()) {
        painter.setFont(Theme::font());
        painter.setPen(Theme::color(Theme::text));
        painter.drawText(rect().adjusted(16, 16, -16, -16), Qt::AlignCenter | Qt::TextWordWrap, m_placeholderText);
    }
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Overlays are painted even without a picture. Saving and restoring keeps one overlay's pen or
    // transform from leaking into the next.
    for (ImageOverlay *overlay : m_overlays) {
        painter.save();
        overlay->paint(&painter, this);
        painter.restore();
    }
    if (!m_infoLines.isEmpty())
        drawInfoBox(painter);
    if (m_busy)
        drawSpinner(painter);
}

// The order mirrors who would get a press: a running pan, then the Space key, then the topmost
// overlay that names a cursor, then the view itself.
void ImageView::updateCursor(const QPointF &position)
{
    if (m_panning) {
        setCursor(Qt::ClosedHandCursor);
        return;
    }
    if (m_spaceHeld) {
        setCursor(Qt::OpenHandCursor);
        return;
    }
    for (auto it = m_overlays.crbegin(); it != m_overlays.crend(); ++it) {
        QCursor cursor;
        if ((*it)->cursorAt(position, this, &cursor)) {
            setCursor(cursor);
            return;
        }
    }
    setCursor(isLargerThanView() ? Qt::OpenHandCursor : Qt::ArrowCursor);
}

// A press goes to panning with Space and left or with the middle button, otherwise to the topmost
// overlay that takes it, otherwise to the view. The overlay that takes it receives the moves and
// the release.
void ImageView::mousePressEvent(QMouseEvent *event)
{
    m_pressPos = event->position();
    m_lastPos = event->position();
    m_moved = false;
    m_pressButton = event->button();
    if ((event->button() == Qt::LeftButton && m_spaceHeld) || event->button() == Qt::MiddleButton) {
        m_panning = true;
        m_pressed = true;
        setCursor(Qt::ClosedHandCursor);
    } else {
        for (auto it = m_overlays.crbegin(); it != m_overlays.crend(); ++it) {
            if ((*it)->mousePress(event, this)) {
                m_capturedOverlay = *it;
                update();
                break;
            }
        }
        if (!m_capturedOverlay)
            m_pressed = true;
    }
    event->accept();
}

// Qt sends the second press of a double click as this event instead of a press, so without
// forwarding, quick clicks would be lost.
void ImageView::mouseDoubleClickEvent(QMouseEvent *event)
{
    mousePressEvent(event);
}

void ImageView::mouseMoveEvent(QMouseEvent *event)
{
    const QPointF pos = event->position();
    if (hasPicture())
        emit mouseMovedNormalized(normalizedAt(pos));
    if (m_capturedOverlay) {
        m_capturedOverlay->mouseMove(event, this);
        update();
    } else if (m_pressed) {
        const QPointF travel = pos - m_pressPos;
        // Space and middle drags pan from the first move, while a plain press must travel 4 pixels
        // first, so a slightly shaky click still counts as a click.
        if (!m_moved && (m_panning || std::hypot(travel.x(), travel.y()) >= clickSlop)) {
            m_moved = true;
            if (m_pressButton == Qt::LeftButton && isLargerThanView())
                m_panning = true;
            updateCursor(pos);
        }
        // Pans by the step since the last event, not since the press. Pressing at 100 and moving
        // to 102 and then 105 pans by 3, so the picture does not jump when the slop is passed.
        if (m_panning)
            panBy(pos - m_lastPos);
    } else {
        for (auto it = m_overlays.crbegin(); it != m_overlays.crend(); ++it) {
            if ((*it)->hover(pos, this)) {
                update();
                break;
            }
        }
        updateCursor(pos);
    }
    m_lastPos = pos;
    event->accept();
}

void ImageView::mouseReleaseEvent(QMouseEvent *event)
{
    if (m_capturedOverlay) {
        ImageOverlay *overlay = m_capturedOverlay;
        // Cleared before the call, so code run by the overlay's release handler finds no drag in
        // progress.
        m_capturedOverlay = nullptr;
        overlay->mouseRelease(event, this);
        update();
    } else if (m_pressed && event->button() == m_pressButton) {
        // A middle press, or a left press with Space still held, that never moved is a pan that
        // went nowhere and must not count as a click.
        const bool panOnly = m_panning && !m_moved && (m_spaceHeld || event->button() == Qt::MiddleButton);
        if (!panOnly && !m_moved && hasPicture()) {
            // Emitted before any zoom, so the position refers to the view the user clicked on.
            emit clickedNormalized(normalizedAt(event->position()), event->button(), event->modifiers());
            if (m_clickToZoom && event->button() == Qt::LeftButton && event->modifiers() == Qt::NoModifier) {
                if (m_zoomMode == ZoomMode::Ratio)
                    fitToView();
                else
                    zoomTo(m_toggleRatio, event->position());
            }
        }
    }
    m_panning = false;
    m_pressed = false;
    updateCursor(event->position());
    event->accept();
}

void ImageView::wheelEvent(QWheelEvent *event)
{
    if (!hasPicture()) {
        event->ignore();
        return;
    }
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    // Ctrl swaps the wheel's two roles: it zooms where the plain wheel pans, and pans where the
    // plain wheel zooms.
    if (m_wheelZooms != ctrl) {
        const double steps = event->angleDelta().y() / 120.0;
        if (steps != 0) {
            // One notch is 120 units and scales by 1.2, starting from the zoom in effect, so it
            // also continues smoothly from Fit. From 0.85 a notch gives 1.02, which becomes 1.
            double ratio = deviceRatio() * std::pow(1.2, steps);
            // Near 1:1 the wheel lands on it exactly, so the pixels can be seen unscaled.
            if (std::abs(ratio - 1.0) < 0.06)
                ratio = 1.0;
            zoomTo(ratio, event->position());
        }
        event->accept();
        return;
    }
    if (!isLargerThanView()) {
        // An ignored wheel event goes on to the parent, so a surrounding scroll area can use it.
        event->ignore();
        return;
    }
    // Touchpads may report exact pixels, which are preferred; otherwise one notch pans 48 pixels.
    // Shift then swaps the axes, so an upright wheel pans sideways.
    QPointF delta = !event->pixelDelta().isNull() ? QPointF(event->pixelDelta())
                                                    : QPointF(event->angleDelta()) / 120.0 * 48.0;
    if (event->modifiers() & Qt::ShiftModifier)
        delta = QPointF(delta.y(), delta.x());
    panBy(delta);
    event->accept();
}

// The pointer is used only while it is over this widget; otherwise the toggle would zoom about a
// point outside the view.
QPointF ImageView::keyAnchor() const
{
    const QPoint pointer = mapFromGlobal(QCursor::pos());
    if (underMouse() && rect().contains(pointer))
        return pointer;
    return QPointF(width() / 2.0, height() / 2.0);
}

// The 0.1 percent margin keeps rounding from choosing the step the view is already on. From a
// fitted zoom of 0.4, in goes to 1/2 and out to 1/3. Past either end of the list nothing happens.
void ImageView::stepZoom(bool in)
{
    const double current = deviceRatio();
    const QList<double> &steps = zoomSteps();
    const QPointF middle(width() / 2.0, height() / 2.0);
    if (in) {
        for (double step : steps)
            if (step > current * 1.001)
                return zoomTo(step, middle);
    } else {
        for (auto it = steps.crbegin(); it != steps.crend(); ++it)
            if (*it < current * 0.999)
                return zoomTo(*it, middle);
    }
}

void ImageView::keyPressEvent(QKeyEvent *event)
{
    for (auto it = m_overlays.crbegin(); it != m_overlays.crend(); ++it) {
        if ((*it)->keyPress(event, this)) {
            update();
            event->accept();
            return;
        }
    }
    const bool plain = event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier;
    // Cases that return have used the key. Those that break reach the base class, which lets the
    // parent have it, as with arrows when there is nothing to pan.
    switch (event->key()) {
    case Qt::Key_Space:
        // Repeats of a held Space are swallowed without effect.
        if (!event->isAutoRepeat()) {
            m_spaceHeld = true;
            setCursor(m_panning ? Qt::ClosedHandCursor : Qt::OpenHandCursor);
        }
        return;
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        stepZoom(true);
        return;
    case Qt::Key_Minus:
        stepZoom(false);
        return;
    case Qt::Key_Z:
        if (event->modifiers() != Qt::NoModifier)
            break;
        if (m_zoomMode == ZoomMode::Ratio)
            fitToView();
        else
            zoomTo(m_toggleRatio, keyAnchor());
        return;
    case Qt::Key_Home:
        if (m_zoomMode == ZoomMode::Fit)
            break;
        fitToView();
        return;
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Left:
    case Qt::Key_Right: {
        if (!plain || !isLargerThanView())
            break;
        const int key = event->key();
        // Arrows move the viewpoint, so the picture shifts the other way: Up pushes it down by 64
        // pixels to reveal what lies above.
        panBy(key == Qt::Key_Up ? QPointF(0, keyPanPixels)
              : key == Qt::Key_Down ? QPointF(0, -keyPanPixels)
              : key == Qt::Key_Left ? QPointF(keyPanPixels, 0)
                                    : QPointF(-keyPanPixels, 0));
        return;
    }
    default:
        break;
    }
    QWidget::keyPressEvent(event);
}

void ImageView::keyReleaseEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Space && !event->isAutoRepeat()) {
        m_spaceHeld = false;
        updateCursor(mapFromGlobal(QCursor::pos()));
        return;
    }
    QWidget::keyReleaseEvent(event);
}

void ImageView::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    // The release of Space would go to the newly focused widget, and the view would stay in pan
    // mode.
    m_spaceHeld = false;
}

void ImageView::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    emit mouseLeft();
}

void ImageView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (!hasPicture())
        return;
    // A new size changes the allowed centre range, and in Fit and Fill the scale too, hence the
    // extra zoomChanged for those modes. The linked view is not told, since the size is this
    // widget's own.
    m_center = clampCenter(m_center, scaleFor(m_zoomMode, m_zoomRatio));
    dropUncoveredDetail();
    emit viewChanged();
    if (m_zoomMode != ZoomMode::Ratio)
        emit zoomChanged(deviceRatio());
}

void ImageView::unlink()
{
    // The partner's link is cleared only if it points back here; a link to some third view is left
    // alone.
    if (m_linkedView && m_linkedView->m_linkedView == this)
        m_linkedView->m_linkedView = nullptr;
    m_linkedView = nullptr;
}

} // namespace cv::ui
