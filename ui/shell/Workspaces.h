#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

namespace cv::ui {

class MainWindow;
class PanelDocks;

// Where a built-in workspace puts the docks: tab groups of the left and right areas, top to
// bottom (the first id of a group is its front tab), and one group at the bottom.
struct WorkspacePreset {
    QList<QStringList> left;
    QList<QStringList> right;
    QStringList bottom;
};

// The named arrangements of the panel docks: four built in (presets in code) and those the
// user saved ("workspaces/" + hex name: a "WLLY" layout record in Base64). Each workspace
// also keeps how the user last left it ("workspaceModified/" + hex name) until it is reset;
// dock changes become that state only when switching away, and "window/state" at close.
// Preset sizes follow the window's size, so a preset is sized again once Qt has laid out
// its docks (at the first show, or on the next event-loop turn); its side columns keep to a
// fifth of the window when the window is maximized or resized, until the user sets their
// width or a stored arrangement comes back with widths of its own, and its bottom group to a
// sixth of the window's height, until the user sets the heights or an arrangement comes back.
//
// Main thread only; nothing happens once the window is closing.
class Workspaces : public QObject
{
    Q_OBJECT
public:
    Workspaces(MainWindow &window, PanelDocks &docks);

    static QStringList builtInWorkspaces();
    static QString defaultWorkspace();
    static WorkspacePreset workspacePreset(const QString &name);
    // "workspaceModified/" + the lower-case hex of the name's UTF-8 bytes, like the saved
    // workspaces' keys, so names with "/" or other key characters stay one key.
    static QString modifiedKey(const QString &name);
    // A fifth of the window's width, at least 260 pixels: the width of the side columns of a
    // preset.
    static int sideWidth(int windowWidth);

    QStringList userWorkspaces() const;
    QStringList allWorkspaces() const; // built-in first, then the user's
    const QString &current() const { return m_current; }
    const QString &pendingPresetSizing() const { return m_pendingPresetSizing; }

    QByteArray saveLayout() const;
    bool restoreLayout(const QByteArray &bytes);
    void applyPreset(const QString &name);
    void sizePresetDocks(const QString &name);
    void applyWorkspace(const QString &name);

    void switchWorkspace(const QString &name);
    bool saveWorkspaceAs(const QString &name);
    // Asks for a name (prompt "workspaceName") and saves the arrangement under it.
    void newWorkspace();
    void resetWorkspace();
    bool deleteWorkspace(const QString &name);

    // The window's start: its geometry, the workspace of the last run and its arrangement.
    void restoreSettings();
    // The window's show event: sizes a preset applied before the window had its size.
    void windowShown();
    void setShownOnce() { m_shownOnce = true; }

signals:
    // The list or the current workspace changed: the Workspace submenu is rebuilt.
    void changed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Panels that are shown while set off the screen are shown to the program only.
    void setPanelsOffScreen(bool off);
    // The window of a first start (or of unreadable stored geometry) within its screen.
    void fitFirstWindow();
    // The side columns' widths, and with `heights` their groups' heights.
    void resizeSideColumns(const WorkspacePreset &preset, bool heights);
    // Sizes the side columns of the preset they follow anew, on the next turn, when the
    // window's width is no longer the one they were sized for.
    void followWindowWidth();
    // The same for the heights of the bottom group and the strip of small panels.
    void followWindowHeight();
    // The bottom group's and the strip's heights as the preset gives them at the window's
    // height; the panels then grow to what their controls need.
    void sizeBottomHeights(const WorkspacePreset &preset);
    void sizeBottomStrip();
    void shareOutCutStrip();
    void queueSizing(const QString &name);

    MainWindow &m_window;
    PanelDocks &m_docks;
    QString m_current;
    QString m_pendingPresetSizing;
    bool m_shownOnce = false;
    // The preset whose side columns follow the window's width; empty once the user or a
    // stored arrangement has set them.
    QString m_followingPreset;
    // The window's width when the side columns were last sized.
    int m_columnsForWidth = 0;
    // The preset whose bottom heights follow the window's height; empty once the user or a
    // stored arrangement has set them.
    QString m_followingHeights;
    // The window's height when the bottom heights were last sized.
    int m_heightsForHeight = 0;
};

} // namespace cv::ui
