/*
 * Builds a new favorites panel and a new diagnostics panel per call, returned in that order.
 */
#include "ui/panels/analysis/ToolsGroup.h"

#include "ui/panels/analysis/DiagnosticsPanel.h"
#include "ui/panels/analysis/FavoritesPanel.h"

namespace cv::ui::panels {

QList<IPanel *> createToolsGroup(QObject *parent)
{
    return {new FavoritesPanel(parent), new DiagnosticsPanel(parent)};
}

} // namespace cv::ui::panels
