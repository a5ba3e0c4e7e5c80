/*
 * Turns calls on a view known only as a QObject into a record of callbacks that look its methods
 * up by name at run time, and hands that record to the editor library under a Session.
 */
#include "ui/shell/ViewDispatch.h"

#include <QMetaObject>
#include <QObject>

namespace cv::ui {

editor::ViewCommands ViewDispatch::commandsFor(QObject *view)
{
    // Both pointers are captured raw, so the view must outlive the record; the method names are
    // literals and last as long as the program.
    const auto call = [view](const char *method) {
        return [view, method] { QMetaObject::invokeMethod(view, method, Qt::DirectConnection); };
    };
    editor::ViewCommands commands;
    commands.zoomIn = call("zoomIn");
    commands.zoomOut = call("zoomOut");
    commands.zoomFull = call("zoomFull");
    commands.zoomToSelection = call("zoomToSelection");
    commands.deleteSelection = call("deleteSelection");
    commands.selectAll = call("selectAll");
    commands.deselectAll = call("deselectAll");
    commands.copy = call("copy");
    commands.cut = call("cut");
    commands.paste = call("paste");
    commands.addMarker = call("addMarker");
    commands.locate = [view](qlonglong frame) {
        // Qt matches the argument's type name too: a slot taking int would not be found.
        QMetaObject::invokeMethod(view, "locate", Qt::DirectConnection, Q_ARG(qlonglong, frame));
    };
    commands.recordSession = [view](bool start) {
        bool result = false;
        // A queued call could not return a value, so this must stay direct.
        QMetaObject::invokeMethod(view, "recordSession", Qt::DirectConnection, Q_RETURN_ARG(bool, result),
                                  Q_ARG(bool, start));
        return result;
    };
    return commands;
}

void ViewDispatch::install(services::Session *session, QObject *multitrackView)
{
    if (multitrackView)
        editor::registerViewCommands(session, commandsFor(multitrackView));
}

void ViewDispatch::uninstall(services::Session *session)
{
    editor::registerViewCommands(session, {});
}

} // namespace cv::ui
