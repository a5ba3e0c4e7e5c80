/*
 * Builds one new BatchPanel per call and returns it in a list.
 */
#include "ui/panels/analysis/ToolPanels.h"

#include "ui/panels/analysis/BatchPanel.h"

namespace cv::ui::panels {

QList<IPanel *> createToolPanels(QObject *parent)
{
    return {new BatchPanel(parent)};
}

} // namespace cv::ui::panels
