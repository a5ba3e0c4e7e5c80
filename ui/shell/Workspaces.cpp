#include "ui/shell/Workspaces.h"

#include "services/Preferences.h"
#include "ui/shell/MainWindow.h"

namespace cv::ui {

namespace {

const QString oldRadioWorkspace = QStringLiteral("Radio Production");
const QString radioWorkspace = QStringLiteral("Radio / Podcast");

QString modifiedKey(const QString &name)
{
    return QStringLiteral("workspaceModified/") + name;
}

} // namespace

Workspaces::Workspaces(MainWindow &window)
    : QObject(&window), m_window(window), m_current(defaultWorkspace())
{
}

QStringList Workspaces::builtInWorkspaces()
{
    return {defaultWorkspace(), QStringLiteral("Edit Audio"), QStringLiteral("Mastering and Analysis"), radioWorkspace};
}

QString Workspaces::defaultWorkspace()
{
    return QStringLiteral("Default");
}

QStringList Workspaces::userWorkspaces() const
{
    QStringList names;
    for (const QString &name : m_window.preferences()->workspaces())
        if (!builtInWorkspaces().contains(name))
            names.append(name);
    return names;
}

QStringList Workspaces::allWorkspaces() const
{
    return builtInWorkspaces() + userWorkspaces();
}

void Workspaces::switchWorkspace(const QString &name)
{
    if (m_window.isClosing() || !allWorkspaces().contains(name))
        return;
    m_current = name;
    const QByteArray state = m_window.preferences()->workspaceState(name);
    if (!state.isEmpty())
        m_window.restoreState(state);
    emit changed();
}

void Workspaces::newWorkspace()
{
    const QString name = m_window.askText({QStringLiteral("newWorkspace"), tr("New Workspace"), tr("Name:"), QString(), {}})
                             .trimmed();
    if (name.isEmpty() || builtInWorkspaces().contains(name))
        return;
    m_window.preferences()->setWorkspaceState(name, m_window.saveState());
    m_current = name;
    emit changed();
}

void Workspaces::resetWorkspace()
{
    switchWorkspace(m_current);
}

void Workspaces::deleteWorkspace(const QString &name)
{
    if (!userWorkspaces().contains(name))
        return;
    m_window.preferences()->removeWorkspace(name);
    if (m_current == name)
        m_current = defaultWorkspace();
    emit changed();
}

void Workspaces::restore()
{
    services::Preferences *prefs = m_window.preferences();
    const QByteArray oldLayout = prefs->value(modifiedKey(oldRadioWorkspace)).toByteArray();
    if (!oldLayout.isEmpty()) {
        if (prefs->value(modifiedKey(radioWorkspace)).toByteArray().isEmpty())
            prefs->setValue(modifiedKey(radioWorkspace), oldLayout);
        prefs->removeValue(modifiedKey(oldRadioWorkspace));
    }
    if (prefs->currentWorkspace() == oldRadioWorkspace)
        prefs->setCurrentWorkspace(radioWorkspace);
    m_current = defaultWorkspace();
    if (allWorkspaces().contains(prefs->currentWorkspace()))
        m_current = prefs->currentWorkspace();
    emit changed();
}

} // namespace cv::ui
