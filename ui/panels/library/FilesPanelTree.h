#pragma once

#include "ui/panels/framework/ItemDrag.h"

#include <QList>
#include <QStringList>
#include <QTreeWidget>

#include <functional>

class QMimeData;

namespace cv::ui::panels {

// The item list of the Files panel and of the Media Browser: a tree that drags its selected
// rows as the program's item payload beside the URL list of their files, and takes no drops.
// What is dragged is not the rows the view hands in but what the owner's provider says,
// because the owner knows what a row stands for (an open item, a medium, a browsed file).
class FilesPanelTree : public QTreeWidget
{
    Q_OBJECT
public:
    explicit FilesPanelTree(QWidget *parent = nullptr);

    using DragItemsProvider = std::function<QList<DraggedItem>()>;
    void setDragItemsProvider(DragItemsProvider provider);

    QStringList mimeTypes() const override;

protected:
    QMimeData *mimeData(const QList<QTreeWidgetItem *> &items) const override;

private:
    DragItemsProvider m_dragItems;
};

} // namespace cv::ui::panels
