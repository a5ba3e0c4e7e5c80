#include "ui/panels/library/FilesGroup.h"

#include "ui/panels/library/FilesPanel.h"
#include "ui/panels/library/MediaBrowserPanel.h"

namespace cv::ui::panels {

QList<IPanel *> createFilesGroup(QObject *parent)
{
    return {new FilesPanel(parent), new MediaBrowserPanel(parent)};
}

} // namespace cv::ui::panels
