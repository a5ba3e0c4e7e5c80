#pragma once

#include "ui/panels/framework/Panel.h"

#include <QList>

class QObject;

namespace cv::ui::panels {

// The files group of the library's panels, in the registration table's order, each a child
// of `parent`: the shell hands it to createPanels as the group's factory.
QList<IPanel *> createFilesGroup(QObject *parent);

} // namespace cv::ui::panels
