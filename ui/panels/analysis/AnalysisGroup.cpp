#include "ui/panels/analysis/AnalysisGroup.h"

#include "ui/panels/analysis/FrequencyPanel.h"
#include "ui/panels/analysis/LevelsPanel.h"
#include "ui/panels/analysis/LoudnessPanel.h"
#include "ui/panels/analysis/PhasePanel.h"

namespace cv::ui::panels {

QList<IPanel *> createAnalysisGroup(QObject *parent)
{
    return {new LevelsPanel(parent), new LoudnessPanel(parent), new FrequencyPanel(parent), new PhasePanel(parent)};
}

} // namespace cv::ui::panels
