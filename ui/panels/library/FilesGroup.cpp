/*
 * Creates the markers, properties and history panels, in that order, and passes each the same
 * parent.
 */
#include "ui/panels/library/FilesGroup.h"

#include "ui/panels/library/HistoryPanel.h"
#include "ui/panels/library/MarkersPanel.h"
#include "ui/panels/library/PropertiesPanel.h"

namespace cv::ui::panels {

QList<IPanel *> createFilesGroup(QObject *parent)
{
    return {new MarkersPanel(parent), new PropertiesPanel(parent), new HistoryPanel(parent)};
}

} // namespace cv::ui::panels
