#pragma once

#include <QString>
#include <QStringList>

namespace cv::ui {

// The free functions of the program's start: where settings live, where file dialogs start,
// which running instance a second start talks to, and which arguments name files.

// When WAVELARK_SETTINGS_DIR is set: creates that folder, makes INI files in it the default
// settings store and puts the standard paths in test mode, so a run keeps apart from the
// user's own settings. False when the variable is empty.
bool applySettingsFolderOverride();

// The folder file dialogs start in when nothing better is known: "Documents" inside the
// settings override folder (created when missing), else the user's documents folder, or
// the home folder while there is no documents folder.
QString documentsFolder();

// "CorvaneWavelark-<user>", followed under the settings override by "-hermetic-" and 12 hex
// digits of the SHA-1 of the cleaned, lower-cased folder, so runs with different override
// folders never reach each other.
QString singleInstanceName();

// The arguments after the first that name existing files, as absolute paths in command-line
// order; options (starting with "-") and everything else are skipped.
QStringList fileArguments(const QStringList &arguments);

// The argument list with every argument after the first that names an existing file or
// folder replaced by its absolute path; what a second start forwards.
QStringList absoluteArguments(const QStringList &arguments);

} // namespace cv::ui
