#pragma once

#include "core/ParamValues.h"
#include "ui/panels/effects/CustomEditor.h"
#include "ui/panels/effects/FxSpectrumPlot.h"

#include <QList>
#include <QPointF>
#include <QPointer>
#include <QPolygonF>

#include <functional>
#include <vector>

class QComboBox;
class QPushButton;

namespace cv::ui {
class ElidedLabel;
}

namespace cv::ui::panels {

// The drawn response of the FFT filter as (Hz, dB) points over the live spectrum, with the
// response the designed kernel really has drawn beneath it. A click adds a point, a drag
// moves it (never past its neighbours), a double or right click deletes it, and dragging it
// far out of the graph takes it out while the mouse stays there.
class FftFilterPlot : public FxSpectrumPlot
{
    Q_OBJECT
public:
    static constexpr int maxPoints = 256;
    static constexpr double grabRadius = 9.0;

    FftFilterPlot(EffectBinding *binding, const QString &pointsParameter, QWidget *parent);

    void setParams(const core::ParamValues &state, int sampleRate, int fftSize);
    void computeResponse();
    void rebuildCurve();
    void rebuildResponse();
    void dragTo(QPointF mouse);
    void setRange(double range);

    const QList<QPointF> &points() const { return m_points; }
    QPointF handlePosition(int index) const;
    int pointAt(QPointF pos) const;
    int draggedIndex() const { return m_dragging ? m_draggedIndex : -1; }
    int hoveredIndex() const { return m_hoveredIndex; }
    bool isDragging() const { return m_dragging; }
    double range() const { return m_range; }
    double designRate() const { return m_designRate; }
    int designSize() const { return m_designSize; }
    // dB per bin of the designed kernel and the bin width; empty until computed.
    const std::vector<float> &responseTable() const { return m_table; }
    double binHz() const { return m_binHz; }
    const QPolygonF &drawnCurve() const { return m_curve; }
    const QPolygonF &responseCurve() const { return m_response; }
    bool isResponsePending() const { return m_scheduled; }
    void endDrag();

    std::function<void()> onReadoutChanged;

protected:
    void drawContent(QPainter &painter) override;
    void rebuildCurves() override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    double curveY(double gain) const;
    void deletePoint(int index);
    void readoutChanged();

    QPointer<EffectBinding> m_binding;
    QString m_parameter;
    QList<QPointF> m_points;
    QList<QPointF> m_dragBase;
    QPolygonF m_curve;
    QPolygonF m_response;
    QList<QPointF> m_designPoints;
    int m_designSize = 0;
    double m_designRate = 0.0;
    std::vector<float> m_table;
    double m_binHz = 0.0;
    std::vector<float> m_work;
    double m_axisRate = 48000.0;
    double m_range = 24.0;
    int m_insertIndex = -1;
    int m_draggedIndex = -1;
    int m_hoveredIndex = -1;
    int m_justAdded = -1;
    quint64 m_addedStamp = 0; // the event time of the press that added m_justAdded
    quint64 m_dragStamp = 0; // the event time of the press that opened the drag on a point
    QPointF m_grab;
    bool m_dragging = false;
    bool m_dirty = false;
    bool m_scheduled = false;
};

// The editor of "fftFilter": the drawn response, a readout of the point under the mouse,
// how far down the graph reaches, and Reset.
class FftFilterEditor : public CustomEditor
{
    Q_OBJECT
public:
    FftFilterEditor(EffectBinding *binding, const EditorServices &services, QWidget *parent);

    QStringList coveredParameters() const override;
    void refresh() override;
    QSize sizeHint() const override { return {460, 220}; }
    QSize minimumSizeHint() const override { return {260, 120}; }

    QString pointsParameter() const { return m_parameter; }
    void resetCurve();

private:
    QString m_parameter;
    FftFilterPlot *m_plot = nullptr;
    ElidedLabel *m_readout = nullptr;
    QComboBox *m_range = nullptr;
    QPushButton *m_reset = nullptr;
};

} // namespace cv::ui::panels
