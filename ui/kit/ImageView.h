#pragma once

#include <QImage>
#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWidget>

class QCursor;

namespace cv::ui {

class ImageView;

// An interactive layer over an ImageView's picture. The view asks its overlays topmost first
// and does not own them.
class ImageOverlay
{
public:
    virtual ~ImageOverlay() = default;
    virtual void paint(QPainter *painter, ImageView *view) = 0;
    // True takes the press: the overlay then gets the moves and the release.
    virtual bool mousePress(QMouseEvent *, ImageView *) { return false; }
    virtual void mouseMove(QMouseEvent *, ImageView *) {}
    virtual void mouseRelease(QMouseEvent *, ImageView *) {}
    virtual bool hover(const QPointF &, ImageView *) { return false; }
    virtual bool keyPress(QKeyEvent *, ImageView *) { return false; }
    virtual bool cursorAt(const QPointF &, ImageView *, QCursor *) { return false; }
};

// A zoomable, pannable viewer for one picture. It fits, fills or shows the picture at an
// explicit ratio (device pixels per logical image pixel, 1/16 .. 8), zooms with the wheel,
// keys and clicks, pans by dragging, the wheel and the arrow keys, draws large pictures
// from a pyramid of halved copies and a scaled-pixmap cache, can lay a more detailed image
// over part of the picture, hosts overlays, shows information lines and a busy spinner,
// reports pointer positions in normalized picture coordinates and can keep a second view
// on the same zoom and position. Main thread only.
class ImageView : public QWidget
{
    Q_OBJECT
public:
    enum class ZoomMode { Fit = 0, Fill = 1, Ratio = 2 };
    Q_ENUM(ZoomMode)

    // The device ratios the Plus and Minus keys step through.
    static const QList<double> &zoomSteps();

    explicit ImageView(QWidget *parent = nullptr);
    ~ImageView() override;

    // The picture: an image standing for the normalized region of a picture of the logical
    // size (the size of the image itself when not given).
    void setImage(const QImage &image, const QSize &logicalSize = QSize(), const QRectF &region = QRectF(0, 0, 1, 1));
    QImage image() const { return m_image; }
    QSize imageSize() const { return m_imageSize; }
    bool hasPicture() const { return !m_image.isNull() && m_imageSize.isValid(); }
    void setDetailImage(const QImage &image, const QRectF &region);
    QImage detailImage() const { return m_detailImage; }
    QRectF detailRegion() const { return m_detailRegion; }

    void addOverlay(ImageOverlay *overlay);
    void removeOverlay(ImageOverlay *overlay);
    void setLinkedView(ImageView *view);
    ImageView *linkedView() const { return m_linkedView; }
    void setInfoLines(const QStringList &lines);
    void setPlaceholderText(const QString &text);
    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }
    void setCheckerboard(bool on);
    void setBackdropColor(const QColor &color);
    void setClickToZoom(bool on) { m_clickToZoom = on; }
    void setWheelZooms(bool on) { m_wheelZooms = on; }
    void setPixelRatioOverride(double ratio);

    ZoomMode zoomMode() const { return m_zoomMode; }
    double zoomRatio() const { return m_zoomRatio; }
    double toggleRatio() const { return m_toggleRatio; }
    QPointF center() const { return m_center; }
    double pixelRatio() const;
    // Widget pixels per logical image pixel in a mode.
    double scaleFor(ZoomMode mode, double ratio) const;
    double deviceRatio() const;
    QRectF frameRect() const;
    QPointF normalizedAt(const QPointF &position) const;
    QRectF visibleRegion() const;
    bool isLargerThanView() const;

    void setView(ZoomMode mode, double ratio, const QPointF &center, bool fromLink = false);
    void zoomTo(double ratio, const QPointF &anchor);
    void panBy(const QPointF &delta);

    QSize sizeHint() const override { return QSize(640, 480); }
    QSize minimumSizeHint() const override { return QSize(64, 64); }

signals:
    void viewChanged();
    void zoomChanged(double ratio);
    void zoomModeChanged(cv::ui::ImageView::ZoomMode mode);
    void mouseMovedNormalized(QPointF normalized);
    void mouseLeft();
    void clickedNormalized(QPointF normalized, Qt::MouseButton button, Qt::KeyboardModifiers modifiers);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QPointF clampCenter(const QPointF &center, double scale) const;
    void dropUncoveredDetail();
    QImage pyramidLevel(double targetWidth);
    void drawImageLayer(QPainter &painter, const QImage &image, const QRectF &region, bool usePyramid);
    void drawBackdrop(QPainter &painter);
    void drawInfoBox(QPainter &painter);
    void drawSpinner(QPainter &painter);
    void updateCursor(const QPointF &position);
    void stepZoom(bool in);
    void fitToView();
    QPointF keyAnchor() const;
    void unlink();

    QImage m_image;
    QSize m_imageSize;
    QRectF m_imageRegion = QRectF(0, 0, 1, 1);
    QImage m_detailImage;
    QRectF m_detailRegion;
    QList<QImage> m_pyramid;
    QPixmap m_cachePixmap;
    qint64 m_cacheKey = 0;
    QSize m_cacheSize;
    ZoomMode m_zoomMode = ZoomMode::Fit;
    double m_zoomRatio = 1.0;
    double m_toggleRatio = 1.0;
    QPointF m_center = QPointF(0.5, 0.5);
    bool m_clickToZoom = true;
    bool m_wheelZooms = false;
    bool m_busy = false;
    double m_pixelRatioOverride = 0.0;
    bool m_spaceHeld = false;
    bool m_panning = false;
    bool m_pressed = false;
    bool m_moved = false;
    Qt::MouseButton m_pressButton = Qt::NoButton;
    QPointF m_pressPos;
    QPointF m_lastPos;
    ImageOverlay *m_capturedOverlay = nullptr;
    QList<ImageOverlay *> m_overlays;
    QPointer<ImageView> m_linkedView;
    bool m_syncing = false;
    QStringList m_infoLines;
    QString m_placeholderText;
    bool m_checkerboard = false;
    QColor m_backdropColor;
    QTimer m_spinnerTimer;
    int m_spinnerFrame = 0;
};

} // namespace cv::ui
