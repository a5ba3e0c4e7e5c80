/*
 * Opens dialogs by a text id and runs those the shell builds itself. open tries the two prefixed
 * forms first, then the table of callbacks, which registerShellDialogs fills from the command rows
 * and from the functions here. The edit functions share one pattern: load the present values, run
 * the dialog, and write back only if it was accepted. The dialogs run modally while other events
 * are still handled, so an item looked up before one is checked again after it.
 */
#include "ui/shell/DialogRegistry.h"

#include "model/Session.h"
#include "services/Preferences.h"
#include "services/SessionItem.h"
#include "services/live/EngineHost.h"
#include "ui/dialogs/AboutDialog.h"
#include "ui/dialogs/ExportSettingsDialog.h"
#include "ui/dialogs/MetronomeDialog.h"
#include "ui/dialogs/PreferencesDialog.h"
#include "ui/dialogs/SessionPropertiesDialog.h"
#include "ui/kit/PropertyBus.h"
#include "ui/kit/UiState.h"
#include "ui/panels/effects/EffectLauncher.h"
#include "ui/panels/framework/ExportSpecJson.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/ShortcutEditorDialog.h"

namespace cv::ui {

namespace {

const QString preferencesPrefix = QStringLiteral("preferences/");
const QString effectPrefix = QStringLiteral("effect:");

} // namespace

DialogRegistry::DialogRegistry(MainWindow &window)
    : QObject(&window), m_window(window)
{
}

// Empty ids are dropped here, so registerShellDialogs can pass every command row through without
// asking whether it names a dialog.
void DialogRegistry::registerDialog(const QString &id, std::function<void()> callback)
{
    if (!id.isEmpty() && callback)
        m_dialogs.insert(id, std::move(callback));
}

// Call it after the command rows are built: it copies what the table holds now, and rows added
// later are not picked up. The registrations after the loop would replace a row that used the same
// id.
void DialogRegistry::registerShellDialogs()
{
    for (const CommandTable::Row &row : m_window.commands().rows())
        registerDialog(row.command.dialog, row.command.handler);
    registerDialog(QStringLiteral("exportSettings"), [this] { editExportSettings(); });
    registerDialog(QStringLiteral("insertFiles"), [this] { m_window.insertFiles({}); });
    registerDialog(QStringLiteral("sessionProperties"), [this] { editSessionProperties(); });
    registerDialog(QStringLiteral("metronome"), [this] { editMetronome(); });
}

void DialogRegistry::open(const QString &id)
{
    if (m_window.isClosing())
        return;
    // Plain "preferences" lacks the slash and goes on to the table below. "preferences/audio"
    // leaves "audio" as the page, and "preferences/" leaves an empty page id, which
    // showPreferences takes as no particular page.
    if (id.startsWith(preferencesPrefix)) {
        showPreferences(id.mid(preferencesPrefix.size()));
        return;
    }
    // The size test lets a bare "effect:" fall through to the table, so openEffect is not called
    // with an empty id.
    if (id.startsWith(effectPrefix) && id.size() > effectPrefix.size()) {
        if (!panels::openEffect(m_window.editorServices(), id.mid(effectPrefix.size())))
            m_window.showToast(MainWindow::tr("This effect has nothing to act on right now."));
        return;
    }
    if (const auto found = m_dialogs.constFind(id); found != m_dialogs.cend()) {
        (*found)();
        return;
    }
    qWarning("MainWindow::openDialog: no dialog is registered for \"%s\"", id.toUtf8().constData());
}

// The page is picked and the signals are connected before the dialog runs, because execDialog does
// not return until it is closed. Previews and applied changes reach the window while the dialog is
// still open.
void DialogRegistry::showPreferences(const QString &pageId)
{
    // There may be no engine host; the dialog then gets a null device pointer.
    services::EngineHost *host = m_window.engineHost();
    PreferencesDialog dialog(m_window.session(), host ? host->devices() : nullptr, &m_window);
    if (!pageId.isEmpty())
        dialog.showPage(pageId);
    connect(&dialog, &PreferencesDialog::themePreview, &m_window, &MainWindow::previewTheme);
    connect(&dialog, &PreferencesDialog::applied, &m_window, &MainWindow::onPreferencesApplied);
    m_window.execDialog(&dialog);
}

void DialogRegistry::showShortcutEditor()
{
    // Brings the registry up to date first, so that commands which appeared since the last sync
    // can be given a key in the editor.
    m_window.syncDynamicCommands();
    ShortcutEditorDialog dialog(m_window.shortcutRegistry(), &m_window);
    m_window.execDialog(&dialog);
}

void DialogRegistry::showAbout()
{
    AboutDialog dialog(&m_window);
    m_window.execDialog(&dialog);
}

// The settings are kept as JSON text in a property of the UI state object, where the batch
// export's spec lives; a cancelled dialog leaves it untouched.
void DialogRegistry::editExportSettings()
{
    QObject *bus = m_window.uiState();
    ExportDialogOptions options;
    options.kind = ExportDialogKind::ExportSettings;
    options.title = MainWindow::tr("Export Settings");
    // No source rate or channel count: each file of a batch keeps its own.
    options.spec = panels::exportSpecFromJson(bus::batchExportSpec.value(bus, QString()));
    ExportSettingsDialog dialog(options, m_window.promptHost());
    if (m_window.execDialog(&dialog) == QDialog::Accepted)
        bus::batchExportSpec.set(bus, panels::exportSpecToJson(dialog.spec()));
}

// Applies the accepted values as one gesture on the active session. Without an active session it
// does nothing.
void DialogRegistry::editSessionProperties()
{
    // A QPointer turns null when the item is destroyed, which can happen while the dialog runs;
    // the second test of item below depends on that.
    QPointer<services::SessionItem> item = m_window.session()->activeSessionItem();
    if (!item)
        return;
    SessionPropertiesDialog dialog(item->session()->data()->settings, &m_window);
    if (m_window.execDialog(&dialog) != QDialog::Accepted || !item)
        return;
    const model::SessionSettings chosen = dialog.settings();
    model::Session *session = item->session();
    // One undo step, or none at all: a refused change takes back those made before it, so
    // the session is never left half changed.
    const QString title = MainWindow::tr("Session Properties");
    session->beginGesture(title);
    // The chain stops at the first setter that refuses, so the later ones are not tried and
    // lastError still speaks of that refusal.
    bool ok = session->setName(chosen.name) && session->setNotes(chosen.notes)
              && session->setSettings(chosen.sampleRate, chosen.bitDepth, chosen.masterChannels);
    // Just the first tempo event is written back, and the tempo is left alone if an earlier change
    // was refused or the list is empty.
    if (ok && !chosen.tempo.isEmpty()) {
        const model::TempoEvent &first = chosen.tempo.first();
        ok = session->setTempo(first.bpm, first.beatsPerBar, first.beatUnit);
    }
    if (!ok) {
        // Copied before the gesture is cancelled, so that the message does not depend on what
        // cancelling does to the last error.
        const QString reason = session->lastError();
        session->cancelGesture();
        m_window.showError(QStringLiteral("operationFailed"), title, reason, QString());
        return;
    }
    session->endGesture();
}

// Same shape as editSessionProperties, but a single call makes the change, so no gesture is needed
// to undo a part of it.
void DialogRegistry::editMetronome()
{
    QPointer<services::SessionItem> item = m_window.session()->activeSessionItem();
    if (!item)
        return;
    MetronomeDialog dialog(item->session()->data()->settings.metronome, &m_window);
    if (m_window.execDialog(&dialog) != QDialog::Accepted || !item)
        return;
    if (!item->session()->setMetronome(dialog.settings()))
        m_window.showError(QStringLiteral("operationFailed"), MainWindow::tr("Metronome Settings"), item->session()->lastError(),
                           QString());
}

} // namespace cv::ui
