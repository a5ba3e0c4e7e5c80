// The mouse wheel rolled by the X server over the Properties panel of a session, in the real
// window on a virtual display: the page scrolls under the pointer and the time signature and
// tempo boxes it crosses keep their values. Screenshots before and after go to the build folder.
#include "ShellFixture.h"
#include "support/ExternalTools.h"
#include "support/ScreenGrab.h"

#include "model/Session.h"
#include "model/SessionData.h"
#include "services/Session.h"
#include "services/SessionItem.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QDoubleSpinBox>
#include <QProcess>
#include <QScrollBar>
#include <QSpinBox>
#include <QTest>

#include <algorithm>

namespace cv::test {

namespace {

// The X server's own pointer and wheel, as a user's mouse drives them.
bool xdotool(const QStringList &args)
{
    return QProcess::execute(QStringLiteral("xdotool"), args) == 0;
}

QAbstractScrollArea *scrollAreaAround(QWidget *widget)
{
    for (QWidget *parent = widget->parentWidget(); parent; parent = parent->parentWidget())
        if (auto *area = qobject_cast<QAbstractScrollArea *>(parent))
            return area;
    return nullptr;
}

} // namespace

class RealWindowWheel : public ShellTest
{
protected:
    AppThemeGuard theme;

    void shoot(const QString &name) const
    {
        const QString folder = screenshotFolder("WL_SHELL_SHOTS", QStringLiteral("wavelark-shell-screens"));
        const QImage image = grabSettled(window.get(), QDir(folder).filePath(name + QStringLiteral(".png")));
        EXPECT_EQ(image.size(), window->size());
    }
};

TEST_F(RealWindowWheel, RollingOverThePropertiesPanelScrollsItAndLeavesTheTimeSignature)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") || !haveTool("xdotool"))
        GTEST_SKIP() << "needs an X display and xdotool";
    const QString mix = makeSession(QStringLiteral("Mix.cvaudio"));
    makeWindow();
    window->resize(1280, 560); // the panel taller than its dock, so there is a page to scroll
    ASSERT_TRUE(showOnDesktop(window.get())) << describeManaged(window.get()).toStdString();
    ASSERT_TRUE(window->openFiles({mix}));
    window->showPanel(QStringLiteral("properties"));
    auto *beats = window->findChild<QSpinBox *>(QStringLiteral("propBeatsPerBar"));
    auto *unit = window->findChild<QComboBox *>(QStringLiteral("propBeatUnit"));
    auto *tempo = window->findChild<QDoubleSpinBox *>(QStringLiteral("propTempo"));
    ASSERT_TRUE(beats && unit && tempo);
    ASSERT_TRUE(QTest::qWaitFor([beats] { return beats->isVisible(); }, kDesktopTimeoutMs));
    QAbstractScrollArea *area = scrollAreaAround(beats);
    ASSERT_NE(area, nullptr);
    QScrollBar *bar = area->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "the panel fits its dock: nothing to scroll";
    // The page scrolled so that the time signature sits in the upper half of the area.
    bar->setValue(std::clamp(beats->mapTo(area->viewport(), QPoint(0, 0)).y() + bar->value() - 20, 0, bar->maximum()));
    ASSERT_TRUE(waitForLayoutSettled(window.get()));
    model::Session *model = window->session()->activeSessionItem()->session();
    const int steps = model->historyIndex();
    shoot(QStringLiteral("properties-wheel-before"));

    // The pointer on the beats box, three notches toward the user (X button 5), or away from
    // the user (button 4) when the page is already at its end.
    const QPoint at = beats->mapToGlobal(beats->rect().center());
    ASSERT_TRUE(area->viewport()->rect().contains(area->viewport()->mapFromGlobal(at)));
    const int scrolled = bar->value();
    const bool down = scrolled < bar->maximum();
    ASSERT_TRUE(xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())}));
    ASSERT_TRUE(QTest::qWaitFor([&at] { return QCursor::pos() == at; }, kDesktopTimeoutMs)) << "the pointer did not arrive";
    ASSERT_TRUE(xdotool({QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("3"),
                         QStringLiteral("--delay"), QStringLiteral("80"), down ? QStringLiteral("5") : QStringLiteral("4")}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return down ? bar->value() > scrolled : bar->value() < scrolled; }, kDesktopTimeoutMs))
        << "the page did not scroll";
    // Every notch delivered: the page comes to rest.
    EXPECT_TRUE(waitForLayoutSettled(window.get()));
    shoot(QStringLiteral("properties-wheel-after"));

    const model::TempoEvent now = model->data()->settings.tempo.first();
    EXPECT_EQ(now.beatsPerBar, 4);
    EXPECT_EQ(now.beatUnit, 4);
    EXPECT_DOUBLE_EQ(now.bpm, 120.0);
    EXPECT_EQ(beats->value(), 4);
    EXPECT_EQ(unit->currentText(), QStringLiteral("4"));
    EXPECT_EQ(model->historyIndex(), steps);
    EXPECT_FALSE(beats->hasFocus() || unit->hasFocus() || tempo->hasFocus());
}

} // namespace cv::test
