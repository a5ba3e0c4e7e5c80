#pragma once

#include <QFont>
#include <QPixmap>
#include <QRect>
#include <QWidget>

namespace cv::ui::panels {

// The correlation of left and right from -1 to +1 as the engine measures it, eased on
// screen by 30 % of the distance per feed tick, with its value to two decimals. Main thread.
class PhaseCorrelationBar : public QWidget
{
    Q_OBJECT
public:
    explicit PhaseCorrelationBar(QWidget *parent = nullptr);

    QSize sizeHint() const override { return {260, 36}; }
    QSize minimumSizeHint() const override { return {120, 30}; }

    double shownValue() const { return m_shownValue; }
    QString valueText() const { return m_valueText; }
    QRect barRect() const;
    // "+0.85", "-0.30", "0.00".
    static QString textOf(int hundredths);

    void pollCorrelation();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void paintBackground();

    double m_shownValue = 0.0;
    int m_shownHundredths = 0;
    QString m_valueText;
    QPixmap m_background;
    bool m_backgroundDirty = true;
    QFont m_meterFont;
};

} // namespace cv::ui::panels
