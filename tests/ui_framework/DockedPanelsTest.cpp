// The framework's panels as a user sees them: docked around a window on a real X display
// (a virtual one), grabbed from the screen into a PNG in the build folder, and driven by
// real mouse and key events on that window.
#include "support/ScreenGrab.h"
#include "support/ui/AppThemeGuard.h"
#include "support/ui/HookGuard.h"
#include "QtPrinters.h"
#include "TestPanels.h"

#include "services/Session.h"
#include "ui/kit/UiState.h"
#include "ui/panels/framework/PanelDialogs.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDockWidget>
#include <QFontMetrics>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <algorithm>

using namespace cv;
using namespace cv::ui::panels;

namespace {

QString shotsDir()
{
    const QByteArray dir = qgetenv("WL_FRAMEWORK_SHOTS");
    const QString path = dir.isEmpty() ? QDir::currentPath() + QStringLiteral("/framework-screens") : QString::fromLocal8Bit(dir);
    QDir().mkpath(path);
    return path;
}

int lightness(QRgb pixel)
{
    return (qRed(pixel) * 299 + qGreen(pixel) * 587 + qBlue(pixel) * 114) / 1000;
}

// The columns of a dock's title strip (the dock above its content, left of its buttons)
// that hold ink: pixels far from the strip's own background.
struct Ink {
    int first = -1;
    int last = -1;
};

Ink titleInk(const QImage &shot, QDockWidget *dock, QWidget *window)
{
    const QPoint origin = dock->mapTo(window, QPoint(0, 0));
    const int height = dock->widget()->geometry().top();
    // Up to the float and close buttons at the right of the strip.
    int width = dock->width();
    for (QAbstractButton *button : dock->findChildren<QAbstractButton *>(Qt::FindDirectChildrenOnly))
        if (button->isVisible())
            width = std::min(width, button->x());
    QHash<QRgb, int> counts;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            ++counts[shot.pixel(origin.x() + x, origin.y() + y)];
    const QRgb background = std::max_element(counts.constKeyValueBegin(), counts.constKeyValueEnd(),
                                             [](const auto &a, const auto &b) { return a.second < b.second; })
                                ->first;
    Ink ink;
    for (int x = 0; x < width; ++x) {
        for (int y = 0; y < height; ++y) {
            if (std::abs(lightness(shot.pixel(origin.x() + x, origin.y() + y)) - lightness(background)) > 80) {
                if (ink.first < 0)
                    ink.first = x;
                ink.last = x;
                break;
            }
        }
    }
    return ink;
}

using DockedPanels = test::ThemedTest;

} // namespace

TEST_F(DockedPanels, EveryPanelDocksUnderItsTitleAndAnswersRealInput)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs a real X display";
    test::HookGuard hooks;

    services::Session session;
    ui::UiState state;
    QMainWindow window;
    window.setCentralWidget(new QLabel(QStringLiteral("Waveform"), &window));
    window.resize(1500, 1100);
    QHash<QString, QDockWidget *> docks;
    EditorServices services;
    services.session = &session;
    services.uiState = &state;
    services.window = &window;
    services.showPanel = [&docks](const QString &id) {
        if (QDockWidget *dock = docks.value(id)) {
            dock->show();
            dock->raise();
        }
    };

    QObject panelParent;
    const QList<ui::IPanel *> panels = createPanels(&panelParent, test::testGroups());
    for (ui::IPanel *panel : panels) {
        auto *dock = new QDockWidget(panel->title(), &window);
        dock->setObjectName(panel->id());
        dock->setWidget(panel->widget());
        window.addDockWidget(Qt::DockWidgetArea(panel->dockArea()), dock);
        docks.insert(panel->id(), dock);
        for (const ui::PanelMenuEntry &entry : panel->menuEntries())
            window.addAction(entry.action); // as the shell's menus hold them, so their keys work
    }
    for (ui::IPanel *panel : panels)
        panel->attach(services);

    ASSERT_TRUE(test::showOnDesktop(&window)) << test::describeManaged(&window).toStdString();
    // The docks where the window's final size lays them out, drawn.
    ASSERT_TRUE(test::waitForLayoutSettled(&window));
    const QImage shot = test::grabSettled(&window);
    ASSERT_FALSE(shot.isNull());
    ASSERT_EQ(shot.size(), window.size());
    EXPECT_TRUE(shot.save(shotsDir() + QStringLiteral("/docked-panels.png")));

    for (ui::IPanel *panel : panels) {
        QDockWidget *dock = docks.value(panel->id());
        SCOPED_TRACE(panel->id().toStdString());
        EXPECT_TRUE(dock->isVisible());
        EXPECT_EQ(window.dockWidgetArea(dock), Qt::DockWidgetArea(panel->dockArea()));
        // The title is written where the dock's strip begins and is as wide as its text.
        const int advance = QFontMetrics(dock->font()).horizontalAdvance(panel->title());
        const Ink ink = titleInk(shot, dock, &window);
        EXPECT_GE(ink.first, 0);
        EXPECT_LE(ink.first, 16);
        EXPECT_NEAR(ink.last - ink.first + 1, advance, 6);
        EXPECT_EQ(static_cast<test::TestPanel *>(panel)->shown(), QStringLiteral("none | 48000 | 0:01.000"));
    }

    // A click on a panel's flyout button offers its menu; the chosen action runs.
    auto *markers = static_cast<test::TestPanel *>(panels.at(2));
    ASSERT_EQ(markers->id(), QStringLiteral("markers"));
    QMenu *offered = nullptr;
    dialogHooks().chooseMenuAction = [&](QMenu *menu) {
        offered = menu;
        return markers->probe();
    };
    auto *flyout = window.findChild<QToolButton *>(QStringLiteral("flyoutButton.markers"));
    ASSERT_NE(flyout, nullptr);
    QTest::mouseClick(flyout, Qt::LeftButton, {}, flyout->rect().center());
    EXPECT_EQ(offered, markers->flyoutMenu());
    EXPECT_EQ(markers->probeTriggers(), 1);

    // A closed panel comes back with its key, through the panel's show action and the
    // window's showPanel; a click on a panel's own button raises it the same way.
    QDockWidget *files = docks.value(QStringLiteral("files"));
    files->close();
    ASSERT_TRUE(QTest::qWaitFor([files] { return !files->isVisible(); }, test::kDesktopTimeoutMs));
    QTest::keyClick(&window, Qt::Key_9, Qt::AltModifier);
    EXPECT_TRUE(QTest::qWaitFor([files] { return files->isVisible(); }, test::kDesktopTimeoutMs));
    auto *history = static_cast<test::TestPanel *>(panels.at(4));
    QTest::mouseClick(history->button(), Qt::LeftButton);
    EXPECT_TRUE(docks.value(QStringLiteral("history"))->isVisible());
}
