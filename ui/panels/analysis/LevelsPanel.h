#pragma once

#include "ui/panels/framework/PanelBase.h"

class QToolButton;

namespace cv::ui::panels {

class LevelsBars;

// The Levels dock: peak and RMS bars of what the engine plays (the master or the selected
// track) or of the recording input, with the input toggle beside them. Its options are kept
// under "panels/levels/".
class LevelsPanel : public PanelBase
{
    Q_OBJECT
public:
    explicit LevelsPanel(QObject *parent = nullptr);

    LevelsBars *bars() const { return m_bars; }

protected:
    void connectServices() override;
    void refresh() override;

private:
    void loadSettings();
    void saveSettings();

    LevelsBars *m_bars = nullptr;
    QToolButton *m_inputToggle = nullptr;
    bool m_settingsLoaded = false;
};

} // namespace cv::ui::panels
