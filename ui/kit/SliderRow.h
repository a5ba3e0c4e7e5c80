#pragma once

#include "ui/kit/EditGesture.h"

#include <QGradientStops>
#include <QPointer>
#include <QWidget>

#include <functional>

#include <QLineEdit>

namespace cv::ui {

// A one-line parameter slider: a label on the left, a thin groove with a round handle and the
// value with its unit on the right. Linear, logarithmic (when the minimum is above 0) or a
// custom position mapping; double-click restores the default; keys, wheel, dragging the
// handle or the value text, and typing a value change it. Every user change is rounded to
// the shown decimals, kept in range and bracketed by editingStarted and editingFinished; a
// typed text that is not a finite number changes nothing. Main thread only.
class SliderRow : public QWidget
{
    Q_OBJECT
public:
    enum class DragMode { None, Handle, ValueDrag, ValuePending };

    explicit SliderRow(const QString &label = QString(), QWidget *parent = nullptr);

    double value() const { return m_value; }
    void setValue(double value);
    void setRange(double a, double b);
    double minimum() const { return m_minimum; }
    double maximum() const { return m_maximum; }
    void setDefaultValue(double value);
    double defaultValue() const { return m_defaultValue; }
    void setStep(double step);
    void setDecimals(int decimals);
    int decimals() const { return m_decimals; }
    void setSuffix(const QString &suffix);
    void setShowPlus(bool on);
    void setLogarithmic(bool on);
    void setCustomMapping(std::function<double(double)> toPosition, std::function<double(double)> fromPosition);
    void setGradientStops(const QGradientStops &stops);
    void setLabelWidth(int width);
    void setValueWidth(int width);
    QString label() const { return m_label; }
    int labelWidth() const { return m_labelWidth; }

    double toPosition(double value) const;
    double fromPosition(double position) const;
    QString valueText() const;
    QRect grooveRect() const;
    QRect valueRect() const;
    QPointF handleCenter() const;
    QLineEdit *editor() const { return m_editor; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void valueChanged(double value);
    void editingStarted();
    void editingFinished();
    void resetRequested();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // A key that opens the editor holding its character: a digit, a sign or a point.
    static bool beginsValue(const QKeyEvent &key);
    // A key that opens the editor or steps the value.
    static bool stepsOrOpens(const QKeyEvent &key);
    double roundAndClamp(double v) const;
    void applyValue(double v);
    void stepBy(int steps, Qt::KeyboardModifiers modifiers);
    void beginEdit(const QString &initialText);
    void closeEditor(bool commit);
    QRect handleHitArea() const;
    double positionOfX(double x) const;
    void pressAt(const QPointF &position);

    QString m_label;
    QString m_suffix;
    double m_minimum = 0.0;
    double m_maximum = 100.0;
    double m_defaultValue = 0.0;
    double m_step = 1.0;
    double m_value = 0.0;
    int m_decimals = 0;
    bool m_showPlus = false;
    bool m_logarithmic = false;
    std::function<double(double)> m_customToPosition;
    std::function<double(double)> m_customFromPosition;
    QGradientStops m_gradientStops;
    int m_labelWidth = 84;
    int m_valueWidth = 48;
    DragMode m_dragMode = DragMode::None;
    bool m_handleHovered = false;
    double m_grabOffset = 0.0;
    QPointF m_pressPos;
    double m_pressFraction = 0.0;
    EditGesture m_gesture{[this] { emit editingStarted(); }, [this] { emit editingFinished(); }};
    QPointer<QLineEdit> m_editor;
};

} // namespace cv::ui
