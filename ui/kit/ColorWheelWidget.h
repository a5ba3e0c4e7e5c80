#pragma once

#include "ui/kit/EditGesture.h"

#include <QImage>
#include <QMetaType>
#include <QWidget>

namespace cv::ui {

class SliderRow;

// A colour offset as a wheel gives it: hue in degrees (0 <= hue < 360, to 0.1), saturation
// 0..100 (to 0.1) and luminance -100..100.
struct ColorWheel {
    double hue = 0.0;
    double saturation = 0.0;
    double luminance = 0.0;

    friend bool operator==(const ColorWheel &, const ColorWheel &) = default;
};

// A hue and saturation wheel with a marker, and a luminance slider row below it. Hue 0 lies
// to the right and grows counter-clockwise; the distance from the centre is the saturation.
// Shift keeps the hue and Ctrl the saturation while dragging; a double-click or Delete
// resets all three. Changes are bracketed by editingStarted and editingFinished; setWheel
// emits nothing. Main thread only.
class ColorWheelWidget : public QWidget
{
    Q_OBJECT
public:
    explicit ColorWheelWidget(QWidget *parent = nullptr);

    ColorWheel wheel() const { return m_wheel; }
    void setWheel(const ColorWheel &wheel);
    void setTitle(const QString &title);
    QString title() const { return m_title; }
    SliderRow *luminanceSlider() const { return m_slider; }
    QRectF wheelRect() const;
    // The cached picture of the wheel at device resolution; null until first painted.
    QImage wheelImage() const { return m_wheelImage; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void wheelChanged(const cv::ui::ColorWheel &wheel);
    void editingStarted();
    void editingFinished();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void applyWheel(double hue, double saturation, double luminance);
    void pickAt(const QPointF &position, Qt::KeyboardModifiers modifiers);
    void reset();
    void layoutSlider();
    void rebuildImage(int pixels);
    int sliderHeight() const;

    QString m_title;
    ColorWheel m_wheel;
    SliderRow *m_slider = nullptr;
    QImage m_wheelImage;
    bool m_dragging = false;
    bool m_sliderEditing = false;
    EditGesture m_gesture{[this] { emit editingStarted(); }, [this] { emit editingFinished(); }};
};

} // namespace cv::ui

Q_DECLARE_METATYPE(cv::ui::ColorWheel)
