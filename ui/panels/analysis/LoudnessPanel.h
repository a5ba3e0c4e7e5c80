#pragma once

#include "ui/panels/framework/PanelBase.h"

namespace cv::ui::panels {

class LoudnessView;

// The Loudness dock: the live EBU R128 meter of what the engine plays, and the offline
// measurement of the active file's selection through the analysis service. Keeps its
// target under "panels/loudness/".
class LoudnessPanel : public PanelBase
{
    Q_OBJECT
public:
    explicit LoudnessPanel(QObject *parent = nullptr);

    LoudnessView *view()
    {
        ensureContent();
        return m_view;
    }
    int scanJob() const { return m_scanJob; }

public slots:
    void scan();

protected:
    void createContent() override;
    void connectServices() override;
    void refresh() override;
    void documentChanged(const model::WaveChange &) override {}
    void selectionChanged() override {}
    void onUiStateChanged(const QByteArray &) override {}

private:
    void saveSettings();

    LoudnessView *m_view = nullptr;
    bool m_settingsLoaded = false;
    int m_scanJob = 0;
};

} // namespace cv::ui::panels
