#pragma once

#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

namespace cv::test {

// A side column's scroll area around a panel's content, as a dock gives one; the content goes
// back to its panel when the area goes.
class ColumnArea
{
public:
    explicit ColumnArea(QWidget *content)
    {
        m_area.setWidgetResizable(true);
        m_area.setFrameShape(QFrame::NoFrame);
        m_area.setWidget(content);
    }
    ~ColumnArea() { m_area.takeWidget(); }
    ColumnArea(const ColumnArea &) = delete;
    ColumnArea &operator=(const ColumnArea &) = delete;

    QScrollArea *get() { return &m_area; }
    QScrollArea *operator->() { return &m_area; }

private:
    QScrollArea m_area;
};

// The width the inside of `area` must have for the panel's rows: what its content asks, or
// what an area inside it (a tab's page) asks with what stands around that area, the wider.
inline int widthNeeded(QScrollArea *area)
{
    int needed = area->widget()->minimumSizeHint().width();
    for (QScrollArea *inner : area->widget()->findChildren<QScrollArea *>())
        if (inner->isVisible() && inner->widget())
            needed = std::max(needed, inner->widget()->minimumSizeHint().width() + area->viewport()->width()
                                          - inner->viewport()->width());
    return needed;
}

// A panel in a side column whose inside is `width` pixels wide, as high as it likes: its rows
// are laid out for that width, so that nothing scrolls sideways (neither the column nor an
// area inside it, a list's own columns aside), and each button, box and one-line label stands
// inside the column at least as wide as it asks, a label wide enough for its text. The width
// the rows need is printed, named by `state`.
inline void expectRowsWithin(QScrollArea *area, int width, const char *state = "")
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
    std::printf("[ sizes    ] %s: needs %d in %d\n", state, widthNeeded(area), area->viewport()->width());
    EXPECT_FALSE(area->horizontalScrollBar()->isVisible())
        << "the rows need " << content->minimumSizeHint().width() << " of " << area->viewport()->width();
    EXPECT_LE(content->width(), area->viewport()->width());
    for (QScrollArea *inner : content->findChildren<QScrollArea *>()) {
        if (!inner->isVisible() || !inner->widget())
            continue;
        EXPECT_FALSE(inner->horizontalScrollBar()->isVisible())
            << inner->objectName().toStdString() << " needs " << inner->widget()->minimumSizeHint().width() << " of "
            << inner->viewport()->width();
    }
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
        // A label given a least width of its own may stand narrower than its text: it is cut.
        if (label && label->pixmap().isNull() && label->textFormat() != Qt::RichText && !Qt::mightBeRichText(label->text())
            && label->sizePolicy().horizontalPolicy() != QSizePolicy::Ignored) {
            EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()),
                      label->contentsRect().width() - 2 * label->margin() - std::max(0, label->indent()))
                << control->objectName().toStdString() << " cuts \"" << label->text().toStdString() << "\"";
        }
    }
}

} // namespace cv::test
