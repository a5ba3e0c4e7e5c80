#pragma once

#include "ui/kit/HotText.h"

#include <optional>

namespace cv::ui {

// The kit's numeric hot-text field: a number with a unit suffix that the user scrubs, steps
// with the arrow keys, or replaces by typing a number or a small arithmetic expression,
// relative ones included ("+=3", "*2"). Values are clamped into the range, or wrapped into
// [minimum, maximum) when wrapping is on; a value that is not a finite number never gets in.
// Programmatic setters emit nothing. Main thread only.
class ScrubValue : public HotText
{
    Q_OBJECT
public:
    explicit ScrubValue(QWidget *parent = nullptr);

    double value() const { return m_value; }
    void setValue(double value);
    void setRange(double a, double b);
    double minimum() const { return m_minimum; }
    double maximum() const { return m_maximum; }
    // Taken only when greater than 0.
    void setStep(double step);
    double step() const { return m_step; }
    void setDecimals(int decimals);
    int decimals() const { return m_decimals; }
    void setSuffix(const QString &suffix);
    QString suffix() const { return m_suffix; }
    void setShowPlus(bool on);
    void setWrap(bool on);
    bool wraps() const { return m_wrap; }

    // What a typed text means against the current value: an absolute expression of numbers,
    // + - * / and parentheses, or a relative form ("+=2", "-=1", "*=2", "/=4", "*2", "/2").
    // A comma is a decimal point. Empty when the text is refused.
    static std::optional<double> evaluateExpression(const QString &text, double current);

signals:
    void valueChanged(double value);

protected:
    QString displayText() const override;
    QString editText() const override;
    bool commitText(const QString &text) override;
    void beginScrub() override;
    void scrubBy(double pixels, Qt::KeyboardModifiers modifiers) override;
    void stepBy(int steps, Qt::KeyboardModifiers modifiers) override;

    QString numberText() const;
    double normalize(double x) const;
    double roundToDecimals(double x) const;
    // The path of every user change: rounded, kept in range, signalled inside a gesture.
    void applyValue(double x);

private:
    friend class ScrubVector;
    // Moves the value without rounding or signals, carrying the drag accumulator along.
    void storeValue(double v);

    double m_value = 0.0;
    double m_minimum;
    double m_maximum;
    double m_step = 1.0;
    int m_decimals = 1;
    QString m_suffix;
    bool m_wrap = false;
    bool m_showPlus = false;
    double m_scrubValue = 0.0;
};

} // namespace cv::ui
