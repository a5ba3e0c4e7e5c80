#pragma once

#include <QHash>
#include <QObject>
#include <QString>

#include <functional>

namespace cv::ui {

class MainWindow;

// The shell's dialogs by id, for panels and other parts that open them without calling the
// window: "preferences", "exportSettings", "metronome", ... . The ids of the command rows
// that carry one open their command's handler; the rest are registered here. Two forms are
// resolved first: "preferences/" + a page id, and "effect:" + an effect id.
//
// Each runner builds its dialog for the call, runs it modally through the window's dialog
// runner and destroys it.
class DialogRegistry : public QObject
{
    Q_OBJECT
public:
    explicit DialogRegistry(MainWindow &window);

    // Stores the callback under the id, replacing an earlier one; an empty id or callback
    // is ignored.
    void registerDialog(const QString &id, std::function<void()> callback);
    // The command rows' dialog ids and the dialogs of their own.
    void registerShellDialogs();
    // Nothing once the window is closing; an unknown id is only logged.
    void open(const QString &id);
    bool contains(const QString &id) const { return m_dialogs.contains(id); }

    void showPreferences(const QString &pageId);
    void showShortcutEditor();
    void showAbout();

private:
    // The dialogs reached only by id.
    void editExportSettings();
    void editSessionProperties();
    void editMetronome();

    MainWindow &m_window;
    QHash<QString, std::function<void()>> m_dialogs;
};

} // namespace cv::ui
