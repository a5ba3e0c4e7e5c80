#pragma once

#include <QString>

namespace cv::ui::panels {

// How a path is shown in the file manager: an existing file selected in its folder, an
// existing folder opened, and for a path where nothing is (a file since deleted) the folder
// it names as its parent opened.
struct RevealTarget {
    enum class Kind { None, SelectFile, OpenFolder };
    Kind kind = Kind::None; // None for an empty path
    QString path;           // absolute, with "/" separators
};

RevealTarget revealTargetFor(const QString &path);

// The platform's part of revealing a path. On Linux a file is handed to the desktop's file
// manager over D-Bus (org.freedesktop.FileManager1 "ShowItems") when one is there, which
// selects it in its folder; everything else, and a file manager that refuses, opens the
// folder through the desktop services. Nothing comes back: a failure is not reported.
void revealInFileManager(const QString &path);

} // namespace cv::ui::panels
