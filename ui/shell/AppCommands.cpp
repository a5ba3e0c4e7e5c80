/*
 * Fills the window's command table with the program's File, Edit, View, Window and Help rows, and
 * holds the rules that decide when they can run. build makes two row builders, one for commands of
 * the main window and one for commands that also act in tool windows, then adds rows and
 * separators menu by menu. Handlers hold a pointer to the window or its workspaces and run later,
 * long after build has returned. The rules read nothing but the CommandContext passed to them, so
 * they answer for the moment of the call. The workspaces and panels must exist before build runs,
 * because it reads both once.
 */
#include "ui/shell/AppCommands.h"

#include "model/SessionSelection.h"
#include "model/WaveDocument.h"
#include "services/SessionItem.h"
#include "services/WaveItem.h"
#include "ui/dialogs/ExportSettingsDialog.h"
#include "ui/kit/SharedNames.h"
#include "ui/kit/Theme.h"
#include "ui/panels/framework/Command.h"
#include "ui/panels/framework/MenuText.h"
#include "ui/panels/framework/PanelDialogs.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/Workspaces.h"

#include <QMessageBox>
#include <QUrl>

#include <algorithm>

namespace cv::ui {

namespace {

using Rule = std::function<bool(const CommandContext &)>;

// A marker with a length above 0 is a range; one of length 0 marks a single point and gives no
// audio to export. The caller must have checked that wave is not null, as the rule of
// app.exportMarkers does through waveIdle.
bool hasRangeMarker(const services::WaveItem *wave)
{
    const model::MarkerList &markers = wave->document()->data()->markers;
    return std::any_of(markers.begin(), markers.end(), [](const model::Marker &m) { return m.length > 0; });
}

// An idle session with at least one clip, the ground of every mixdown.
bool mixableSession(const CommandContext &c)
{
    // The test of the multitrack pointer comes first because the last operand goes through it;
    // outside a session the rule stops there and gives false.
    return c.multitrack && c.idle && !c.multitrack->session()->data()->clips.isEmpty();
}

const Rule anyItem = [](const CommandContext &c) { return c.item != nullptr; };
const Rule idle = [](const CommandContext &c) { return c.idle; };
// Rules built on this one call it first and read c.wave after the &&, so its null test covers what
// follows.
const Rule waveIdle = [](const CommandContext &c) { return c.wave && c.idle; };
const Rule sessionIdle = [](const CommandContext &c) { return c.multitrack && c.idle; };

// Undo and redo act on the item the window follows as active, gone or not.
void undoRedo(MainWindow &window, bool undo)
{
    // This is the same item that CommandStates::refreshUndoRedo names the step from, so the menu
    // text and the step taken agree.
    services::OpenItem *item = window.trackedItem();
    // With no tracked item both casts give null and the call does nothing.
    if (auto *wave = qobject_cast<services::WaveItem *>(item))
        undo ? wave->document()->undo() : wave->document()->redo();
    else if (auto *session = qobject_cast<services::SessionItem *>(item))
        undo ? session->session()->undo() : session->session()->redo();
}

// Where the desktop has no web browser it opens nothing and says so only in a log line: the
// user is told, and given the address to read the manual elsewhere.
void openManual(MainWindow &window)
{
    const QUrl url(QLatin1String(AppCommands::manualUrl()));
    // A true result ends it here; the message below is for the refused case.
    if (window.openUrl(url))
        return;
    const QString address = url.toString();
    const int answer = window.ask({QStringLiteral("manualNotOpened"), MainWindow::tr("Wavelark Help"),
                                   MainWindow::tr("The manual could not be opened in a web browser."),
                                   MainWindow::tr("Its address, to open it elsewhere:\n%1").arg(address),
                                   {MainWindow::tr("Copy Address"), MainWindow::tr("Close")}, 0, -1, QMessageBox::Warning});
    // The answer is the index of the button: 0 is Copy Address, and Close or a dismissed message
    // leaves the clipboard as it was.
    if (answer == 0)
        panels::copyToClipboard(address);
}

} // namespace

// Plain ASCII, since openManual reads it as Latin-1.
const char *AppCommands::manualUrl()
{
    return "https://www.corvane.com/Apps/wavelark/manual";
}

// Runs in one pass, and the order of the calls decides which rows a separator stands between. It
// has to run before DialogRegistry::registerShellDialogs, which takes dialog ids and handlers from
// the rows added here. The ids are also looked up elsewhere by their text, for example "app.undo"
// in CommandStates, so renaming one means changing its users too.
void AppCommands::build(MainWindow &window, CommandTable &table)
{
    MainWindow *w = &window;
    // The program's own commands, which neither edit nor select nor change the view, act from
    // every window, as in every desktop program: an effect's window or Amplitude Statistics
    // in front does not keep the user from quitting or from the manual.
    const auto rows = [&table](bool actsInToolWindows) {
        // The flag is captured by value because this inner function outlives the call of rows that
        // received it. The table is captured by reference and is the caller's own, so the builders
        // must not be kept after build.
        return [&table, actsInToolWindows](const char *id, const QString &text, const char *key, const QString &menu,
                                           const QString &submenu, bool late, std::function<void()> handler,
                                           Rule rule = {}, const char *dialog = nullptr) {
            Command command;
            command.id = QLatin1String(id);
            // A null key gives an empty sequence: the row has no default shortcut.
            command.text = text;
            // Keys are written as users read them, in the native form.
            command.key = key ? QKeySequence(QLatin1String(key), QKeySequence::NativeText) : QKeySequence();
            command.menu = menu;
            command.submenu = submenu;
            command.late = late;
            command.handler = std::move(handler);
            // A row added without a rule passes an empty function on, so code that evaluates rules
            // has to test for one before calling it.
            command.enabledWhen = std::move(rule);
            // The id under which DialogRegistry opens this row's handler. A null becomes an empty
            // id, which registerDialog ignores.
            command.dialog = dialog ? QLatin1String(dialog) : QString();
            command.actsInToolWindows = actsInToolWindows;
            // The action is handed back so that a caller can add an icon or make it checkable in
            // the same statement.
            return table.add(command);
        };
    };
    const auto add = rows(false);
    const auto programWide = rows(true);
    // A separator takes the same late flag as the rows it belongs with: the one before app.exit is
    // late, as app.exit is.
    const auto separator = [&table](const QString &menu, bool late) { table.add(Command::separator(menu, late)); };
    const auto tr = [](const char *text) { return MainWindow::tr(text); };

    // Top menus are named by fixed text that is not translated, while the submenu names below are
    // translated and carry a mnemonic.
    const QString file = QStringLiteral("File");
    const QString newMenu = tr("&New");
    const QString exportMenu = tr("&Export");
    // Built from exportMenu rather than spelled out again, so that both paths begin with the same
    // translated text and mean the same submenu.
    const QString mixdownMenu = exportMenu + QLatin1Char('/') + tr("&Multitrack Mixdown");
    const QString importMenu = tr("&Import");
    add("app.newAudioFile", tr("&Audio File..."), "Ctrl+Shift+N", file, newMenu, false, [w] { w->newAudioFile(); }, {},
        "newAudioFile");
    add("app.newSession", tr("&Multitrack Session..."), "Ctrl+N", file, newMenu, false, [w] { w->newSession(); }, {},
        "newSession");
    add("app.open", tr("&Open..."), "Ctrl+O", file, {}, false, [w] { w->openFiles({}); }, {}, "open");
    add("app.openAppend", tr("Open A&ppend..."), nullptr, file, {}, false, [w] { w->openAppend({}); }, waveIdle);
    separator(file, false);
    // Needs an item but not an idle one, unlike the save rows: this rule does not hold closing
    // back while work runs.
    add("app.close", tr("&Close"), "Ctrl+W", file, {}, false, [w] { w->closeItem(nullptr); }, anyItem);
    add("app.closeAll", tr("Close A&ll"), "Ctrl+Shift+W", file, {}, false, [w] { w->closeAllItems(); },
        [](const CommandContext &c) { return !c.session->items().isEmpty(); });
    separator(file, false);
    // An item without a file path can be saved even when nothing was changed, since it has no file
    // yet. For an item with a path and no changes both tests fail and the row is off. The rule
    // reads c.item straight after c.idle, so it relies on idle being true only when there is an
    // item.
    add("app.save", tr("&Save"), "Ctrl+S", file, {}, false, [w] { w->save(nullptr); },
        [](const CommandContext &c) { return c.idle && (c.item->isModified() || c.item->filePath().isEmpty()); });
    add("app.saveAs", tr("Save &As..."), "Ctrl+Shift+S", file, {}, false, [w] { w->saveAs(nullptr); }, idle, "saveAs");
    // A bare cursor position has a range of length 0, which leaves nothing to save.
    add("app.saveSelectionAs", tr("Save Selection As..."), "Ctrl+Alt+S", file, {}, false, [w] { w->saveSelectionAs(); },
        [](const CommandContext &c) { return waveIdle(c) && c.wave->selection()->state().range.length > 0; });
    // Looks at the open items, not just the active one, and asks only for changes: a new,
    // unchanged item turns Save on but not Save All.
    add("app.saveAll", tr("Sa&ve All"), nullptr, file, {}, false, [w] { w->saveAll(); }, [](const CommandContext &c) {
        const QList<services::OpenItem *> items = c.session->items();
        return std::any_of(items.begin(), items.end(), [](const services::OpenItem *item) { return item->isModified(); });
    });
    add("app.collectSession", tr("Save Session with Copies of &Media..."), nullptr, file, {}, false,
        [w] { w->collectSession(); }, sessionIdle, "collectSession");
    add("app.saveTemplate", tr("Save Session as &Template..."), nullptr, file, {}, false, [w] { w->saveAsTemplate(); },
        sessionIdle, "saveTemplate");
    separator(file, false);
    // An empty document is refused here, so exportFile is not offered without audio.
    add("app.exportFile", tr("&File..."), "Ctrl+Shift+E", file, exportMenu, false, [w] { w->exportFile(); },
        [](const CommandContext &c) { return waveIdle(c) && c.wave->document()->length() > 0; }, "exportFile");
    // Of the three mixdown rows this one alone carries the dialog id, so opening "exportMixdown"
    // by id means the entire session. If another row carried it too, the one registered later
    // would replace this.
    add("app.exportMixdown.session", tr("&Entire Session..."), nullptr, file, mixdownMenu, false,
        [w] { w->exportMixdown(MixdownExtent::EntireSession); }, mixableSession, "exportMixdown");
    // mixableSession comes first because it proves that c.multitrack is not null before the
    // selection is read.
    add("app.exportMixdown.timeSelection", tr("&Time Selection..."), nullptr, file, mixdownMenu, false,
        [w] { w->exportMixdown(MixdownExtent::TimeSelection); },
        [](const CommandContext &c) { return mixableSession(c) && c.multitrack->selection()->timeRange().length > 0; });
    add("app.exportMixdown.selectedClips", tr("Selected &Clips..."), nullptr, file, mixdownMenu, false,
        [w] { w->exportMixdown(MixdownExtent::SelectedClips); },
        [](const CommandContext &c) { return mixableSession(c) && !c.multitrack->selection()->clips().isEmpty(); });
    add("app.exportMarkers", tr("Audio Within &Range Markers..."), nullptr, file, exportMenu, false,
        [w] { w->exportMarkers(); }, [](const CommandContext &c) { return waveIdle(c) && hasRangeMarker(c.wave); },
        "exportMarkers");
    add("app.importFile", tr("&File..."), "Ctrl+I", file, importMenu, false, [w] { w->importFiles({}); });
    add("app.importRaw", tr("&Raw Data..."), nullptr, file, importMenu, false, [w] { w->importRawData({}); }, {},
        "importRaw");
    separator(file, false);
    // Rests on the list of missing media alone and does not ask for an idle session.
    add("app.relinkMedia", tr("Relink Missing Me&dia..."), nullptr, file, {}, false, [w] { w->relinkMedia(nullptr); },
        [](const CommandContext &c) { return c.multitrack && !c.multitrack->missingMedia().isEmpty(); },
        "relinkMedia");
    // Needs a path as well as changes: without a file there is no saved state to go back to, so a
    // new item can be saved but not reverted.
    add("app.revert", tr("&Revert to Saved"), nullptr, file, {}, false, [w] { w->revertToSaved(nullptr); },
        [](const CommandContext &c) { return c.idle && !c.item->filePath().isEmpty() && c.item->isModified(); });
    separator(file, true);
    programWide("app.exit", tr("E&xit"), "Ctrl+Q", file, {}, true, [w] { w->close(); });

    const QString &edit = editMenu;
    // No rule is given here; CommandStates::refreshUndoRedo finds this action and app.redo by id
    // and sets their text and whether they are enabled.
    add("app.undo", tr("&Undo"), "Ctrl+Z", edit, {}, false, [w] { undoRedo(*w, true); })->setIcon(
        Theme::icon(QStringLiteral("undo")));
    add("app.redo", tr("&Redo"), "Ctrl+Shift+Z", edit, {}, false, [w] { undoRedo(*w, false); })->setIcon(
        Theme::icon(QStringLiteral("redo")));
    separator(edit, false);
    separator(edit, true);
    programWide("app.shortcuts", tr("&Keyboard Shortcuts..."), nullptr, edit, {}, true, [w] { w->showShortcutEditor(); }, {},
        "shortcuts");
    programWide("app.preferences", tr("Pre&ferences..."), nullptr, edit, {}, true, [w] { w->showPreferences(QString()); }, {},
        "preferences");

    const QString &view = viewMenu;
    // These two keys are bare digits without a modifier, unlike the other default keys here apart
    // from F1.
    add("app.viewWaveform", tr("&Waveform Editor"), "9", view, {}, false, [w] { w->setView(UiState::Waveform); })->setCheckable(true);
    add("app.viewMultitrack", tr("&Multitrack Editor"), "0", view, {}, false, [w] { w->setView(UiState::Multitrack); })->setCheckable(true);
    separator(view, false);

    const QString windowMenu = QStringLiteral("Window");
    const QString workspace = tr("Work&space");
    // Read once and captured by the three handlers below, so the object must live as long as the
    // rows do.
    Workspaces *workspaces = window.workspaces();
    add("app.saveWorkspace", tr("&New Workspace..."), nullptr, windowMenu, workspace, false,
        [workspaces] { workspaces->newWorkspace(); });
    add("app.resetWorkspace", tr("&Reset"), nullptr, windowMenu, workspace, false,
        [workspaces] { workspaces->resetWorkspace(); });
    add("app.deleteWorkspace", tr("&Delete Workspace..."), nullptr, windowMenu, workspace, false, [w, workspaces] {
        // Asked for when the command runs, not when the row is built, so workspaces saved since
        // then are offered. With none saved there is nothing to choose and no question appears.
        const QStringList saved = workspaces->userWorkspaces();
        if (saved.isEmpty())
            return;
        const QString name = w->askText({QStringLiteral("deleteWorkspace"), MainWindow::tr("Delete Workspace"),
                                         MainWindow::tr("Workspace:"), QString(), saved});
        // An empty answer means that no workspace was chosen.
        if (!name.isEmpty())
            workspaces->deleteWorkspace(name);
    });
    // Gives one row to each docked panel known at this point. Panels without a dock, those of the
    // wl_ui_panels module and the mixer are passed over, and a panel added after build gets no row
    // from this loop.
    for (const MainWindow::PanelEntry &entry : window.panels()) {
        if (!entry.dock || entry.module == QLatin1String("wl_ui_panels") || entry.panel->id() == QLatin1String("mixer"))
            continue;
        const QString panelId = entry.panel->id();
        // Kept in a variable because add takes a bare pointer, which has to stay valid through the
        // call. The bytes are written as UTF-8 and read back as Latin-1, which agree for ASCII, so
        // panel ids must be ASCII. A panel "history" gets the command id "app.panel.history".
        const QByteArray id = (QStringLiteral("app.panel.") + panelId).toUtf8();
        // escapeMnemonic keeps an ampersand in the title from being taken as a mnemonic mark. The
        // panel id is captured by value because the loop's entry is gone when the handler runs.
        add(id.constData(), escapeMnemonic(entry.panel->title()), nullptr, windowMenu, {}, false, [w, panelId] {
            // Hides the panel only when both tests hold, and otherwise shows it. For a panel that
            // is shown but not visible, !(true && false) is true, so the command brings it up
            // instead of hiding it.
            w->setPanelVisible(panelId, !(w->isPanelShown(panelId) && w->isPanelVisible(panelId)));
        })->setCheckable(true);
    }

    const QString help = QStringLiteral("Help");
    programWide("app.help", tr("Wavelark &Help"), "F1", help, {}, false,
        [w] { openManual(*w); });
    separator(help, false);
    programWide("app.checkUpdates", tr("Check for &Updates..."), nullptr, help, {}, false, [w] { w->checkForUpdatesNow(); });
    separator(help, false);
    programWide("app.about", tr("&About Wavelark"), nullptr, help, {}, false, [w] { w->showAbout(); }, {}, "about");
}

} // namespace cv::ui
