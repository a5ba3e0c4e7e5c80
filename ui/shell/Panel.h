#pragma once

#include <QString>

#include <functional>

class QObject;
class QWidget;

namespace cv::services {
class Session;
}

namespace cv::ui::panels {

// What the main window gives every panel: the services, the UI state (carrier of the "cv."
// property bus), the window as parent of the panel's dialogs, and three hooks.
struct EditorServices {
    services::Session *session = nullptr;
    QObject *uiState = nullptr;
    QWidget *window = nullptr;
    std::function<void(const QString &)> showMessage; // a transient message
    std::function<void(const QString &)> runCommand;  // a named command or dialog id
    std::function<void(const QString &)> showPanel;   // a panel by id; "editor"/"multitrack" switch the view
};

} // namespace cv::ui::panels

namespace cv::ui {

// One panel of a module: its id, its widget, and the object the window deletes at teardown.
class IPanel
{
public:
    virtual ~IPanel() = default;
    virtual QString id() const = 0;
    virtual QWidget *widget() = 0;
    virtual void attach(const panels::EditorServices &services) = 0;
    virtual QObject *object() = 0;
};

} // namespace cv::ui
