#pragma once

#include <QString>
#include <QStringList>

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

} // namespace cv::ui
