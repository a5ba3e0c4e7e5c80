#pragma once

#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

namespace cv::test {

// A panel in a side column whose inside is `width` pixels wide, as high as it likes: its rows
// are laid out for that width, so that nothing scrolls sideways, and each button, box and
// one-line label stands inside the column at least as wide as it asks to show its text.
inline void expectRowsWithin(QScrollArea *area, int width)
{
    QWidget *content = area->widget();
    ASSERT_NE(content, nullptr);
    area->resize(width + 2 * area->frameWidth(), 1200);
    area->show();
    // The content lays itself out, then the area follows: a turn each.
    const bool settled = QTest::qWaitFor([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        return content->width() == area->viewport()->width() || content->width() > width;
    }, 2000);
    ASSERT_TRUE(settled) << "content " << content->width() << " in " << area->viewport()->width();
    EXPECT_FALSE(area->horizontalScrollBar()->isVisible())
        << "the rows need " << content->minimumSizeHint().width() << " of " << area->viewport()->width();
    EXPECT_LE(content->width(), area->viewport()->width());
    for (QWidget *control : content->findChildren<QWidget *>()) {
        const auto *label = qobject_cast<const QLabel *>(control);
        if (!control->isVisible() || !(qobject_cast<QAbstractButton *>(control) || qobject_cast<QComboBox *>(control) || label)
            || (label && (label->wordWrap() || label->text().isEmpty())) || qobject_cast<QComboBox *>(control->parentWidget()))
            continue;
        const QRect place(control->mapTo(area->viewport(), QPoint(0, 0)), control->size());
        EXPECT_TRUE(place.left() >= 0 && place.right() < area->viewport()->width())
            << control->objectName().toStdString() << " at " << place.left() << ".." << place.right() << " in "
            << area->viewport()->width();
        // A minimum the code set stands for the one the widget's hint asks, as in Qt's layouts.
        const int least = control->minimumWidth() > 0 ? control->minimumWidth() : control->minimumSizeHint().width();
        EXPECT_GE(control->width(), least) << control->objectName().toStdString() << " squeezed";
    }
}

} // namespace cv::test
