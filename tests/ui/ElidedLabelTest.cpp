#include "ui/kit/ElidedLabel.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QTest>
#include <gtest/gtest.h>

using cv::ui::ElidedLabel;

namespace {

class LayoutRequests : public QObject
{
public:
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::LayoutRequest)
            ++count;
        return false;
    }
};

} // namespace

TEST(ElidedLabelTest, FullTextBecomesTheToolTipOnlyWhileElided)
{
    const QString text = QStringLiteral("/home/user/Recordings/Interview with the harbour master.wav");
    ElidedLabel label(text);
    label.show(); // a hidden widget hears of its resizes only when shown
    EXPECT_EQ(label.accessibleName(), text);
    const int fullWidth = label.fontMetrics().horizontalAdvance(text);
    EXPECT_EQ(label.sizeHint().width(), fullWidth + 1);

    label.resize(fullWidth + 10, label.sizeHint().height());
    EXPECT_TRUE(label.toolTip().isEmpty());
    label.resize(fullWidth / 3, label.sizeHint().height());
    EXPECT_EQ(label.toolTip(), text);
    label.resize(fullWidth + 10, label.sizeHint().height());
    EXPECT_TRUE(label.toolTip().isEmpty());

    label.resize(fullWidth / 3, label.sizeHint().height());
    label.setElideMode(Qt::ElideNone);
    EXPECT_TRUE(label.toolTip().isEmpty());
}

TEST(ElidedLabelTest, EmptyLabelKeepsALineAndTheSameTextChangesNothing)
{
    ElidedLabel empty;
    EXPECT_GE(empty.sizeHint().height(), 16);
    EXPECT_GE(empty.minimumSizeHint().height(), 16);
    EXPECT_EQ(empty.minimumSizeHint().width(), empty.fontMetrics().horizontalAdvance(QStringLiteral("...")) + 4);

    QWidget window;
    auto *layout = new QHBoxLayout(&window);
    auto *label = new ElidedLabel(QStringLiteral("Take 1"), &window);
    layout->addWidget(label);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QCoreApplication::processEvents();

    LayoutRequests requests;
    window.installEventFilter(&requests);
    label->setText(QStringLiteral("Take 1"));
    QCoreApplication::processEvents();
    EXPECT_EQ(requests.count, 0);
    label->setText(QStringLiteral("Take 2"));
    QCoreApplication::processEvents();
    EXPECT_GE(requests.count, 1);
    EXPECT_EQ(label->accessibleName(), QStringLiteral("Take 2"));
}
