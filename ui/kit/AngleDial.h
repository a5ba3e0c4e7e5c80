#pragma once

#include "ui/kit/EditGesture.h"

#include <QWidget>

namespace cv::ui {

class ScrubValue;

// An angle in degrees, unbounded and kept to 4 decimals: a small round dial with a needle,
// followed by whole revolutions and the remaining degrees as two scrub fields. Dragging the
// needle around accumulates turns; Shift snaps to 15 degrees. Changes are bracketed by
// editingStarted and editingFinished; setDegrees emits nothing. Main thread only.
class AngleDial : public QWidget
{
    Q_OBJECT
public:
    explicit AngleDial(QWidget *parent = nullptr);

    double degrees() const { return m_degrees; }
    void setDegrees(double degrees);
    void setShowRevolutions(bool on);
    bool showRevolutions() const { return m_showRevolutions; }
    ScrubValue *revolutionsField() const { return m_revolutionsField; }
    ScrubValue *degreesField() const { return m_degreesField; }
    QRectF dialRect() const;
    // 0 is straight up and angles grow clockwise, in 0..360.
    double angleAt(const QPointF &position) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void editingStarted();
    void degreesChanged(double degrees);
    void editingFinished();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void applyDegrees(double x);
    void syncFields();
    void layoutFields();
    double wholeTurns() const;

    double m_degrees = 0.0;
    ScrubValue *m_revolutionsField = nullptr;
    ScrubValue *m_degreesField = nullptr;
    bool m_showRevolutions = true;
    bool m_fieldEditing = false;
    bool m_dragging = false;
    double m_lastAngle = 0.0;
    double m_dragAngle = 0.0;
    int m_layoutWidth = -1;
    EditGesture m_gesture{[this] { emit editingStarted(); }, [this] { emit editingFinished(); }};
};

} // namespace cv::ui
