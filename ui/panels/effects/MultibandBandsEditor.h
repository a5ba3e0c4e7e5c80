#pragma once

#include "ui/panels/effects/CustomEditor.h"
#include "ui/panels/effects/MoreHandlePlot.h"

#include <QLabel>

#include <array>
#include <functional>

class QToolButton;

namespace cv::ui::panels {

// The four bands of the multiband compressor between its three crossovers: each a tint above
// its threshold line with its live gain reduction hanging from the top. Vertical lines move
// the crossovers, horizontal lines the thresholds (handles 0..2 and 3..6); a click selects
// a band.
class MultibandBandsPlot : public MoreHandlePlot
{
    Q_OBJECT
public:
    static constexpr int bandCount = 4;
    static constexpr int crossoverCount = 3;
    static constexpr double lowestHz = 20.0;
    static constexpr double highestHz = 20000.0;

    explicit MultibandBandsPlot(EffectBinding *binding, QWidget *parent);

    std::array<double, crossoverCount> crossovers{120.0, 1000.0, 6000.0};
    std::array<double, bandCount> thresholds{-20.0, -20.0, -20.0, -20.0};
    std::array<bool, bandCount> bypassed{};
    std::array<bool, bandCount> soloed{};
    std::array<double, bandCount> bandReduction{};

    // The band's edges in Hz, the crossovers held within 20..20000 Hz.
    double bandLow(int band) const;
    double bandHigh(int band) const;
    bool isMuted(int band) const;
    int selectedBand() const { return m_selected; }
    void selectBand(int band);
    // Whether the drawn reduction changed.
    bool setBandReduction(int band, double db);

    std::function<void(int)> bandSelected;

    int handleCount() const override { return crossoverCount + bandCount; }
    QPointF handlePosition(int index) const override;

protected:
    void drawContent(QPainter &painter) override;
    double handleDistance(int index, QPointF pos) const override;
    QString moveUndoText(int index) const override;
    void moveHandle(int index, QPointF pos) override;
    void emptyClicked(QPointF pos) override;

private:
    bool isActive(int handle) const;

    int m_selected = 0;
};

// The editor of "multibandCompressor": the bands plot, solo and bypass buttons per band and a
// readout of the selected band. Its bars stand in for the window's meter strip.
class MultibandBandsEditor : public CustomEditor
{
    Q_OBJECT
public:
    MultibandBandsEditor(EffectBinding *binding, const EditorServices &services, QWidget *parent);

    QStringList coveredParameters() const override;
    void refresh() override;
    void updateMeters();
    void updateReadout();
    QSize sizeHint() const override { return {460, 240}; }
    QSize minimumSizeHint() const override { return {260, 150}; }

private:
    MultibandBandsPlot *m_plot = nullptr;
    std::array<QToolButton *, MultibandBandsPlot::bandCount> m_solo{};
    std::array<QToolButton *, MultibandBandsPlot::bandCount> m_bypass{};
    QLabel *m_readout = nullptr;
};

} // namespace cv::ui::panels
