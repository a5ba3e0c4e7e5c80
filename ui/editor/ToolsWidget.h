#pragma once

#include "ui/editor/FlowPanelWidget.h"

namespace cv::ui::editor {

// The panel "tools": a button for each mouse tool, snapping and the spectral display, each
// a view of its editor command.
class ToolsWidget : public FlowPanelWidget
{
    Q_OBJECT
public:
    explicit ToolsWidget(Hub *hub, QWidget *parent = nullptr);

protected:
    void build() override;
};

} // namespace cv::ui::editor
