#pragma once

#include <QString>
#include <QStringList>

namespace cv::ui {

// The names the desktop program's modules share, each spelled once: a module compares
// with these and never with a literal of its own, so a renamed tool, menu or key cannot
// leave one module behind. Each is built before main runs and lives until the program
// ends; read them from functions, not from other globals' initialisers.

// Tool ids. The editor starts with the time selection; the multitrack side knows the
// first six, the waveform view the brush, lasso and marquee too.
inline const QString timeSelectionTool = QStringLiteral("time-selection");
inline const QString moveTool = QStringLiteral("move");
inline const QString razorTool = QStringLiteral("razor");
inline const QString slipTool = QStringLiteral("slip");
inline const QString zoomTool = QStringLiteral("zoom");
inline const QString handTool = QStringLiteral("hand");
inline const QString brushTool = QStringLiteral("brush");
inline const QString lassoTool = QStringLiteral("lasso");
inline const QString marqueeTool = QStringLiteral("marquee");

// The menus the command tables place their rows in, by their untranslated keys.
inline const QString editMenu = QStringLiteral("Edit");
inline const QString effectsMenu = QStringLiteral("Effects");
inline const QString viewMenu = QStringLiteral("View");
inline const QString clipMenu = QStringLiteral("Clip");
inline const QString multitrackMenu = QStringLiteral("Multitrack");

// The effect the mixer's EQ thumbnail opens.
inline const QString parametricEqEffect = QStringLiteral("parametricEq");

// The generators the waveform editor's Generate commands run from dialogs of their own. The
// Effects menu's Generate submenu holds those commands, so it offers these effects once,
// there, and not a second time as effect windows.
inline const QString generateSilenceEffect = QStringLiteral("generateSilence");
inline const QString generateToneEffect = QStringLiteral("generateTone");
inline const QString generateNoiseEffect = QStringLiteral("generateNoise");
inline const QStringList editorGenerators{generateSilenceEffect, generateToneEffect, generateNoiseEffect};

// Settings keys: of the Export File and Export Markers commands, of the last mixdown
// export, the group of the user's key bindings, the group of the workspaces' layouts as the
// user left them ("workspaceModified/" and the name) and the prefix of the Batch Process
// panel's keys.
inline const QString exportIncludeMarkersKey = QStringLiteral("shell/export/includeMarkers");
inline const QString exportIncludeMetadataKey = QStringLiteral("shell/export/includeMetadata");
inline const QString exportLastSpecKey = QStringLiteral("shell/export/lastSpec");
inline const QString mixdownLastSpecKey = QStringLiteral("shell/mixdown/lastSpec");
inline const QString shortcutsGroup = QStringLiteral("shortcuts");
inline const QString workspaceModifiedGroup = QStringLiteral("workspaceModified");
inline const QString batchPanelPrefix = QStringLiteral("panels/batch/");

// The dynamic property (an int) in which a panel's widget names the height it shows whole at,
// above the least it lives with (the mixer: its strips with their racks and sends, above the
// strips without them): a dock over or under the central view grows toward it as far as the
// view allows.
inline constexpr const char *wantedHeightProperty = "cv.wantedHeight";

// The dynamic property (a bool) that makes a line edit or a hot-text field a value field: one
// that holds a time or a number, not text. Return (the value taken) and Escape (the value put
// back) end the user's work in it, and in the main window the keys go back to the main view,
// where Space plays and Shift+R records. The number spin boxes are value fields without it; a
// field for text (a name, a description, a search) keeps the keys, and so does a slider row or
// a hot-text field once its inline editor has closed: it takes only the keys of a value, so
// the user goes on typing values into it while Space and Shift+R reach the window's commands.
inline constexpr const char *valueFieldProperty = "cv.valueField";

} // namespace cv::ui
