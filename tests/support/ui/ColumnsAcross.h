#pragma once

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QHeaderView>
#include <QScrollBar>
#include <QStringList>
#include <QTest>
#include <gtest/gtest.h>

namespace cv::test {

// A list in a panel shows its columns in the width it has: no scroll bar sideways, neither
// its own nor one of an area around it up to `panel`, and the last column's title whole. The
// panel is made as narrow as its list's titles allow, whatever font the test runs with.
inline void expectColumnsAcross(QAbstractItemView *view, QHeaderView *header, QWidget *panel)
{
    int titles = 0;
    for (int section = 0; section < header->count(); ++section)
        titles += header->sectionSizeHint(section);
    panel->resize(titles + panel->width() - view->viewport()->width() + 8, panel->height());
    const int last = header->count() - 1;
    const QString title = header->model()->headerData(last, header->orientation()).toString();
    const int titleWidth = header->fontMetrics().horizontalAdvance(title);
    const auto scrolling = [&] {
        QStringList areas;
        for (QWidget *up = view; up; up = up == panel ? nullptr : up->parentWidget())
            if (auto *scroll = qobject_cast<QAbstractScrollArea *>(up); scroll && scroll->horizontalScrollBar()->isVisible())
                areas.append(scroll->objectName());
        return areas;
    };
    const bool settled = QTest::qWaitFor([&] {
        return header->sectionSize(last) >= titleWidth && header->length() <= view->viewport()->width()
               && scrolling().isEmpty();
    }, 5000);
    EXPECT_TRUE(settled) << title.toStdString() << " given " << header->sectionSize(last) << " of its " << titleWidth
                         << "; the columns take " << header->length() << " of " << view->viewport()->width()
                         << "; scrolling sideways: " << scrolling().join(QLatin1Char(' ')).toStdString();
}

// A list that scrolls sideways ends its view at a column's edge: the column its edge cuts,
// or -1 when every column that starts in view ends in it too.
inline int columnCutAtEdge(const QAbstractItemView *view, const QHeaderView *header)
{
    const int edge = view->viewport()->width();
    for (int section = 0; section < header->count(); ++section) {
        const int place = header->sectionViewportPosition(section);
        if (!header->isSectionHidden(section) && place >= 0 && place < edge && place + header->sectionSize(section) > edge)
            return section;
    }
    return -1;
}

} // namespace cv::test
