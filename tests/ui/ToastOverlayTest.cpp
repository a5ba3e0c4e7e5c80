#include "IconPixels.h"

#include "ui/kit/Theme.h"
#include "ui/kit/ToastOverlay.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <gtest/gtest.h>

using cv::ui::ToastOverlay;
namespace Theme = cv::ui::Theme;

namespace {

bool waitUntilOpaque(const ToastOverlay *toast)
{
    return QTest::qWaitFor([toast] { return toast->opacity() >= 1.0; }, 3000);
}

int pixelsOf(const QImage &image, const QRect &area, const QColor &colour)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) <= 3 && std::abs(c.green() - colour.green()) <= 3
                && std::abs(c.blue() - colour.blue()) <= 3)
                ++count;
        }
    return count;
}

} // namespace

TEST(ToastOverlayTest, OneOverlayPerParentRestartsItsTimeForEachMessage)
{
    EXPECT_EQ(ToastOverlay::show(nullptr, QStringLiteral("lost"), 2600, ToastOverlay::Info), nullptr);

    QWidget parent;
    parent.resize(400, 200);
    parent.show();
    ToastOverlay *first = ToastOverlay::show(&parent, QStringLiteral("Saved"), 5000, ToastOverlay::Info);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->objectName(), QStringLiteral("cvToastOverlay"));
    EXPECT_TRUE(first->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(first->focusPolicy(), Qt::NoFocus);
    // Long enough that a coarse timer's 5% slack cannot blur the difference: the second
    // message has more of its time left than the first had when it came, however long a busy
    // machine took over the wait.
    QTest::qWait(2000);
    const int leftOfFirst = first->remainingTime();
    EXPECT_LT(leftOfFirst, 3500);

    ToastOverlay *second = ToastOverlay::show(&parent, QStringLiteral("Exported"), 5000, ToastOverlay::Info);
    EXPECT_EQ(second, first);
    EXPECT_EQ(parent.findChildren<ToastOverlay *>().size(), 1);
    EXPECT_EQ(second->message(), QStringLiteral("Exported"));
    EXPECT_GT(second->remainingTime(), leftOfFirst);

    // Without a display time the message stays until the next one.
    ToastOverlay::show(&parent, QStringLiteral("Stays"), 0, ToastOverlay::Info);
    EXPECT_EQ(second->remainingTime(), -1);
    QTest::qWait(400);
    EXPECT_TRUE(second->isShowing());
    EXPECT_TRUE(second->isVisible());
    EXPECT_DOUBLE_EQ(second->opacity(), 1.0);
}

TEST(ToastOverlayTest, FadesOutAfterItsTimeAndThenIgnoresResizes)
{
    QWidget parent;
    parent.resize(400, 200);
    parent.show();
    ToastOverlay *toast = ToastOverlay::show(&parent, QStringLiteral("Done"), 50, ToastOverlay::Info);
    QSignalSpy finished(toast, &ToastOverlay::finished);
    ASSERT_TRUE(finished.wait(3000));
    EXPECT_EQ(finished.count(), 1);
    EXPECT_FALSE(toast->isShowing());
    EXPECT_FALSE(toast->isVisible());
    EXPECT_LE(toast->opacity(), 0.01);

    const QRect before = toast->geometry();
    parent.resize(600, 300);
    EXPECT_EQ(toast->geometry(), before);

    // A new message fades the same overlay in again.
    ToastOverlay::show(&parent, QStringLiteral("Again"), 0, ToastOverlay::Info);
    EXPECT_TRUE(toast->isVisible());
    EXPECT_TRUE(waitUntilOpaque(toast));
}

TEST(ToastOverlayTest, PillIsCentredNearTheBottomAndStaysInsideTheParent)
{
    const QFontMetrics metrics(Theme::font());
    const int h = metrics.height();
    // The whole drawn width of a text, fractions of a pixel included.
    const auto advance = [](const QString &text) {
        return int(std::ceil(QFontMetricsF(Theme::font()).horizontalAdvance(text)));
    };
    const QString shortText = QStringLiteral("Saved");
    const QString longText = QString(QStringLiteral("A very long message about the export ")).repeated(6);
    struct Case {
        const char *what;
        QSize parent;
        QString message;
        int kind;
        int textWidth;  // expected advance after the limit
        int padding;    // 28 plain, 50 with an icon
        int y;          // of a pill of one line
        bool cut = false; // taller than the parent holds
    };
    const Case cases[] = {
        {"plain", {400, 200}, shortText, ToastOverlay::Info, advance(shortText), 28, 200 - h - 38},
        {"warning", {400, 200}, shortText, ToastOverlay::Warning, advance(shortText), 50, 200 - h - 38},
        {"wider than the parent", {300, 200}, longText, ToastOverlay::Info, 300 - 60, 28, 200 - h - 38},
        {"error wider than the parent", {300, 200}, longText, ToastOverlay::Error, 300 - 82, 50, 200 - h - 38},
        {"too low for the margin", {300, h + 20}, shortText, ToastOverlay::Info, advance(shortText), 28, 0},
        {"narrow parent keeps 40 for text", {60, 200}, longText, ToastOverlay::Info, 40, 28, 200 - h - 38, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QWidget parent;
        parent.resize(c.parent);
        parent.show();
        ToastOverlay *toast = ToastOverlay::show(&parent, c.message, 0, c.kind);
        const int width = c.textWidth + c.padding;
        // A message wider than its line takes more lines, the pill's bottom where one line's
        // is, as many as the parent holds above that: (height - 38) / h.
        const int room = std::max(1, (c.parent.height() - 38) / h);
        const int least = c.message == shortText ? 1 : int(std::ceil(double(advance(c.message)) / c.textWidth));
        const int shown = int(toast->lines().size());
        EXPECT_GE(shown, std::min(least, room));
        EXPECT_LE(shown, c.message == shortText ? 1 : room);
        EXPECT_EQ(toast->geometry(), QRect((c.parent.width() - width) / 2, std::max(c.y - (shown - 1) * h, 0), width, shown * h + 14));
        const auto letters = [](QString text) { return text.remove(QLatin1Char(' ')); };
        EXPECT_EQ(letters(toast->lines().join(QString())), letters(c.message)) << "every letter in its lines";
        // Each line is drawn whole, but the last of a message taller than the parent.
        for (int i = 0; i < shown; ++i) {
            if (i + 1 < shown || !c.cut) {
                EXPECT_EQ(metrics.elidedText(toast->lines().at(i), Qt::ElideRight, c.textWidth), toast->lines().at(i)) << i;
            }
        }
    }

    // While showing, it follows the parent's size.
    QWidget parent;
    parent.resize(400, 200);
    parent.show();
    ToastOverlay *toast = ToastOverlay::show(&parent, shortText, 0, ToastOverlay::Info);
    parent.resize(800, 500);
    const int width = advance(shortText) + 28;
    EXPECT_EQ(toast->geometry(), QRect((800 - width) / 2, 500 - h - 38, width, h + 14));
}

TEST(ToastOverlayTest, WarningAndErrorShowTheIconInTheirColour)
{
    Theme::apply(qobject_cast<QApplication *>(QCoreApplication::instance()), false);
    struct Case {
        int kind;
        int warningPixels; // minimum, or 0 for none
        int errorPixels;
    };
    const Case cases[] = {{ToastOverlay::Info, 0, 0}, {ToastOverlay::Warning, 10, 0}, {ToastOverlay::Error, 0, 10}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        QWidget parent;
        parent.resize(400, 200);
        parent.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
        ToastOverlay *toast = ToastOverlay::show(&parent, QStringLiteral("Check the levels"), 0, c.kind);
        ASSERT_TRUE(waitUntilOpaque(toast));
        const QImage image = parent.grab().toImage();
        const QRect icon(toast->x() + 14, toast->y() + (toast->height() - 16) / 2, 16, 16);
        const int warnings = pixelsOf(image, icon, Theme::color(Theme::warning));
        const int errors = pixelsOf(image, icon, Theme::color(Theme::error));
        if (c.warningPixels)
            EXPECT_GE(warnings, c.warningPixels);
        else
            EXPECT_EQ(warnings, 0);
        if (c.errorPixels)
            EXPECT_GE(errors, c.errorPixels);
        else
            EXPECT_EQ(errors, 0);
    }
}
