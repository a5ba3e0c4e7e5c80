#pragma once

#include "ui/kit/ScrubValue.h"
#include "ui/multitrack/ValueScale.h"

#include <QAbstractButton>
#include <QWidget>

// The small self-painted controls of the track headers and the mixer strips. They know
// nothing of tracks: each shows a value its owner sets (setters never emit) and brackets every
// user change between a begin and an end signal, so the owner can make one undo step or one
// automation pass of a whole drag. Main thread only.
namespace cv::ui::multitrack {

// A level that is not finite is 0 dB; others are held to -144..+15 dB.
double clampDb(double db);

// The vertical volume fader on the volume taper, with an optional dB scale at its left.
class Fader : public QWidget
{
    Q_OBJECT
public:
    // The fewest pixels the handle travels from the bottom of the scale to its top: any less
    // and one pixel of drag jumps whole decibels near unity, where a mix is set.
    static constexpr int kMinimumTravel = 120;

    explicit Fader(QWidget *parent = nullptr);

    double value() const { return m_value; }
    // Stores without clamping and without a signal.
    void setValue(double db);
    bool isDragging() const { return m_dragging; }
    bool scaleVisible() const { return m_scaleVisible; }
    void setScaleVisible(bool visible);

    QRect grooveRect() const;
    // The pixels the handle's centre moves over the whole scale.
    int travel() const { return grooveRect().height() - 1; }
    double yForDb(double db) const;
    QRect handleRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void gestureBegan();
    void valueChanged(double db);
    void gestureEnded();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    // Stores, repaints and signals a level that differs from the shown one.
    bool change(double db);

    double m_value = 0.0;
    double m_dragPos = 0.0;
    double m_lastY = 0.0;
    bool m_dragging = false;
    bool m_scaleVisible = true;
};

// A rotary knob: 150 pixels of vertical travel cover its scale.
class Knob : public QWidget
{
    Q_OBJECT
public:
    explicit Knob(QWidget *parent = nullptr);

    void setScale(const ValueScale &scale, double defaultValue);
    const ValueScale &scale() const { return m_scale; }
    double value() const { return m_value; }
    void setValue(double value);
    double defaultValue() const { return m_defaultValue; }
    bool isDragging() const { return m_dragging; }
    // The value arc starts at the top centre (pan) instead of at the scale's start.
    void setBipolar(bool on);
    bool bipolar() const { return m_bipolar; }

    QSize sizeHint() const override { return {24, 24}; }
    QSize minimumSizeHint() const override { return {18, 18}; }

signals:
    void gestureBegan();
    void valueChanged(double value);
    void gestureEnded();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    bool change(double value);

    ValueScale m_scale{ValueScale::Kind::Linear, -1.0, 1.0};
    double m_value = 0.0;
    double m_defaultValue = 0.0;
    double m_dragPos = 0.0;
    double m_lastY = 0.0;
    bool m_dragging = false;
    bool m_bipolar = false;
};

// A level in dB: "-∞", "-6.0", "+3.0"; typing starts from the plain number.
class DbField : public ScrubValue
{
    Q_OBJECT
public:
    explicit DbField(QWidget *parent = nullptr);

protected:
    QString displayText() const override;
};

// A pan as a percentage -100..100: "L50", "C", "R100". Its owner divides by 100.
class PanField : public ScrubValue
{
    Q_OBJECT
public:
    explicit PanField(QWidget *parent = nullptr);

protected:
    QString displayText() const override;
};

// A flat button with small text and an optional themed icon at its right.
class FlatButton : public QAbstractButton
{
    Q_OBJECT
public:
    explicit FlatButton(QWidget *parent = nullptr);

    void setIconName(const QString &name);
    QString iconName() const { return m_iconName; }

    QSize sizeHint() const override;

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_iconName;
    bool m_hovered = false;
};

// A one-letter toggle ("M", "S", "R", "I") filled with its role's colour while checked.
class LetterButton : public QAbstractButton
{
    Q_OBJECT
public:
    LetterButton(const QString &text, int onRole, QWidget *parent = nullptr);

    int onRole() const { return m_onRole; }
    QSize sizeHint() const override { return {20, 18}; }
    QSize minimumSizeHint() const override { return {16, 16}; }

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    int m_onRole;
    bool m_hovered = false;
};

} // namespace cv::ui::multitrack
