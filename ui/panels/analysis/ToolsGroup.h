#pragma once

#include "ui/panels/framework/Panel.h"

#include <QList>

class QObject;

namespace cv::ui::panels {

// The tools group of the library's panels that this family makes (Favorites, Diagnostics),
// in the registration table's order, each a child of `parent`: the shell hands it to
// createPanels as the group's factory.
QList<IPanel *> createToolsGroup(QObject *parent);

} // namespace cv::ui::panels
