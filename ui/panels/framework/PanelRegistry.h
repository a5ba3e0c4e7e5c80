#pragma once

#include "ui/panels/framework/Panel.h"

#include <QKeySequence>
#include <QList>
#include <QString>

#include <functional>

class QObject;
class QWidget;

namespace cv::ui::panels {

// One row of the panels library's registration table: where the panel belongs, the id the
// shell docks it under, its title (translated in the context of the panel's own class), the
// key of its show action and the side it docks to.
struct PanelRegistration {
    const char *group; // "files", "effects", "tools", "analysis"
    const char *id;
    const char *titleContext;
    const char *title;
    const char *shortcut; // portable text; empty: none
    int dockArea;         // a Qt::DockWidgetArea

    QString translatedTitle() const;
    QKeySequence keySequence() const;
};

// The fourteen panels of the library, in creation order.
const QList<PanelRegistration> &panelRegistrations();
// The row of that id; null when the table has none.
const PanelRegistration *findPanelRegistration(const QString &id);

// The id the panels library registers its panels under in the shell.
inline constexpr const char *panelsModuleId = "wl_ui_panels";

// A group factory: makes its panels, in table order, with the given QObject parent.
using PanelFactory = std::function<QList<IPanel *>(QObject *parent)>;

// The group factories of the library's panel families. The families stand beside each
// other above this framework, so the one who sees them all (the shell) hands them in.
struct PanelGroups {
    PanelFactory files;
    PanelFactory effects;
    PanelFactory tools;
    PanelFactory analysis;
};

// The library's module factory: fills the effect catalog (once per process), then makes the
// groups in the order files, effects, tools, analysis, each panel a child of `parent`. The
// list owns nothing. An empty factory adds nothing.
QList<IPanel *> createPanels(QObject *parent, const PanelGroups &groups);

// A window of the library that lives outside the docks (an effect editor, the statistics
// window); closeFloatingWindows deletes it unless it is gone already.
void registerFloatingWindow(QWidget *window);
// Gives a floating window that has not been shown yet a place of its own before it shows:
// at least `wanted`, as large as its size hint asks, never larger than the available area of
// the host window's screen, and centred on the host window (its parent's window), inside that
// area. Left to itself the window manager puts a tool window at the screen's corner, over
// the menus.
void placeFloatingWindow(QWidget *window, const QSize &wanted);
// Deletes the registered windows that still exist, in the order they were registered. The
// shell runs it when its window closes and again when it is destroyed; the second run
// finds nothing.
void closeFloatingWindows();

} // namespace cv::ui::panels
