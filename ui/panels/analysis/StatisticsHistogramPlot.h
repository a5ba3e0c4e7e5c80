#pragma once

#include "ui/panels/framework/PlotWidget.h"

#include <QList>
#include <QPolygonF>
#include <QStringList>

namespace cv::dsp {
struct AmplitudeStatistics;
}

namespace cv::ui::panels {

// How the sample values of each channel spread over -1..1: one curve per channel from the
// bin counts the statistics analysis delivered, on a logarithmic count scale shared by all
// channels, so a channel that is quieter shows it beside the others. It computes nothing
// itself. Main thread only.
class StatisticsHistogramPlot : public PlotWidget
{
    Q_OBJECT
public:
    explicit StatisticsHistogramPlot(QWidget *parent = nullptr);

    // Rebuilds the curves; an invalid result leaves none.
    void setStatistics(const dsp::AmplitudeStatistics &statistics);

    // Per channel, per bin: log10(count + 1) / log10(largest count + 1), in 0..1.
    const QList<QList<double>> &series() const { return m_series; }
    const QStringList &names() const { return m_names; }

protected:
    void drawContent(QPainter &painter) override;

private:
    void drawLegend(QPainter &painter) const;

    QList<QList<double>> m_series;
    QStringList m_names;
    QPolygonF m_points; // reused for every curve
};

} // namespace cv::ui::panels
