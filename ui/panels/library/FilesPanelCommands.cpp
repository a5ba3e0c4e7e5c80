// The Files panel's commands: open, import, new, close with the save question, save,
// insert into a multitrack session, reveal, properties and the context menu.
#include "ui/panels/library/FilesPanel.h"

#include "model/Session.h"
#include "model/SessionData.h"
#include "model/SessionSelection.h"
#include "model/Track.h"
#include "services/MultitrackService.h"
#include "services/Preferences.h"
#include "services/SessionItem.h"
#include "services/WaveItem.h"
#include "ui/panels/framework/OpenableFiles.h"
#include "ui/panels/framework/PanelDialogs.h"
#include "ui/panels/library/FilesPanelTree.h"

#include <QFileInfo>
#include <QMenu>
#include <QToolButton>
#include <QTreeWidgetItemIterator>

namespace cv::ui::panels {

namespace {

// Written by rememberFolder and read by lastFolder, so the file dialogs start where files were
// last chosen.
const QString lastFolderKey = QStringLiteral("panels/files/lastFolder");

// Where Insert into Multitrack puts audio in a session: the active track when it is an audio
// track, else the first audio track, at the end of the last clip on it.
struct InsertPlace {
    core::Id track = 0;
    core::Frames position = 0;
};

// A track of 0 in the result means there is nowhere to insert: no item, no model, or a session
// without an audio track. Callers test for it before they use the position.
InsertPlace insertPlace(services::SessionItem *item)
{
    InsertPlace place;
    model::Session *model = item ? item->session() : nullptr;
    if (!model)
        return place;
    const std::shared_ptr<const model::SessionData> data = model->data();
    const core::Id active = item->selection() ? item->selection()->activeTrack() : 0;
    // An active track that is not found or is not an audio track falls through to the search,
    // which takes the first audio track in the order of the session's list.
    if (const model::Track *track = data->track(active); track && track->kind == model::TrackKind::Audio) {
        place.track = active;
    } else {
        for (const std::shared_ptr<model::Track> &candidate : data->tracks) {
            if (candidate->kind == model::TrackKind::Audio) {
                place.track = candidate->id;
                break;
            }
        }
    }
    if (place.track == 0)
        return place;
    // The furthest clip end wins whatever order the clips come in: clips at 1000 with length 500
    // and at 200 with length 600 end at 1500 and 800, so the position is 1500. A track without
    // clips keeps 0.
    for (const model::Clip *clip : data->clipsOnTrack(place.track))
        place.position = std::max(place.position, clip->start + clip->length);
    return place;
}

} // namespace

// The active item's own folder goes before the stored one. An item that has no file path yet falls
// back to the preference, and without preferences the result is an empty string.
QString FilesPanel::lastFolder() const
{
    if (m_activeItem && !m_activeItem->filePath().isEmpty())
        return m_activeItem->folder();
    services::Preferences *prefs = preferences();
    return prefs ? prefs->value(lastFolderKey).toString() : QString();
}

// Takes the path of a file and stores the absolute path of the folder that holds it, as lastFolder
// hands the value to the dialogs as a folder.
void FilesPanel::rememberFolder(const QString &path)
{
    if (services::Preferences *prefs = preferences(); prefs && !path.isEmpty())
        prefs->setValue(lastFolderKey, QFileInfo(path).absolutePath());
}

void FilesPanel::openFiles()
{
    services::Session *session = m_services.session;
    if (!session)
        return;
    const QStringList paths = chooseOpenFiles(dialogParent(), tr("Open"), lastFolder(), audioFileFilter());
    if (paths.isEmpty())
        return;
    rememberFolder(paths.first());
    reportResult(session->openFiles(paths));
}

void FilesPanel::importFiles()
{
    services::Session *session = m_services.session;
    if (!session)
        return;
    // Guarded, because the session item can be closed while the file dialog is open; it is tested
    // again before its model is touched.
    QPointer<services::SessionItem> item = session->activeSessionItem();
    if (!item) {
        openFiles();
        return;
    }
    const QStringList paths = chooseOpenFiles(dialogParent(), tr("Import Files"), lastFolder(), audioFileFilter());
    if (paths.isEmpty())
        return;
    rememberFolder(paths.first());

    // Gathers the files that cannot be read and a refusal by the model, so that the user gets one
    // message at the end instead of one per file.
    QStringList errors;
    QList<model::MediaRef> media;
    for (const QString &path : paths) {
        model::MediaRef entry;
        QString error;
        // Reading comes before the gesture opens. A file that cannot be read is left out and the
        // others are still imported: of three files with one unreadable, two go on to addMedia and
        // one line goes into the message.
        if (services::readMediaRef(path, &entry, &error))
            media.append(entry);
        else
            errors.append(tr("\"%1\" cannot be used: %2").arg(QFileInfo(path).fileName(), error));
    }
    if (!media.isEmpty() && item && item->session()) {
        model::Session *model = item->session();
        // One undo step for the whole import, also when a refusal stops it halfway.
        model->beginGesture(tr("Import Files"));
        for (const model::MediaRef &entry : std::as_const(media)) {
            // An id of 0 is the model's refusal. The media added before it stay in the session,
            // and those after it are not tried.
            if (model->addMedia(entry) == 0) {
                errors.append(model->lastError());
                break;
            }
        }
        // The break above leaves only the loop, so the gesture is ended on the refusal path too.
        // It must be, or later edits would fall into an open gesture.
        model->endGesture();
        if (item)
            session->refreshMediaStatus(item);
    }
    if (!errors.isEmpty())
        showMessage(errors.join(QLatin1Char('\n')));
}

void FilesPanel::showNewMenu()
{
    QMenu menu(m_newButton);
    menu.setObjectName(QStringLiteral("filesNewMenu"));
    QAction *audio = menu.addAction(tr("Audio File..."));
    audio->setObjectName(QStringLiteral("filesNewAudio"));
    connect(audio, &QAction::triggered, this, [this] { openDialog(QStringLiteral("newAudioFile")); });
    QAction *multitrack = menu.addAction(tr("Multitrack Session..."));
    multitrack->setObjectName(QStringLiteral("filesNewSession"));
    connect(multitrack, &QAction::triggered, this, [this] { openDialog(QStringLiteral("newSession")); });
    // The point is the button's lower left corner: for a button 24 pixels high it is (0, 24) in
    // the button's own coordinates, so the menu drops down below it.
    execMenu(&menu, m_newButton->mapToGlobal(QPoint(0, m_newButton->height())));
}

void FilesPanel::closeSelected()
{
    services::Session *session = m_services.session;
    if (!session)
        return;
    // Guarded copies, because closing an item can delete it and change the selection while the
    // loop runs. An item that is gone by its turn reads as null and is skipped.
    QList<QPointer<services::OpenItem>> items;
    for (services::OpenItem *item : selectedItems())
        items.append(item);
    // One question for a changed item whatever closes it: the shell's. Without a shell to
    // ask, a changed item stays open rather than losing its changes unasked.
    services::CloseQuestion ask = m_services.askUnsavedChanges;
    if (!ask)
        ask = [](services::OpenItem *, bool) { return services::CloseAnswer::Cancel; };
    for (const QPointer<services::OpenItem> &item : std::as_const(items)) {
        if (!item)
            continue;
        // The first close that does not succeed ends the run. With three items selected and the
        // question cancelled at the second, the first is closed and the other two stay open.
        const services::OpResult result = session->close(item, ask);
        if (!result.ok) {
            // A cancelled question has no text, so it ends the closing silently.
            reportResult(result);
            return;
        }
    }
}

// Tells whether a plain save has no usable destination: the item has no path, a wave's save spec
// names no format, or a session carries a damaged source path. saveItem then opens the Save As
// dialog instead of writing.
bool FilesPanel::mustSaveAs(const services::OpenItem *item) const
{
    if (item->filePath().isEmpty())
        return true;
    if (auto *wave = qobject_cast<const services::WaveItem *>(item))
        return wave->saveSpec().format.isEmpty();
    if (auto *session = qobject_cast<const services::SessionItem *>(item))
        return !session->damagedSourcePath().isEmpty();
    return false;
}

void FilesPanel::saveSelected()
{
    if (!m_services.session)
        return;
    // Guarded for the same reason as in closeSelected: saving one item may open a dialog, and a
    // later item can be gone when its turn comes.
    QList<QPointer<services::OpenItem>> items;
    for (services::OpenItem *item : selectedItems())
        items.append(item);
    for (const QPointer<services::OpenItem> &item : std::as_const(items))
        if (item)
            saveItem(item);
}

void FilesPanel::saveItem(services::OpenItem *item)
{
    services::Session *session = m_services.session;
    if (!session || !item)
        return;
    if (mustSaveAs(item)) {
        // The dialog is opened by name and is handed no item, so the item to save has to be the
        // active one first.
        session->setActiveItem(item);
        openDialog(QStringLiteral("saveAs"));
        return;
    }
    if (auto *wave = qobject_cast<services::WaveItem *>(item)) {
        // Saving a wave returns an operation whose result arrives later, so it is watched. Saving
        // a session returns its result at once and is reported directly.
        watchOperation(session->save(wave), [this](const services::OpResult &result) { reportResult(result); });
    } else if (auto *multitrack = qobject_cast<services::SessionItem *>(item)) {
        reportResult(session->saveSession(multitrack));
    }
}

// The active session comes first, then the one last inserted into, then the first open one. Null
// when no session is open, which also disables the menu entry.
services::SessionItem *FilesPanel::insertTarget() const
{
    services::Session *session = m_services.session;
    if (!session)
        return nullptr;
    if (services::SessionItem *active = session->activeSessionItem())
        return active;
    const QList<services::SessionItem *> sessions = session->sessionItems();
    // The remembered session counts only while it is still in the list of open ones, so an insert
    // cannot go to a session that has left it.
    if (m_insertTarget && sessions.contains(m_insertTarget.data()))
        return m_insertTarget.data();
    return sessions.isEmpty() ? nullptr : sessions.first();
}

// Sorts the selected rows into files, which are inserted together in one call, and open waves,
// which are queued and inserted one after another by insertNextDocument.
void FilesPanel::insertSelected()
{
    services::Session *session = m_services.session;
    services::SessionItem *target = insertTarget();
    if (!session || !target)
        return;
    QStringList files;
    QList<QPointer<services::WaveItem>> documents;
    for (QTreeWidgetItemIterator it(tree()); *it; ++it) {
        QTreeWidgetItem *row = *it;
        if (!row->isSelected())
            continue;
        if (row->data(0, KindRole).toString() == QLatin1String("media")) {
            const QString path = row->data(0, PathRole).toString();
            if (!path.isEmpty())
                files.append(path);
        } else if (auto *wave = qobject_cast<services::WaveItem *>(itemForRow(row))) {
            documents.append(wave);
        }
    }
    if (files.isEmpty() && documents.isEmpty())
        return;
    // Set before anything is inserted: insertNextDocument asks insertTarget again for each
    // document, and with no session active this keeps them all going to the same one.
    m_insertTarget = target;
    if (!files.isEmpty()) {
        const InsertPlace place = insertPlace(target);
        if (place.track == 0) {
            showMessage(tr("The session has no audio track."));
            return;
        }
        // A failure here is reported but does not hold back the open waves, which are queued next.
        reportResult(session->multitrackService()->insertFiles(target, place.track, files, place.position, nullptr));
    }
    m_insertQueue = documents;
    insertNextDocument();
}

// Starts at most one insert and returns; the callback of that insert calls this again for the next
// document. The loop goes round only for entries it has to skip, such as a document closed while
// it waited.
void FilesPanel::insertNextDocument()
{
    services::Session *session = m_services.session;
    while (!m_insertQueue.isEmpty()) {
        const QPointer<services::WaveItem> document = m_insertQueue.takeFirst();
        services::SessionItem *target = insertTarget();
        if (!document || !target || !session)
            continue;
        // Each document goes to the end of the track as it is when its turn comes.
        const InsertPlace place = insertPlace(target);
        if (place.track == 0) {
            showMessage(tr("The session has no audio track."));
            m_insertQueue.clear();
            return;
        }
        const int operation = session->multitrackService()->insertDocument(target, place.track, document, place.position);
        // The next document follows whether or not this one succeeded, so a failed insert is
        // reported without stopping the queue.
        watchOperation(operation, [this](const services::OpResult &result) {
            reportResult(result);
            insertNextDocument();
        });
        return;
    }
}

// Reveals only the first selected row that has a path, however many are selected.
void FilesPanel::revealSelected()
{
    for (QTreeWidgetItem *row : tree()->selectedItems()) {
        const QString path = row->data(0, PathRole).toString();
        if (!path.isEmpty()) {
            revealPath(path);
            return;
        }
    }
}

void FilesPanel::showProperties()
{
    services::Session *session = m_services.session;
    if (!session)
        return;
    const QList<services::OpenItem *> items = selectedItems();
    // The panel is opened by name, so the first selected item is made active for it. With no open
    // item selected the active one stays as it is.
    if (!items.isEmpty())
        session->setActiveItem(items.first());
    showPanel(QStringLiteral("properties"));
}

void FilesPanel::showContextMenu(const QPoint &pos)
{
    const QList<QTreeWidgetItem *> rows = tree()->selectedItems();
    bool anyPath = false;
    bool canInsert = false;
    bool anyMissing = false;
    for (QTreeWidgetItem *row : rows) {
        const bool hasPath = !row->data(0, PathRole).toString().isEmpty();
        const QString kind = row->data(0, KindRole).toString();
        anyPath = anyPath || hasPath;
        // A medium without a path does not count, since insertSelected would skip it and the
        // command would do nothing.
        canInsert = canInsert || kind == QLatin1String("wave") || (kind == QLatin1String("media") && hasPath);
        anyMissing = anyMissing || row->data(0, MissingRole).toBool();
    }
    // Save and Close act on open items, so they depend on selectedItems and not on the number of
    // selected rows.
    const bool anyItem = !selectedItems().isEmpty();
    const QPointer<services::SessionItem> relink = relinkTarget();
    // The relink commands also appear when no missing row is selected, as long as the session that
    // relinkTarget picks has missing media.
    const bool relinkGroup = anyMissing || (relink && !relink->missingMedia().isEmpty());

    QMenu menu(tree());
    menu.setObjectName(QStringLiteral("filesContextMenu"));
    const auto add = [&menu](const QString &text, const char *name, bool enabled) {
        QAction *action = menu.addAction(text);
        action->setObjectName(QString::fromLatin1(name));
        action->setEnabled(enabled);
        return action;
    };
    if (relinkGroup) {
        // Relink handles a single medium: it is shown for any missing row in the selection but
        // enabled for exactly one row, the same condition relinkSelected checks.
        if (anyMissing)
            connect(add(tr("Relink..."), "filesMenuRelink", rows.size() == 1), &QAction::triggered, this,
                    &FilesPanel::relinkSelected);
        connect(add(tr("Relink Folder..."), "filesMenuRelinkFolder", true), &QAction::triggered, this,
                &FilesPanel::relinkFolder);
        // The guarded pointer is captured by value, so a session that closes while the menu is
        // open is simply not made active.
        connect(add(tr("Relink Media..."), "filesMenuRelinkMedia", true), &QAction::triggered, this, [this, relink] {
            if (relink && m_services.session)
                m_services.session->setActiveItem(relink);
            openDialog(QStringLiteral("relinkMedia"));
        });
        menu.addSeparator();
    }
    connect(add(tr("Save"), "filesMenuSave", anyItem), &QAction::triggered, this, &FilesPanel::saveSelected);
    connect(add(tr("Close"), "filesMenuClose", anyItem), &QAction::triggered, this, &FilesPanel::closeSelected);
    menu.addSeparator();
    connect(add(tr("Insert into Multitrack"), "filesMenuInsert", canInsert && insertTarget()), &QAction::triggered,
            this, &FilesPanel::insertSelected);
    menu.addSeparator();
    connect(add(tr("Show in File Manager"), "filesMenuReveal", anyPath), &QAction::triggered, this,
            &FilesPanel::revealSelected);
    connect(add(tr("Properties"), "filesMenuProperties", !rows.isEmpty()), &QAction::triggered, this,
            &FilesPanel::showProperties);
    // The position is taken as relative to the viewport, not to the whole tree widget, whose
    // header would shift the menu.
    execMenu(&menu, tree()->viewport()->mapToGlobal(pos));
}

} // namespace cv::ui::panels
