/*
 * Keeps a list of input files, one row per file, and shows the results that a run writes into the
 * other columns. Drops and addFiles calls take the same path: expandPaths turns folders into
 * openable files, and addFiles skips those whose path key is already listed. The path stored in
 * each row is the only record of the files; files() reads it back. While m_busy is set, the ways
 * to add or remove files do nothing, so row numbers given to setResult stay valid during a run.
 * Results can still be written and cleared then.
 */
#include "ui/panels/framework/ProcessFileList.h"

#include "services/PathKey.h"
#include "ui/kit/ColumnFit.h"
#include "ui/panels/framework/OpenableFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMimeData>
#include <QSet>
#include <QStyledItemDelegate>
#include <QUrl>

#include <algorithm>

namespace cv::ui::panels {

namespace {

// A name cut in its middle keeps its extension and number; a result is a sentence, which cut
// in its middle reads as another ("the file is …t to measure"): it reads from its start, and
// whole in its tool tip.
class ResultsFromTheirStart : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        // The base call fills in the view's own elide mode, the middle one, so the change for
        // result columns has to come after it.
        QStyledItemDelegate::initStyleOption(option, index);
        if (index.column() > 0)
            option->textElideMode = Qt::ElideRight;
    }
};

} // namespace

ProcessFileList::ProcessFileList(const QStringList &headerLabels, QWidget *parent)
    : QTreeWidget(parent)
{
    setColumnCount(int(headerLabels.size()));
    setHeaderLabels(headerLabels);
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setAlternatingRowColors(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DropOnly);
    setTextElideMode(Qt::ElideMiddle);
    // A view does not own its delegate; the list as parent is what deletes it.
    setItemDelegate(new ResultsFromTheirStart(this));
    QHeaderView *head = header();
    head->setStretchLastSection(true);
    head->setSectionsMovable(false);
    head->setMinimumSectionSize(40);
    head->resizeSection(0, 150);
    // The last column is left out because it stretches over the remaining width.
    for (int column = 1; column < columnCount() - 1; ++column)
        head->resizeSection(column, 78);
    fitColumnsAcross(this, head);
}

QStringList ProcessFileList::files() const
{
    QStringList paths;
    for (int row = 0; row < topLevelItemCount(); ++row)
        paths.append(topLevelItem(row)->data(0, Qt::UserRole).toString());
    return paths;
}

QStringList ProcessFileList::expandPaths(const QStringList &paths)
{
    QStringList found;
    for (const QString &path : paths) {
        const QFileInfo info(path);
        if (info.isDir()) {
            QStringList inFolder;
            QDirIterator it(path, QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString file = it.next();
                if (isOpenableFile(file))
                    inFolder.append(QDir::cleanPath(file));
            }
            // Ignoring case as a user reads the list; names equal but for case in a fixed order.
            std::sort(inFolder.begin(), inFolder.end(), [](const QString &a, const QString &b) {
                const int order = a.compare(b, Qt::CaseInsensitive);
                return order != 0 ? order < 0 : a < b;
            });
            // Each folder is sorted by itself, so the given paths keep their order among each
            // other. A file reached twice stays in twice here; addFiles drops the second.
            found += inFolder;
        } else if (info.isFile() && isOpenableFile(path)) {
            found.append(QDir::cleanPath(info.absoluteFilePath()));
        }
    }
    return found;
}

int ProcessFileList::addFiles(const QStringList &paths)
{
    if (m_busy)
        return 0;
    // Paths compare with their letter case here ("Take.wav" and "take.wav" are two files),
    // the one rule the services keep for every "same file" test.
    QSet<QString> known;
    for (const QString &path : files())
        known.insert(services::pathKey(path));
    int added = 0;
    for (const QString &path : expandPaths(paths)) {
        const QString key = services::pathKey(path);
        if (known.contains(key))
            continue;
        // Entered at once, so a file named twice in one call, or both directly and through its
        // folder, gets a single row.
        known.insert(key);
        auto *item = new QTreeWidgetItem(this);
        item->setText(0, QFileInfo(path).fileName());
        item->setToolTip(0, QDir::toNativeSeparators(path));
        item->setData(0, Qt::UserRole, path);
        // Without the edit, drag and drop flags a row can be selected but not renamed or moved.
        item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
        ++added;
    }
    // One signal for the whole batch, and none when every file was known already.
    if (added > 0)
        emit filesChanged();
    return added;
}

// Neither tests m_busy nor emits filesChanged; both are left to the callers, removeSelected and
// keyPressEvent.
bool ProcessFileList::deleteSelectedRows()
{
    const QList<QTreeWidgetItem *> selected = selectedItems();
    // Deleting an item also takes it out of the tree. The pointers in the list dangle afterwards,
    // so only its emptiness may be asked.
    qDeleteAll(selected);
    return !selected.isEmpty();
}

void ProcessFileList::removeSelected()
{
    if (!m_busy && deleteSelectedRows())
        emit filesChanged();
}

void ProcessFileList::clearFiles()
{
    if (m_busy || topLevelItemCount() == 0)
        return;
    clear();
    emit filesChanged();
}

void ProcessFileList::clearResults()
{
    for (int row = 0; row < topLevelItemCount(); ++row) {
        QTreeWidgetItem *item = topLevelItem(row);
        for (int column = 1; column < columnCount(); ++column) {
            item->setText(column, QString());
            item->setToolTip(column, QString());
        }
    }
}

void ProcessFileList::setResult(int row, int column, const QString &text, const QString &toolTip)
{
    QTreeWidgetItem *item = topLevelItem(row);
    // topLevelItem gives null for a row that does not exist. Column 0 is refused because it holds
    // the file name.
    if (!item || column < 1 || column >= columnCount())
        return;
    item->setText(column, text);
    item->setToolTip(column, toolTip.isEmpty() ? text : toolTip);
}

void ProcessFileList::setBusy(bool busy)
{
    m_busy = busy;
    // The drag and drop handlers test m_busy themselves as well.
    setAcceptDrops(!busy);
}

void ProcessFileList::dragEnterEvent(QDragEnterEvent *event)
{
    if (!m_busy && event->mimeData()->hasUrls())
        event->acceptProposedAction();
    else
        event->ignore();
}

// Replaces the view's own handler, which judges by the item under the pointer; here files may be
// dropped anywhere on the list.
void ProcessFileList::dragMoveEvent(QDragMoveEvent *event)
{
    if (!m_busy && event->mimeData()->hasUrls())
        event->acceptProposedAction();
    else
        event->ignore();
}

void ProcessFileList::dropEvent(QDropEvent *event)
{
    if (m_busy || !event->mimeData()->hasUrls()) {
        event->ignore();
        return;
    }
    QStringList paths;
    // URLs that are not local files have no path to add and are passed over.
    for (const QUrl &url : event->mimeData()->urls())
        if (url.isLocalFile())
            paths.append(url.toLocalFile());
    addFiles(paths);
    event->acceptProposedAction();
}

void ProcessFileList::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Delete && !m_busy) {
        if (deleteSelectedRows())
            emit filesChanged();
        // The key is used up even with nothing selected, so it does not travel on to a parent
        // widget. While busy it takes the ordinary route below.
        event->accept();
        return;
    }
    QTreeWidget::keyPressEvent(event);
}

} // namespace cv::ui::panels
