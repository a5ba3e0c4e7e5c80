#include "ui/editor/ZoomWidget.h"

#include <algorithm>

namespace cv::ui::editor {

ZoomWidget::ZoomWidget(Hub *hub, QWidget *parent)
    : FlowPanelWidget(hub, 210, parent)
{
    setObjectName(QStringLiteral("editor.zoomPanel"));
    buildWhenReady();
}

void ZoomWidget::build()
{
    addActionButtons(makeFlowLayout(2, QMargins(4, 2, 4, 2)),
                     {QStringLiteral("editor.zoomInAmplitude"), QStringLiteral("editor.zoomOutAmplitude"),
                      QStringLiteral("editor.zoomResetAmplitude"), QStringLiteral("editor.zoomInTime"),
                      QStringLiteral("editor.zoomOutTime"), QStringLiteral("editor.zoomFull"),
                      QStringLiteral("editor.zoomInPoint"), QStringLiteral("editor.zoomOutPoint"),
                      QStringLiteral("editor.zoomSelection")},
                     16);
    // Its buttons in one row where the dock is laid out by the hints: wrapped, the second
    // row needs a height the bottom row does not have.
    setPreferredWidth(std::max(preferredWidth(), oneRowWidth()));
    fitHeightToWidth(this);
}

} // namespace cv::ui::editor
