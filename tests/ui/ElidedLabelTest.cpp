#include "ui/kit/ElidedLabel.h"

#include <QApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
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

// A path cut in its middle keeps the file's name whole, the ellipsis among its folders, at
// every width that holds the name and an ellipsis; narrower, the text is cut in its middle as
// any other. A name without folders, or a text cut
// at its end, is cut as Qt cuts it.
TEST(ElidedLabelTest, APathKeepsItsFileNameWhole)
{
    const QString path = QStringLiteral("/tmp/Wavelark-eEtjCd/Interview.wav");
    ElidedLabel label(path);
    label.setElideMode(Qt::ElideMiddle);
    label.show();
    const QFontMetrics metrics = label.fontMetrics();
    const int name = metrics.horizontalAdvance(QStringLiteral("/Interview.wav"));
    const int full = metrics.horizontalAdvance(path);
    for (int width = name + metrics.horizontalAdvance(QChar(0x2026)); width < full; width += 7) {
        SCOPED_TRACE(width);
        label.resize(width, label.sizeHint().height());
        const QString shown = label.lines().value(0);
        EXPECT_TRUE(shown.endsWith(QStringLiteral("/Interview.wav")) && shown.contains(QChar(0x2026))) << shown.toStdString();
        EXPECT_LE(metrics.horizontalAdvance(shown), width);
        EXPECT_EQ(label.toolTip(), path);
    }
    label.resize(full, label.sizeHint().height());
    EXPECT_EQ(label.lines().value(0), path);
    const int narrow = name / 2;
    label.resize(narrow, label.sizeHint().height());
    EXPECT_EQ(label.lines().value(0), metrics.elidedText(path, Qt::ElideMiddle, narrow));
    for (const auto &[text, mode] : {std::pair{QStringLiteral("Interview with the harbour master.wav"), Qt::ElideMiddle},
                                     std::pair{path, Qt::ElideRight}}) {
        label.setText(text);
        label.setElideMode(mode);
        EXPECT_EQ(label.lines().value(0), metrics.elidedText(text, mode, narrow));
    }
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

// A form in a panel taller than its dock, scrolled: a wrapping value whose new text takes more
// lines gets them at once, not when the dock is next resized.
TEST(ElidedLabelTest, AWrappingValueInAScrolledFormTakesTheLinesOfItsNewText)
{
    auto *content = new QWidget();
    auto *column = new QVBoxLayout(content);
    auto *page = new QWidget(content);
    auto *form = new QFormLayout(page);
    auto *value = new ElidedLabel(QStringLiteral("New file"), page);
    value->setWrap(true);
    form->addRow(QStringLiteral("Format"), value);
    form->addRow(QStringLiteral("Sample rate"), new QLabel(QStringLiteral("48000 Hz"), page));
    column->addWidget(page);
    auto *filler = new QWidget(content);
    filler->setMinimumHeight(600);
    column->addWidget(filler);
    QScrollArea area;
    area.setWidgetResizable(true);
    area.setWidget(content);
    area.resize(220, 200);
    area.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&area));
    QCoreApplication::processEvents();
    ASSERT_TRUE(area.verticalScrollBar()->isVisible());
    ASSERT_EQ(value->lines().size(), 1);

    value->setText(QStringLiteral("WAV / PCM signed 16-bit little-endian"));
    ASSERT_GE(value->lines().size(), 2) << "the text fits one line: nothing to check";
    const QLayoutItem *next = form->itemAt(1, QFormLayout::FieldRole);
    EXPECT_TRUE(QTest::qWaitFor([&] {
        return value->height() >= value->heightForWidth(value->width()) && value->geometry().bottom() < next->geometry().top();
    }, 2000)) << value->height() << " high for " << value->heightForWidth(value->width()) << ", the next row at "
              << next->geometry().top();
}

// A number keeps the word after it on its line: the width that ends a line right after
// "48000" moves the number down with its unit, and "1" stays with "channel".
TEST(ElidedLabelTest, AWrapNeverSeparatesANumberFromTheWordAfterIt)
{
    const QString text = QStringLiteral("Latest capture: 2048-point FFT, 48000 Hz, 1 channel");
    const struct {
        const char *upTo; // the line ends right after this, were it not for the rule
        const char *secondLine;
    } cases[] = {
        {"Latest capture: 2048-point FFT, 48000", "48000 Hz, 1 channel"},
        {"Latest capture: 2048-point FFT, 48000 Hz, 1", "1 channel"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.upTo);
        ElidedLabel label(text);
        label.setWrap(true);
        const QFontMetrics metrics(label.font());
        const int width = metrics.horizontalAdvance(QLatin1String(c.upTo)) + 2;
        label.resize(width, 100);
        const QStringList lines = label.lines();
        ASSERT_EQ(lines.size(), 2);
        EXPECT_EQ(QString(lines.at(1)).replace(QChar(0x00A0), QLatin1Char(' ')).trimmed(), QLatin1String(c.secondLine));
    }
}

// A wrapped label narrower than one of its words shortens that word as its elide mode says,
// where it ran past the edge cut with nothing to show it, and then offers the full text as its
// tool tip; a tool tip its user set (the path behind a name) stays through new texts and widths.
TEST(ElidedLabelTest, AWrappedWordWiderThanTheLabelIsShortenedAndTheUsersToolTipKept)
{
    const QString name = QStringLiteral("tone440_mastered_final_for_the_evening_broadcast.wav");
    const QString text = QStringLiteral("Example: ") + name;
    ElidedLabel label(text);
    label.setWrap(true);
    label.setElideMode(Qt::ElideMiddle);
    label.show();
    const QFontMetrics metrics(label.font());
    const int narrow = metrics.horizontalAdvance(name) / 2;
    label.resize(narrow, 100);
    ASSERT_GT(narrow, metrics.horizontalAdvance(QStringLiteral("Example:")));
    const QStringList lines = label.lines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines.at(0).trimmed().toStdString(), "Example:");
    EXPECT_EQ(lines.at(1).toStdString(), metrics.elidedText(name, Qt::ElideMiddle, narrow).toStdString());
    EXPECT_TRUE(lines.at(1).endsWith(QStringLiteral(".wav")) && lines.at(1).contains(QChar(0x2026)));
    EXPECT_EQ(label.toolTip().toStdString(), text.toStdString());
    label.resize(metrics.horizontalAdvance(text) + 10, 100);
    EXPECT_EQ(label.lines(), QStringList{text});
    EXPECT_TRUE(label.toolTip().isEmpty());

    const QString path = QStringLiteral("/out/") + name;
    label.setToolTip(path);
    label.setText(QStringLiteral("Example: ") + name.toUpper());
    label.resize(narrow, 100);
    EXPECT_EQ(label.toolTip().toStdString(), path.toStdString());
}
