#pragma once

#include "ui/panels/framework/PlotWidget.h"

#include <QPolygonF>

#include <vector>

namespace cv::ui::panels {

// The momentary and short-term loudness of the last minutes of playback, one pair per
// 100 ms kept in a ring of ten minutes, against the target loudness. The visible window
// grows with the history (60, 120, 300, 600 s) until it is cleared. Main thread only.
class LoudnessHistoryPlot : public PlotWidget
{
    Q_OBJECT
public:
    static constexpr int kCapacity = 6000;

    explicit LoudnessHistoryPlot(QWidget *parent = nullptr);

    // `count` copies of the pair.
    void append(float momentary, float shortTerm, int count);
    // Forgets every entry; the caller sets the window back to 60 s.
    void clear();
    void setTarget(double lufs);
    void setWindow(double seconds);

    int historyCount() const { return m_historyCount; }
    double windowSeconds() const { return m_windowSeconds; }
    double target() const { return m_targetLufs; }
    QString targetCaption() const { return m_targetCaption; }
    // Where the legend ("Momentary", "Short-term") is drawn: clear of the target's label.
    QRectF legendRect() const;
    // The curves as the last paint built them.
    const QPolygonF &momentaryCurve() const { return m_momentaryPoints; }
    const QPolygonF &shortTermCurve() const { return m_shortTermPoints; }

protected:
    void drawContent(QPainter &painter) override;

private:
    void buildCurve(const std::vector<float> &ring, const QRectF &area, QPolygonF &points) const;

    std::vector<float> m_momentaryHistory;
    std::vector<float> m_shortTermHistory;
    int m_historyStart = 0;
    int m_historyCount = 0;
    double m_windowSeconds = 0.0;
    double m_targetLufs = -23.0;
    QString m_targetCaption;
    QPolygonF m_momentaryPoints;
    QPolygonF m_shortTermPoints;
};

} // namespace cv::ui::panels
