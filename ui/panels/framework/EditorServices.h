#pragma once

#include <QString>

#include <functional>

class QObject;
class QWidget;

namespace cv::services {
class Session;
}

namespace cv::ui::panels {

// What the main window gives every panel, copied by value: the services, the UI state
// (carrier of the "cv." property bus), the window as parent of the panel's dialogs, and the
// three hooks through which a panel reaches the shell without including it.
struct EditorServices {
    services::Session *session = nullptr;
    QObject *uiState = nullptr;
    QWidget *window = nullptr;
    std::function<void(const QString &)> showMessage; // a transient message (a toast)
    std::function<void(const QString &)> runCommand;  // a dialog id: "preferences", "effect:<id>", ...
    std::function<void(const QString &)> showPanel;   // a panel by id; "editor"/"multitrack" switch the view
};

} // namespace cv::ui::panels
