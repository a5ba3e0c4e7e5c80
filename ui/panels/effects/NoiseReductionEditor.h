#pragma once

#include "core/Types.h"
#include "dsp/NoisePrint.h"
#include "ui/panels/effects/CustomEditor.h"
#include "ui/panels/effects/FxSpectrumPlot.h"

#include <QByteArray>
#include <QMetaObject>
#include <QPointer>
#include <QPolygonF>

#include <vector>

class QCheckBox;
class QComboBox;
class QPushButton;

namespace cv::services {
class Session;
struct OpResult;
}

namespace cv::ui {
class ElidedLabel;
}

namespace cv::ui::panels {

// The stored noise print (averaged over its channels), the level left after the current
// reduction and floor, over the live spectrum. Draws only.
class NoisePrintPlot : public FxSpectrumPlot
{
    Q_OBJECT
public:
    explicit NoisePrintPlot(QWidget *parent);

    // dB per bin of the print, empty for none; binHz is the print's bin width.
    void setLevels(std::vector<float> levels, double binHz);
    void setReduction(double reductionDb, double floorDb);
    void rebuildCurve();

    bool hasLevels() const { return !m_levels.empty(); }
    double reduction() const { return m_reduction; }
    double spectralFloor() const { return m_floor; }
    const QPolygonF &printCurve() const { return m_printCurve; }
    const QPolygonF &afterCurve() const { return m_afterCurve; }

protected:
    void drawContent(QPainter &painter) override;
    void rebuildCurves() override;

private:
    std::vector<float> m_levels;
    std::vector<float> m_columns;
    QPolygonF m_printCurve;
    QPolygonF m_afterCurve;
    QString m_printText;
    QString m_afterText;
    QString m_emptyText;
    double m_binHz = 0.0;
    double m_reduction = 20.0;
    double m_floor = -40.0;
};

// The editor of "noiseReduction": captures a noise print from the selection of the active
// audio file through the services and stores it in the effect's "noisePrint"; shows what it
// holds, or while it holds none the captured print Apply uses instead; offers the noise-only
// switch and the FFT size where the effect has them.
class NoiseReductionEditor : public CustomEditor
{
    Q_OBJECT
public:
    NoiseReductionEditor(EffectBinding *binding, const EditorServices &services, QWidget *parent);
    ~NoiseReductionEditor() override;

    QStringList coveredParameters() const override;
    void refresh() override;
    QSize sizeHint() const override { return {460, 240}; }
    QSize minimumSizeHint() const override { return {260, 150}; }

    bool isCapturing() const { return m_pendingJob != 0; }

public slots:
    void captureNoisePrint();
    void clearNoisePrint();
    void captureFinished(int id, const cv::services::OpResult &result);
    void watchActiveItem();
    void updateCaptureButton();

private:
    // The captured print Apply uses while this effect stores none; 0 for none.
    core::Id printApplyUses() const;

    NoisePrintPlot *m_plot = nullptr;
    ElidedLabel *m_info = nullptr;
    QPushButton *m_capture = nullptr;
    QPushButton *m_clear = nullptr;
    QCheckBox *m_noiseOnly = nullptr;
    QComboBox *m_fftSize = nullptr;
    QPointer<services::Session> m_session;
    QMetaObject::Connection m_selectionConnection;
    QByteArray m_blob;
    dsp::NoisePrint m_print;
    core::Id m_capturedId = 0;
    core::Id m_fallbackId = 0; // the captured print shown while none is stored, 0 for none
    int m_pendingJob = 0;
};

} // namespace cv::ui::panels
