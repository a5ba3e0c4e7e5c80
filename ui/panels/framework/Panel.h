#pragma once

#include "ui/panels/framework/Command.h"
#include "ui/panels/framework/EditorServices.h"

#include <QList>
#include <QString>

class QObject;
class QWidget;

namespace cv::ui {

class ViewCommands;

// One menu placement a panel offers: the shell's command rows and the panels share one
// record, whose submenu path is the panel's section (nested titles joined by "/").
using PanelMenuEntry = MenuEntry;

// One dockable panel of a module. The shell docks its widget (or puts the central views
// "editor" and "multitrack" into its view stack), attaches it to the panel services, places
// its menu entries, and deletes its object at teardown.
class IPanel
{
public:
    virtual ~IPanel() = default;
    virtual QString id() const = 0;    // unique among all panels; the dock's object name
    virtual QString title() const = 0; // translated; shown on its dock and in the Window menu
    virtual QWidget *widget() = 0;     // may be null
    // False while the panel has not built its widget: one the first window does not show
    // waits until it is first needed, and widget() builds it. The shell docks such a panel
    // empty and asks for its widget when its dock first comes into view.
    virtual bool isWidgetBuilt() const { return true; }
    virtual int dockArea() const = 0;  // a Qt::DockWidgetArea: 1 left, 2 right, 4 top, 8 bottom; anything else is right
    // Called once after registration; the panel keeps its own copy of the record.
    virtual void attach(const panels::EditorServices &services) = 0;
    virtual QList<PanelMenuEntry> menuEntries() = 0;
    // The panel's QObject: the window deletes it at teardown and looks through its actions
    // for commands made at run time.
    virtual QObject *object() = 0;
    // The panel's own commands, in a menu or not: the window gives each its key, lists it
    // for the user to change and lets the key work anywhere in the window. Null: none.
    virtual const CommandTable *commands() const { return nullptr; }
    // A central view's commands (the waveform and the multitrack view), its widget built
    // first; null for every docked panel.
    virtual ViewCommands *viewCommands() { return nullptr; }
};

} // namespace cv::ui
