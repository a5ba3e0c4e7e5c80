#pragma once

#include "ui/panels/framework/Panel.h"

#include <QList>

class QObject;

namespace cv::ui::panels {

// The group factory of the tool panels, in the order of the registration table, each a
// child of `parent`.
QList<IPanel *> createToolPanels(QObject *parent);

} // namespace cv::ui::panels
