// Pointing a session's missing media at files again: one medium to a chosen file, or every
// missing medium of a session to the files of the same name in a folder.
#include "ui/panels/library/FilesPanel.h"

#include "model/Session.h"
#include "model/SessionData.h"
#include "services/SessionItem.h"
#include "ui/panels/framework/OpenableFiles.h"
#include "ui/panels/framework/PanelDialogs.h"
#include "ui/panels/framework/PanelWidgets.h"
#include "ui/panels/library/FilesPanelTree.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace cv::ui::panels {

namespace {

// Nothing is said of missing files when none are left: 3 and 2 give "3 file(s) relinked, 2 still
// missing.", while 3 and 0 give only the first part.
QString relinkedText(int relinked, qsizetype still)
{
    return still > 0 ? FilesPanel::tr("%1 file(s) relinked, %2 still missing.").arg(relinked).arg(still)
                     : FilesPanel::tr("%1 file(s) relinked.").arg(relinked);
}

} // namespace

// A session among the selected items goes before the active one. Null when neither exists.
services::SessionItem *FilesPanel::relinkTarget() const
{
    services::Session *session = m_services.session;
    if (!session)
        return nullptr;
    for (services::OpenItem *item : selectedItems())
        if (auto *sessionItem = qobject_cast<services::SessionItem *>(item))
            return sessionItem;
    return session->activeSessionItem();
}

void FilesPanel::relinkSelected()
{
    services::Session *session = m_services.session;
    services::SessionItem *item = sessionItem();
    const QList<QTreeWidgetItem *> rows = tree()->selectedItems();
    // Works on exactly one row that is marked missing; the menu enables the command for a single
    // row, and this check holds for other callers too.
    if (!session || !item || !item->session() || rows.size() != 1 || !rows.first()->data(0, MissingRole).toBool())
        return;
    const core::Id mediaId = rows.first()->data(0, MediaIdRole).toULongLong();
    // Holding the snapshot keeps the media pointer valid while the file dialog is open, even if
    // the session moves on to new data meanwhile.
    const std::shared_ptr<const model::SessionData> data = item->session()->data();
    const model::MediaRef *media = data->mediaRef(mediaId);
    if (!media)
        return;
    // The dialog starts from the path where the medium used to be.
    const QString chosen = chooseOpenFile(dialogParent(), tr("Relink \"%1\"").arg(QFileInfo(media->path).fileName()),
                                          media->path, audioFileFilter());
    if (chosen.isEmpty())
        return;
    const services::OpResult result = session->relinkMedia(item, mediaId, chosen);
    if (!result.ok)
        reportResult(result);
    else
        showMessage(result.message);
}

void FilesPanel::relinkFolder()
{
    services::Session *session = m_services.session;
    // Guarded, as the session can close while the dialog is open. Each later use tests it again.
    QPointer<services::SessionItem> target = relinkTarget();
    if (!session || !target)
        return;

    QDialog dialog(dialogParent());
    QVBoxLayout *layout = setupDialog(&dialog, QStringLiteral("filesRelinkFolderDialog"), tr("Relink Folder"));
    const qsizetype missing = target->missingMedia().size();
    layout->addWidget(makeHintLabel(
        tr("Look for the %1 missing file(s) of \"%2\" by name in this folder:").arg(missing).arg(target->displayName()),
        QString(), &dialog));
    auto *row = new QHBoxLayout();
    auto *folder = new QLineEdit(target->folder(), &dialog);
    folder->setObjectName(QStringLiteral("relinkFolderPath"));
    folder->setMinimumWidth(320);
    row->addWidget(folder, 1);
    QPushButton *browse = makePushButton(tr("Browse..."), QStringLiteral("relinkFolderBrowse"), &dialog);
    row->addWidget(browse);
    layout->addLayout(row);
    auto *recursive = new QCheckBox(tr("Include subfolders"), &dialog);
    recursive->setObjectName(QStringLiteral("relinkFolderRecursive"));
    recursive->setChecked(true);
    layout->addWidget(recursive);
    QDialogButtonBox *buttons = addDialogButtons(&dialog, layout, tr("Relink"));
    // Browsing starts from the folder as typed, and cancelling leaves the text alone.
    connect(browse, &QPushButton::clicked, &dialog, [this, folder] {
        const QString chosen = chooseFolder(dialogParent(), tr("Relink Folder"), folder->text());
        if (!chosen.isEmpty())
            folder->setText(chosen);
    });
    // The search runs from the dialog, so that a folder it refuses ("The folder does not
    // exist.") or one where it finds none of the files leaves the dialog open with the path
    // as typed, to be mended rather than typed again.
    int relinked = 0;
    // Tells a finished search from a dialog that was accepted without one, so that no result is
    // announced for a search that never ran.
    bool searched = false;
    const auto mendPath = [folder] {
        folder->setFocus();
        folder->selectAll();
    };
    // With this connection in place the dialog would close on every press of Relink; the handler
    // below decides that instead.
    disconnect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    // The captures are references to locals, which works because execDialog returns before they go
    // out of scope.
    connect(buttons, &QDialogButtonBox::accepted, &dialog, [&] {
        const QString path = folder->text().trimmed();
        // An empty path or a closed session ends the dialog without a search and without a
        // message.
        if (path.isEmpty() || !target) {
            dialog.accept();
            return;
        }
        const services::OpResult result = session->relinkFromFolder(target, path, recursive->isChecked(), &relinked);
        if (!result.ok) {
            reportResult(result);
            mendPath();
            return;
        }
        const qsizetype still = target ? target->missingMedia().size() : 0;
        // Only a search that relinks nothing while files are missing keeps the dialog open. With 0
        // relinked and 4 missing it stays; with 1 relinked and 3 missing it closes and the text
        // below reports both numbers.
        if (relinked == 0 && still > 0) {
            showMessage(relinkedText(0, still));
            mendPath();
            return;
        }
        searched = true;
        dialog.accept();
    });

    if (execDialog(&dialog) != QDialog::Accepted || !searched)
        return;
    // The missing files are counted anew after the dialog; a session that is gone by then counts
    // as 0.
    showMessage(relinkedText(relinked, target ? target->missingMedia().size() : 0));
}

} // namespace cv::ui::panels
