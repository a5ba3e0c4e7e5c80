/*
 * Fills a wrapping panel with one button for each listed editor command, by handing the command
 * names to the shared flow panel base in display order.
 */
#include "ui/editor/ToolsWidget.h"

namespace cv::ui::editor {

ToolsWidget::ToolsWidget(Hub *hub, QWidget *parent)
    : FlowPanelWidget(hub, 240, parent)
{
    setObjectName(QStringLiteral("editor.toolsPanel"));
    buildWhenReady();
}

void ToolsWidget::build()
{
    addActionButtons(makeFlowLayout(4, QMargins(4, 4, 4, 4)),
                     {QStringLiteral("editor.tool.timeSelection"), QStringLiteral("editor.tool.marquee"),
                      QStringLiteral("editor.tool.lasso"), QStringLiteral("editor.tool.move"),
                      QStringLiteral("editor.tool.razor"), QStringLiteral("editor.tool.slip"),
                      QStringLiteral("editor.tool.hand"), QStringLiteral("editor.tool.zoom"),
                      QStringLiteral("editor.snap"), QStringLiteral("editor.spectral")},
                     20);
    // Comes after the buttons are added, since the height needed depends on how they wrap.
    fitHeightToWidth(this);
}

} // namespace cv::ui::editor
