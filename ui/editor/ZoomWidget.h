#pragma once

#include "ui/editor/FlowPanelWidget.h"

namespace cv::ui::editor {

// The panel "zoom": the editor's zoom commands as buttons, amplitude first, then time.
class ZoomWidget : public FlowPanelWidget
{
    Q_OBJECT
public:
    explicit ZoomWidget(Hub *hub, QWidget *parent = nullptr);

protected:
    void build() override;
};

} // namespace cv::ui::editor
