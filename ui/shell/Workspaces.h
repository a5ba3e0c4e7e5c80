#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

namespace cv::ui {

class MainWindow;

// The named layouts of the window: four built in and those the user saved, one of them
// current. The built-in layouts place docks, which the window does not have yet: choosing
// one only makes it current. A saved workspace keeps the window's layout as it was saved.
class Workspaces : public QObject
{
    Q_OBJECT
public:
    explicit Workspaces(MainWindow &window);

    static QStringList builtInWorkspaces();
    static QString defaultWorkspace();
    QStringList userWorkspaces() const;
    QStringList allWorkspaces() const; // built-in first, then the user's
    const QString &current() const { return m_current; }

    // Makes the workspace current and applies its layout; an unknown name changes nothing.
    void switchWorkspace(const QString &name);
    // Asks for a name (prompt "newWorkspace") and saves the window's layout under it.
    void newWorkspace();
    // Applies the current workspace's layout again.
    void resetWorkspace();
    // Forgets a saved workspace; when it was current, "Default" becomes current.
    void deleteWorkspace(const QString &name);
    // At start: carries the old name of the radio workspace over, then takes the stored
    // current workspace when it still exists, else "Default".
    void restore();

signals:
    void changed();

private:
    MainWindow &m_window;
    QString m_current;
};

} // namespace cv::ui
