/*
 * Fills the window's command table with the rows of the File, View and Help menus, then walks
 * those rows to build the menu bar, so the order of the rows is the order on screen. buildActions
 * has to run before the rest, because findAction, openDialog and refreshActions all work from the
 * table it fills. A row holds a handler, an optional rule for when it is enabled and an optional
 * dialog id. openDialog finds a row by that id and runs its handler, while refreshActions applies
 * the rules to a context taken from the session.
 */
#include "ui/shell/MainWindow.h"

#include "model/SessionSelection.h"
#include "services/SessionItem.h"
#include "services/WaveItem.h"
#include "ui/panels/framework/MenuText.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

namespace cv::ui {

namespace {

bool waveIdle(const CommandContext &c)
{
    return c.wave && c.idle;
}

// Serves the collect and mixdown rows. Their handlers test the active session and its busy state
// again, because a handler can also be reached without this rule.
bool sessionIdle(const CommandContext &c)
{
    return c.multitrack && c.idle;
}

} // namespace

// The file commands as rows: the menus, the dialog ids and the state refresh read them.
void MainWindow::buildActions()
{
    // Adds one row to the table. A row without a rule keeps an empty enabledWhen, and one without
    // a dialog gets an empty dialog id.
    const auto row = [this](const char *id, const QString &text, const QString &menu, const QString &submenu,
                            std::function<void()> handler, std::function<bool(const CommandContext &)> rule = {},
                            const char *dialog = nullptr) {
        Command command;
        command.id = QLatin1String(id);
        command.text = text;
        command.menu = menu;
        command.submenu = submenu;
        command.handler = std::move(handler);
        command.enabledWhen = std::move(rule);
        command.dialog = dialog ? QLatin1String(dialog) : QString();
        m_commands.add(command);
    };
    const QString file = QStringLiteral("File");
    const QString newMenu = tr("&New");
    const QString importMenu = tr("&Import");
    const QString exportMenu = tr("&Export");
    // A submenu is named by the path of its translated titles, here "&Export/&Multitrack Mixdown"
    // when untranslated. Rows that belong together must pass the identical string, so each path is
    // built once and reused.
    const QString mixdownMenu = exportMenu + QLatin1Char('/') + tr("&Multitrack Mixdown");
    row("app.newAudioFile", tr("&Audio File..."), file, newMenu, [this] { newAudioFile(); }, {}, "newAudioFile");
    row("app.newSession", tr("&Multitrack Session..."), file, newMenu, [this] { newSession(); }, {}, "newSession");
    row("app.open", tr("&Open..."), file, {}, [this] { openFiles({}); }, {}, "open");
    row("app.openAppend", tr("Open A&ppend..."), file, {}, [this] { openAppend({}); });
    row("app.importFile", tr("&File..."), file, importMenu, [this] { importFiles({}); });
    row("app.importRaw", tr("&Raw Data..."), file, importMenu, [this] { importRawData({}); }, {}, "importRaw");
    m_commands.add(Command::separator(file));
    row("app.close", tr("&Close"), file, {}, [this] { closeItem(nullptr); }, [](const CommandContext &c) { return c.item; });
    row("app.closeAll", tr("Close A&ll"), file, {}, [this] { closeAllItems(); },
        [](const CommandContext &c) { return !c.session->items().isEmpty(); });
    m_commands.add(Command::separator(file));
    row("app.save", tr("&Save"), file, {}, [this] { save(nullptr); }, [](const CommandContext &c) { return c.idle; });
    row("app.saveAs", tr("Save &As..."), file, {}, [this] { saveAs(nullptr); },
        [](const CommandContext &c) { return c.idle; }, "saveAs");
    // waveIdle comes first, so c.wave is read only when there is one. A selection of length 0
    // leaves the row disabled.
    row("app.saveSelectionAs", tr("Save Selection As..."), file, {}, [this] { saveSelectionAs(); },
        [](const CommandContext &c) { return waveIdle(c) && c.wave->selection()->state().range.length > 0; });
    row("app.saveAll", tr("Sa&ve All"), file, {}, [this] { saveAll(); });
    row("app.saveTemplate", tr("Save Session as &Template..."), file, {}, [this] { saveAsTemplate(); },
        [](const CommandContext &c) { return c.multitrack; }, "saveTemplate");
    row("app.collectSession", tr("Save Session with Copies of &Media..."), file, {}, [this] { collectSession(); },
        sessionIdle, "collectSession");
    // The rule reads c.item after testing idle alone, so it depends on idle being false when no
    // item is active. An item that has no file path yet has nothing to revert to.
    row("app.revert", tr("&Revert to Saved"), file, {}, [this] { revertToSaved(nullptr); },
        [](const CommandContext &c) { return c.idle && !c.item->filePath().isEmpty(); });
    row("app.exportFile", tr("&File..."), file, exportMenu, [this] { exportFile(); }, waveIdle, "exportFile");
    row("app.exportMarkers", tr("Audio Within &Range Markers..."), file, exportMenu, [this] { exportMarkers(); },
        waveIdle, "exportMarkers");
    // Of the three mixdown rows this one alone carries the dialog id, so "exportMixdown" leads to
    // a single command. The other two differ in the extent they pass.
    row("app.exportMixdown.session", tr("&Entire Session..."), file, mixdownMenu, [this] { exportMixdown(0); },
        sessionIdle, "exportMixdown");
    row("app.exportMixdown.timeSelection", tr("&Time Selection..."), file, mixdownMenu, [this] { exportMixdown(1); },
        sessionIdle);
    row("app.exportMixdown.selectedClips", tr("Selected &Clips..."), file, mixdownMenu, [this] { exportMixdown(2); },
        sessionIdle);
    row("app.relinkMedia", tr("Relink Missing Me&dia..."), file, {}, [this] { relinkMedia(nullptr); },
        [](const CommandContext &c) { return c.multitrack && !c.multitrack->missingMedia().isEmpty(); }, "relinkMedia");
    m_commands.add(Command::separator(file));
    row("app.exit", tr("E&xit"), file, {}, [this] { close(); });

    const QString view = QStringLiteral("View");
    row("app.viewWaveform", tr("&Waveform Editor"), view, {}, [this] { switchView(false); });
    row("app.viewMultitrack", tr("&Multitrack Editor"), view, {}, [this] { switchView(true); });
    // Both lookups depend on the two rows above having been added already, as the returned action
    // is used without a null test.
    findAction(QStringLiteral("app.viewWaveform"))->setCheckable(true);
    findAction(QStringLiteral("app.viewMultitrack"))->setCheckable(true);

    row("app.checkUpdates", tr("Check for &Updates..."), QStringLiteral("Help"), {}, [this] { checkForUpdates(); });

    // Menus are keyed by the fixed names in the rows and not by their translated titles, so the
    // grouping and the object names, such as "menu.File", stay the same in every language.
    QHash<QString, QMenu *> menus;
    const QHash<QString, QString> titles{{file, tr("&File")}, {view, tr("&View")}, {QStringLiteral("Help"), tr("&Help")}};
    for (const CommandTable::Row &entry : m_commands.rows()) {
        // The reference points into the hash: a name seen for the first time yields a null entry,
        // which the next lines fill in place. It must not be used after another insertion into the
        // hash.
        QMenu *&menu = menus[entry.command.menu];
        if (!menu) {
            menu = menuBar()->addMenu(titles.value(entry.command.menu));
            menu->setObjectName(QStringLiteral("menu.") + entry.command.menu);
        }
        QMenu *target = submenuForPath(menu, entry.command.submenu);
        // A separator row has no action, which is how it is told from a command here.
        if (entry.action)
            target->addAction(entry.action);
        else
            addSeparatorIfNeeded(target);
    }
}

QAction *MainWindow::findAction(const QString &commandId) const
{
    return m_commands.action(commandId);
}

void MainWindow::openDialog(const QString &id)
{
    if (m_closing)
        return;
    // Inserting files has no row with a dialog id in this table, so the id is answered before the
    // lookup, which would otherwise end in the warning.
    if (id == QLatin1String("insertFiles")) {
        insertFiles({});
        return;
    }
    const Command *command = m_commands.commandForDialog(id);
    if (!command) {
        qWarning("MainWindow::openDialog: no dialog is registered for \"%s\"", id.toUtf8().constData());
        return;
    }
    // The handler runs without consulting enabledWhen, so each handler has to cope with a missing
    // or busy item itself, as exportFile does by returning false.
    command->handler();
}

void MainWindow::refreshActions()
{
    // A refresh can be asked for before buildActions has filled the table or while the window
    // closes; in both cases the session is not looked at.
    if (m_closing || m_commands.isEmpty())
        return;
    m_commands.refresh(CommandContext::of(m_session));
}

void MainWindow::refreshUndoActions()
{
    // The undo and redo commands belong to the editors, which follow their documents.
}

} // namespace cv::ui
