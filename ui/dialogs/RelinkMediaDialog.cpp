/*
 * Lists the missing media of a session item and passes the user's choice of a file or folder to
 * the services for relinking. Each operation asks through the host, calls the service and then
 * rebuilds the list with refresh(). The list holds only media ids and text, so the session data
 * stays the single source of what is missing. The service and the item are held by guarded
 * pointers, which are tested before and again after each chooser.
 */
#include "ui/dialogs/RelinkMediaDialog.h"

#include "services/Session.h"
#include "services/SessionItem.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace cv::ui {

RelinkMediaDialog::RelinkMediaDialog(services::Session *services, services::SessionItem *item, const PromptHost &host,
                                     const QString &startFolder, const QString &fileFilter)
    : QDialog(host.window)
    , m_services(services)
    , m_item(item)
    , m_host(host)
    , m_startFolder(startFolder)
    , m_fileFilter(fileFilter)
{
    setObjectName(QStringLiteral("relinkMediaDialog"));
    setWindowTitle(tr("Relink Missing Media"));
    auto *layout = new QVBoxLayout(this);
    auto *intro = new QLabel(
        tr("These files are not where the session expects them. Point to a file, or to a folder to look for all of them."),
        this);
    intro->setWordWrap(true);
    layout->addWidget(intro);

    m_list = new QTreeWidget(this);
    m_list->setObjectName(QStringLiteral("mediaList"));
    m_list->setRootIsDecorated(false);
    m_list->setHeaderLabels({tr("File"), tr("Was in")});
    m_list->header()->setStretchLastSection(true);
    m_list->setColumnWidth(0, 220);
    layout->addWidget(m_list, 1);

    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("status"));
    layout->addWidget(m_status);

    auto *row = new QHBoxLayout();
    m_relinkFile = new QPushButton(tr("Relink File..."), this);
    m_relinkFile->setObjectName(QStringLiteral("relinkFile"));
    auto *relinkFolder = new QPushButton(tr("Search Folder..."), this);
    relinkFolder->setObjectName(QStringLiteral("relinkFolder"));
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->setObjectName(QStringLiteral("buttons"));
    row->addWidget(m_relinkFile);
    row->addWidget(relinkFolder);
    row->addStretch(1);
    row->addWidget(buttons);
    layout->addLayout(row);

    connect(m_relinkFile, &QPushButton::clicked, this, &RelinkMediaDialog::relinkFile);
    connect(relinkFolder, &QPushButton::clicked, this, &RelinkMediaDialog::searchFolder);
    // The outcome is in the session, not in a result code: closing is never a refusal.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::accept);
    // Relink File acts on the current row, so it is off while there is none. Search Folder needs
    // no row.
    connect(m_list, &QTreeWidget::currentItemChanged, m_relinkFile,
            [this](QTreeWidgetItem *current) { m_relinkFile->setEnabled(current != nullptr); });
    // Media can also change status through something other than this dialog, and the list follows
    // that too. A refresh can therefore come in the middle of an operation here.
    if (item)
        connect(item, &services::SessionItem::mediaStatusChanged, this, &RelinkMediaDialog::refresh);
    resize(640, 340);
    refresh();
}

int RelinkMediaDialog::rowCount() const
{
    return m_list->topLevelItemCount();
}

void RelinkMediaDialog::refresh()
{
    m_list->clear();
    if (m_item) {
        // The shared pointer keeps this state of the session alive while the loop reads media
        // through plain pointers into it.
        const std::shared_ptr<const model::SessionData> data = m_item->session()->data();
        for (const core::Id id : m_item->missingMedia()) {
            const model::MediaRef *medium = data->mediaRef(id);
            // An id without a medium in the data gets no row, so the status line counts the rows
            // shown, not the ids reported.
            if (!medium)
                continue;
            const QFileInfo file(medium->path);
            auto *row = new QTreeWidgetItem(m_list);
            row->setText(0, file.fileName());
            // The id travels in the row as a 64-bit integer, and relinkFile() reads it back from
            // there. Two files of the same name in different folders stay distinct this way.
            row->setData(0, Qt::UserRole, QVariant::fromValue<qint64>(id));
            row->setText(1, QDir::toNativeSeparators(file.absolutePath()));
            row->setToolTip(1, QDir::toNativeSeparators(medium->path));
        }
    }
    if (rowCount() > 0)
        m_list->setCurrentItem(m_list->topLevelItem(0));
    // Set directly, because a list that was empty and stays empty reports no change of its current
    // row.
    m_relinkFile->setEnabled(m_list->currentItem() != nullptr);
    const int count = rowCount();
    m_status->setText(count == 0   ? tr("All media of this session is linked.")
                      : count == 1 ? tr("1 file is missing.")
                                   : tr("%1 files are missing.").arg(count));
}

bool RelinkMediaDialog::searchFolder()
{
    if (!m_item || !m_services)
        return false;
    const QString folder = m_host.choose({FileRequest::Folder, QStringLiteral("relinkFolder"),
                                          tr("Search a Folder for the Missing Files"), m_startFolder, QString(), QString()});
    // An empty folder means the user cancelled. The item or the service may have gone while the
    // chooser was open, so both are tested again.
    if (folder.isEmpty() || !m_item || !m_services)
        return false;
    int relinked = 0;
    const services::OpResult result = m_services->relinkFromFolder(m_item, folder, true, &relinked);
    // Done before the result is tested, so the list is up to date even when the search failed. It
    // also rewrites the status line, which is why the found count is put in front afterwards.
    refresh();
    if (!result.ok) {
        m_host.warn(QStringLiteral("relinkFailed"), windowTitle(), tr("The folder could not be searched."),
                    result.message);
        return false;
    }
    const QString found = relinked == 1 ? tr("1 file was found.") : tr("%1 files were found.").arg(relinked);
    // With three files missing and two found this reads "2 files were found. 1 file is missing."
    m_status->setText(found + QLatin1Char(' ') + m_status->text());
    return relinked > 0;
}

bool RelinkMediaDialog::relinkFile()
{
    QTreeWidgetItem *current = m_list->currentItem();
    if (!current || !m_item || !m_services)
        return false;
    // The id and the name are copied out before the chooser opens, since a refresh in the meantime
    // deletes the row that current points to.
    const core::Id id = current->data(0, Qt::UserRole).toLongLong();
    const QString name = current->text(0);
    const QString file = m_host.choose(
        {FileRequest::OpenFile, QStringLiteral("relinkFile"), tr("Relink \"%1\"").arg(name), m_startFolder, m_fileFilter,
         QString()});
    if (file.isEmpty() || !m_item || !m_services)
        return false;
    const services::OpResult result = m_services->relinkMedia(m_item, id, file);
    // On failure the list is left alone and the row stays current, so the user can try another
    // file at once.
    if (!result.ok) {
        m_host.warn(QStringLiteral("relinkFailed"), windowTitle(), tr("The file could not be used."), result.message);
        return false;
    }
    refresh();
    return true;
}

} // namespace cv::ui
