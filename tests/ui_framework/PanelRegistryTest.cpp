/*
 * Compares the panels the registry creates with a table written out here: order, ids, titles,
 * shortcuts, dock areas and the menu entry of each. A change to the registration therefore has to
 * be made in the table too. Further tests cover a partial set of groups, the list of floating
 * windows, and how the services record chooses between the time format on the bus and the one in
 * the preferences. The effect catalog and the floating windows are reached through global
 * functions, so they are not tied to one test's objects.
 */
#include "QtPrinters.h"
#include "TestPanels.h"

#include "core/EffectCatalog.h"
#include "services/Preferences.h"
#include "services/Session.h"
#include "ui/kit/PropertyBus.h"
#include "ui/kit/UiState.h"
#include "ui/panels/framework/EditorServices.h"
#include "ui/panels/framework/PanelRegistry.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QPointer>
#include <QWidget>
#include <gtest/gtest.h>

#include <memory>

using namespace cv;
using namespace cv::ui::panels;

namespace {

// The panels library's registration, as the panel list of the program is to read.
struct Registered {
    const char *id;
    const char *title;
    const char *shortcut;
    int dockArea;
};

// The order counts, as row i is compared with the panel at index i. An empty shortcut means that
// the action has none, and the others are written in Qt's portable form, which is what the test
// converts to.
const Registered library[] = {
    {"files", "Files", "Alt+9", Qt::LeftDockWidgetArea},
    {"mediaBrowser", "Media Browser", "", Qt::LeftDockWidgetArea},
    {"markers", "Markers", "Alt+8", Qt::LeftDockWidgetArea},
    {"properties", "Properties", "", Qt::LeftDockWidgetArea},
    {"history", "History", "", Qt::LeftDockWidgetArea},
    {"effectsRack", "Effects Rack", "Alt+0", Qt::LeftDockWidgetArea},
    {"essentialBasics", "Essential Basics", "", Qt::RightDockWidgetArea},
    {"favorites", "Favorites", "", Qt::LeftDockWidgetArea},
    {"diagnostics", "Diagnostics", "", Qt::RightDockWidgetArea},
    {"batchProcess", "Batch Process", "", Qt::RightDockWidgetArea},
    {"levels", "Levels", "Alt+7", Qt::BottomDockWidgetArea},
    {"loudness", "Loudness", "", Qt::RightDockWidgetArea},
    {"frequencyAnalysis", "Frequency Analysis", "Alt+Z", Qt::RightDockWidgetArea},
    {"phaseMeter", "Phase Meter", "", Qt::RightDockWidgetArea},
};

} // namespace

TEST(PanelRegistry, CreatePanelsListsEveryPanelWithItsIdentityShowCommandAndMenuEntry)
{
    QObject parent;
    const QList<ui::IPanel *> panels = createPanels(&parent, test::testGroups());

    // Fatal on a mismatch because the loop uses the panel's index to read the table; with more
    // panels than rows it would read past the end.
    ASSERT_EQ(panels.size(), qsizetype(std::size(library)));
    EXPECT_NE(core::EffectCatalog::instance().find(QStringLiteral("amplify")), nullptr);
    for (qsizetype i = 0; i < panels.size(); ++i) {
        const Registered &row = library[i];
        ui::IPanel *panel = panels.at(i);
        SCOPED_TRACE(row.id);
        EXPECT_EQ(panel->id(), QLatin1String(row.id));
        EXPECT_EQ(panel->title(), QLatin1String(row.title));
        EXPECT_EQ(panel->dockArea(), row.dockArea);
        EXPECT_EQ(panel->object()->parent(), &parent);
        EXPECT_EQ(panel->object()->objectName(), QStringLiteral("panel.") + QLatin1String(row.id));

        // The list holds interface pointers. The show action and the flyout menu are reached
        // through the base class, so a panel that does not derive from it ends the test here.
        const auto *base = dynamic_cast<PanelBase *>(panel);
        ASSERT_NE(base, nullptr);
        QAction *show = base->showAction();
        EXPECT_EQ(show->objectName(), QStringLiteral("panels.show.") + QLatin1String(row.id));
        EXPECT_EQ(show->text(), QLatin1String(row.title));
        EXPECT_EQ(show->shortcut().toString(QKeySequence::PortableText), QLatin1String(row.shortcut));
        // Finding the action by name below the panel's object shows that the panel owns it, and so
        // it goes away with the panel.
        EXPECT_EQ(panel->object()->findChild<QAction *>(show->objectName()), show);
        EXPECT_EQ(base->flyoutMenu()->objectName(), QStringLiteral("flyout.") + QLatin1String(row.id));
        EXPECT_EQ(panel->widget()->objectName(), QStringLiteral("panelWidget.") + QLatin1String(row.id));

        const QList<ui::PanelMenuEntry> entries = panel->menuEntries();
        ASSERT_EQ(entries.size(), 1);
        EXPECT_EQ(entries.first().menu, QStringLiteral("Window"));
        EXPECT_TRUE(entries.first().submenu.isEmpty());
        EXPECT_EQ(entries.first().action, show);
    }

    // A second call makes fourteen new panels; the catalog was filled once.
    const qsizetype effects = core::EffectCatalog::instance().all().size();
    const QList<ui::IPanel *> again = createPanels(&parent, test::testGroups());
    EXPECT_EQ(again.size(), panels.size());
    EXPECT_NE(again.first(), panels.first());
    EXPECT_EQ(core::EffectCatalog::instance().all().size(), effects);
}

TEST(PanelRegistry, GroupsAreMadeInTheirOrderAndAMissingFamilyAddsNothing)
{
    QObject parent;
    PanelGroups groups;
    // Set in the reverse of the expected order: the files panels still come first, so the order is
    // that of the groups and not of the assignments. The groups left empty add no ids.
    groups.analysis = test::testGroup("analysis");
    groups.files = test::testGroup("files");
    QStringList ids;
    for (ui::IPanel *panel : createPanels(&parent, groups))
        ids.append(panel->id());
    EXPECT_EQ(ids, (QStringList{"files", "mediaBrowser", "markers", "properties", "history", "levels", "loudness",
                                "frequencyAnalysis", "phaseMeter"}));
    EXPECT_TRUE(createPanels(&parent, {}).isEmpty());
    EXPECT_EQ(findPanelRegistration(QStringLiteral("editor")), nullptr);
}

TEST(PanelRegistry, FloatingWindowsAreClosedOnceWhetherOrNotTheyStillExist)
{
    // A guarded pointer turns null when its widget is deleted, which is how the test tells that
    // closing also destroys the window.
    QPointer<QWidget> editor = new QWidget();
    QPointer<QWidget> statistics = new QWidget();
    auto *gone = new QWidget();
    registerFloatingWindow(editor);
    registerFloatingWindow(gone);
    registerFloatingWindow(statistics);
    // The same window a second time, and one below that is deleted while still registered. Closing
    // must neither delete the first twice nor touch the other.
    registerFloatingWindow(editor);
    delete gone;

    closeFloatingWindows();
    EXPECT_TRUE(editor.isNull());
    EXPECT_TRUE(statistics.isNull());
    closeFloatingWindows(); // the shell's destructor runs it again: nothing left to delete
}

TEST(EditorServicesTime, TheBusFormatWinsWhileItIsAnIndexElseThePreferences)
{
    services::Session session;
    ui::UiState state;
    // No value put on the bus below is 3, so a result of 3 can only have come from the
    // preferences.
    session.preferences()->setTimeFormat(3);
    EditorServices services;
    services.session = &session;
    services.uiState = &state;

    struct Case {
        const char *name;
        QVariant bus;
        int expected;
    };
    // Indexes 0 to 6 are taken from the bus, while 7 and -1 fall back to the preferences. The
    // value is converted to a number before its range is tested: the text "5" counts as 5, and
    // "fast" converts to 0, which is an index and so wins over the 3.
    const Case cases[] = {
        {"unset", QVariant(), 3},
        {"an index", QVariant(6), 6},
        {"the first index", QVariant(0), 0},
        {"past the last", QVariant(7), 3},
        {"below the first", QVariant(-1), 3},
        {"a number as text", QVariant(QStringLiteral("5")), 5},
        {"text that is no number", QVariant(QStringLiteral("fast")), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The state is shared by the cases, each replacing the value before it. Setting an invalid
        // variant removes a dynamic property in Qt, which gives the unset case.
        state.setProperty(ui::bus::timeFormat.name, c.bus);
        EXPECT_EQ(services.timeFormat(), c.expected);
    }

    EditorServices bare;
    EXPECT_EQ(bare.timeFormat(), 0);
    bare.uiState = &state;
    // Out of range and without a session to ask for preferences, so the format falls back to 0.
    state.setProperty(ui::bus::timeFormat.name, 9);
    EXPECT_EQ(bare.timeFormat(), 0);
}
