#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace cv::services {
class OpenItem;
class Session;
enum class CloseAnswer;
}

namespace cv::ui {
class UiState;
}

namespace cv::ui::panels {

// What the main window gives every panel, editor and analysis window, copied by value:
// the services, the UI state (carrier of the "cv." property bus), the window as parent of
// their dialogs, and the requests through which they reach the shell without including it.
// It owns nothing; any pointer may be null and any function empty, so every user tests
// before use.
struct EditorServices {
    services::Session *session = nullptr;
    UiState *uiState = nullptr;
    QWidget *window = nullptr;
    std::function<void(const QString &)> showMessage; // a transient notice (a toast); nothing for an empty text
    std::function<void(const QString &)> openDialog;  // a dialog id of the shell's registry: "saveAs", "effect:<id>", ...
    std::function<void(const QString &)> showPanel;   // a panel by id; "editor"/"multitrack" switch the view
    // The shell's question about a changed item that is to close (whether it can be saved), the
    // same whatever closes it; it saves under a new name itself where the item needs one.
    std::function<services::CloseAnswer(services::OpenItem *, bool canSave)> askUnsavedChanges;

    // The time display format, an index 0..6 of core::TimeFormat: the bus's "cv.timeFormat"
    // when it holds one, else the preferences' "time/format", else 0 (decimal).
    int timeFormat() const;
};

} // namespace cv::ui::panels
