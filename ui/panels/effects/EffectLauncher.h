#pragma once

#include "ui/panels/framework/EditorServices.h"

#include <QString>

namespace cv::ui::panels {

// Opens the effect of that id for what is active, as the dialog id "effect:<id>" asks, and
// makes it the last effect ("cv.panels.lastEffect") whenever a window results; Apply Last
// Effect runs it with the settings of its last successful apply. With an audio file active it
// opens (or raises) the effect's window on the file; every effect of the catalog can be
// opened for a file, a busy one too (the window says why it cannot apply yet). With a
// session active the effect is appended to the rack a menu command acts on (see
// sessionRackTarget) and its editor opens. False when nothing was opened; the caller then
// says so.
bool openEffect(const EditorServices &services, const QString &effectId);

} // namespace cv::ui::panels
