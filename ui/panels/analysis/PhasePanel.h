#pragma once

#include "ui/panels/framework/PanelBase.h"

namespace cv::ui {
class SegmentedControl;
}

namespace cv::ui::panels {

class PhaseCorrelationBar;
class PhaseScope;

// The Phase Meter dock: the correlation bar above the phase scope, which draws Lissajous
// or mid/side as "panels/phase/mode" keeps it.
class PhasePanel : public PanelBase
{
    Q_OBJECT
public:
    explicit PhasePanel(QObject *parent = nullptr);

    PhaseCorrelationBar *correlationBar()
    {
        ensureContent();
        return m_correlationBar;
    }
    PhaseScope *scope()
    {
        ensureContent();
        return m_scopeWidget;
    }

    void setMode(int mode);

protected:
    void createContent() override;
    void connectServices() override;

private:
    PhaseCorrelationBar *m_correlationBar = nullptr;
    PhaseScope *m_scopeWidget = nullptr;
    SegmentedControl *m_modeControl = nullptr;
    bool m_settingsLoaded = false;
};

} // namespace cv::ui::panels
