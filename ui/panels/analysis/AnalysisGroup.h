#pragma once

#include "ui/panels/framework/Panel.h"

#include <QList>

class QObject;

namespace cv::ui::panels {

// The live meters and the frequency analysis of the library's panels (Levels, Loudness,
// Frequency Analysis, Phase Meter), in the registration table's order, each a child of
// `parent`: the shell hands it to createPanels as the analysis group's factory.
QList<IPanel *> createAnalysisGroup(QObject *parent);

} // namespace cv::ui::panels
