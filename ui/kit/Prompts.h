#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

namespace cv::ui {

// A question in a message box. The id names the box (its object name) and lets a prompt
// hook answer it.
struct MessageRequest {
    QString id;
    QString title;
    QString text;
    QString details;
    QStringList buttons;
    int defaultIndex = 0;
    int escapeIndex = -1; // the button Escape or closing chooses; -1 the last one
    int icon = 1;         // QMessageBox::Icon: 1 information, 2 warning, 3 critical, 4 question
};

// A choice of a file or folder.
struct FileRequest {
    enum Kind { OpenFile = 0, SaveFile = 1, Folder = 2 };
    int kind = OpenFile;
    QString id;
    QString caption;
    QString directory;
    QString filter; // Qt's ";;"-separated form
    // For a file to save: the suffix a name typed without one gets, so the dialog's
    // overwrite question concerns the file that is really written.
    QString defaultSuffix;
};

// A text to type, or one of the items to pick when there are items.
struct TextRequest {
    QString id;
    QString title;
    QString label;
    QString text;
    QStringList items;
};

// The window a dialog runs over, and the two ways the dialog reaches its user besides its
// own controls: a question and a file or folder choice. The window answers them itself or
// has a driver (a test) answer them by the request's id. Either function may be empty; a
// dialog then takes the request as cancelled (the escape button, no file).
struct PromptHost {
    QWidget *window = nullptr;
    std::function<int(const MessageRequest &)> ask;
    std::function<QString(const FileRequest &)> chooseFile;

    int askUser(const MessageRequest &request) const;
    QString choose(const FileRequest &request) const;
    // A warning with the one button "OK".
    void warn(const QString &id, const QString &title, const QString &text, const QString &details = {}) const;
};

} // namespace cv::ui
