#pragma once

#include "ui/editor/ViewCommands.h"

class QObject;

namespace cv::ui {

// The bridge from the editor's commands to the multitrack view, which the editor library
// cannot see: each command calls the view's invokable slot of that name, synchronously. A
// view without such a slot does nothing for it (Qt warns), and recordSession answers false.
class ViewDispatch
{
public:
    static editor::ViewCommands commandsFor(QObject *view);
    // Registers the view's commands for the Session; without a view nothing is registered.
    static void install(services::Session *session, QObject *multitrackView);
    // Registers an empty record, so nothing reaches a view about to go.
    static void uninstall(services::Session *session);
};

} // namespace cv::ui
