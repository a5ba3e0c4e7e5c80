/*
 * Keeps the first column of a tree as wide as the room the others leave. The setup stores the
 * wanted width on the view, and fitNameColumn reads it back at each fit, whether called directly
 * or by the event filter on a resize.
 */
#include "ui/panels/framework/LibraryHeader.h"

#include <QEvent>
#include <QHeaderView>
#include <QTreeView>

#include <algorithm>

namespace cv::ui::panels {

namespace {

const char *const nameWidthProperty = "cvLibraryNameWidth";
constexpr int smallestNameWidth = 40;

} // namespace

void setupLibraryHeader(QTreeView *view, int nameWidth)
{
    QHeaderView *header = view->header();
    header->setStretchLastSection(false);
    header->setMinimumSectionSize(24);
    header->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Has to follow the call for all sections, which would set column 0 to fit its contents again.
    header->setSectionResizeMode(0, QHeaderView::Fixed);
    header->setSectionsMovable(false);
    view->setProperty(nameWidthProperty, nameWidth);
    view->viewport()->installEventFilter(new LibraryHeaderFitter(view));
    fitNameColumn(view);
}

void fitNameColumn(QTreeView *view)
{
    QHeaderView *header = view->header();
    if (header->count() == 0)
        return;
    int others = 0;
    for (int section = 1; section < header->count(); ++section)
        if (!header->isSectionHidden(section))
            others += header->sectionSize(section);
    const int remembered = std::max(smallestNameWidth, view->property(nameWidthProperty).toInt());
    // With 200 remembered and 150 for the others, a viewport of 400 gives 250; one of 300 leaves
    // only 150, so 200 stands.
    const int width = std::max(remembered, view->viewport()->width() - others);
    if (header->sectionSize(0) != width)
        header->resizeSection(0, width);
}

LibraryHeaderFitter::LibraryHeaderFitter(QTreeView *view)
    : QObject(view)
    , m_view(view)
{
}

bool LibraryHeaderFitter::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Resize && m_view)
        fitNameColumn(m_view);
    // The resize is passed on, not consumed, so the view still handles it.
    return QObject::eventFilter(watched, event);
}

} // namespace cv::ui::panels
