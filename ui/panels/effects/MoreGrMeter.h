#pragma once

#include <QString>
#include <QWidget>

namespace cv::ui::panels {

// A narrow vertical meter of gain reduction for the dynamics editors: the bar grows down
// from 0 dB (full scale 24 dB), a peak line follows a deeper reduction at once, holds for
// 45 updates and then falls back 0.6 dB per update; the number below in tenths of a dB.
// Fed on every editor tick with the "gainReduction" readout. Main thread only.
class MoreGrMeter : public QWidget
{
    Q_OBJECT
public:
    static constexpr int holdUpdates = 45;
    static constexpr double fallPerUpdateDb = 0.6;
    static constexpr double fullScaleDb = 24.0;

    explicit MoreGrMeter(QWidget *parent = nullptr);

    // The magnitude counts (the sign is ignored), at most 144 dB.
    void setGainReduction(double db);

    double value() const { return m_value; } // 0 or negative
    double peak() const { return m_peak; }
    QString valueText() const { return m_valueText; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double m_value = 0.0;
    double m_peak = 0.0;
    int m_holdCount = holdUpdates;
    int m_shownTenths = 0;
    QString m_valueText;
    QString m_label;
};

} // namespace cv::ui::panels
