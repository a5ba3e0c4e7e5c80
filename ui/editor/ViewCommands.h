#pragma once

#include "ui/panels/framework/ViewCommands.h"

namespace cv::services {
class Session;
}

namespace cv::ui::editor {

// The multitrack view of a services Session, so the editor's commands, widgets and
// transport can act on that view when it is the active one without seeing its library.
// Registering replaces an earlier view and every live editor transport controller
// announces changed; null withdraws it, which the shell does before the view goes. The
// registry forgets a Session when it is destroyed. Main thread only.
void registerViewCommands(services::Session *session, ViewCommands *view);
// The view registered for the Session; null when there is none.
ViewCommands *viewCommands(const services::Session *session);

} // namespace cv::ui::editor
