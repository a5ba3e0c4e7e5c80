#pragma once

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QHeaderView>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

namespace cv::test {

// A list in a panel shows its columns in the width it has: no scroll bar sideways, neither
// its own nor one of an area around it up to `panel`, and the last column's title whole.
inline void expectColumnsAcross(QAbstractItemView *view, QHeaderView *header, QWidget *panel)
{
    const int last = header->count() - 1;
    const QString title = header->model()->headerData(last, header->orientation()).toString();
    const int titleWidth = header->fontMetrics().horizontalAdvance(title);
    const bool settled = QTest::qWaitFor([&] {
        return header->sectionSize(last) >= titleWidth && header->length() <= view->viewport()->width();
    }, 5000);
    EXPECT_TRUE(settled) << title.toStdString() << " given " << header->sectionSize(last) << " of its " << titleWidth
                         << "; the columns take " << header->length() << " of " << view->viewport()->width();
    for (QWidget *up = view; up; up = up == panel ? nullptr : up->parentWidget()) {
        if (auto *scroll = qobject_cast<QAbstractScrollArea *>(up)) {
            EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible())
                << scroll->objectName().toStdString() << " scrolls sideways";
        }
    }
}

} // namespace cv::test
