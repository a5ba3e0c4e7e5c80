#pragma once

#include "ui/panels/framework/EditorServices.h"

#include <QString>

namespace cv::ui::panels {

// Opens the effect of that id on the current target (the active audio file or session) and
// records it as the last effect ("cv.panels.lastEffect"). False, with nothing recorded, when
// the catalog has no such effect or nothing can take it now: no active item, or one busy
// with an operation; the caller then says so. The effect window is not built yet: an effect
// that can act is only recorded.
bool openEffectById(const EditorServices &services, const QString &effectId);

} // namespace cv::ui::panels
