/*
 * Sets up a tree that can be dragged from but not dropped on, and builds the drag data from
 * whatever the owner's provider returns at that moment.
 */
#include "ui/panels/library/FilesPanelTree.h"

#include <utility>

namespace cv::ui::panels {

FilesPanelTree::FilesPanelTree(QWidget *parent)
    : QTreeWidget(parent)
{
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setRootIsDecorated(true);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setContextMenuPolicy(Qt::CustomContextMenu);
}

void FilesPanelTree::setDragItemsProvider(DragItemsProvider provider)
{
    m_dragItems = std::move(provider);
}

QStringList FilesPanelTree::mimeTypes() const
{
    return {QString::fromLatin1(itemsMimeType), QStringLiteral("text/uri-list")};
}

QMimeData *FilesPanelTree::mimeData(const QList<QTreeWidgetItem *> &) const
{
    // Without a provider the result is null, and Qt then starts no drag.
    return m_dragItems ? makeItemMimeData(m_dragItems()) : nullptr;
}

} // namespace cv::ui::panels
