#pragma once

#include <QObject>
#include <QPointer>

class QTreeView;

namespace cv::ui::panels {

// The header of a library list (the Files panel's and the Media Browser's tree): the
// first column ("Name") keeps a remembered width, the view's property "cvLibraryNameWidth",
// and takes all the room the other visible columns leave; the other columns fit their
// contents and cannot be moved.
void setupLibraryHeader(QTreeView *view, int nameWidth);
// Sets the name column's width: the remembered width (at least 40) or the free width of
// the viewport, whichever is larger. Panels call it after they change columns or rows.
void fitNameColumn(QTreeView *view);

// Fits the name column on every resize of the view's viewport; a child of the view.
class LibraryHeaderFitter : public QObject
{
    Q_OBJECT
public:
    explicit LibraryHeaderFitter(QTreeView *view);

    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QTreeView> m_view;
};

} // namespace cv::ui::panels
