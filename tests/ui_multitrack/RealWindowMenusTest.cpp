// The clip context menu of the multitrack timeline in a real window on a (virtual) X display,
// opened by a right press on the shown clip and answered in the real popup with the mouse and
// with the keys, as a user would; checked on the model. Screenshots go to the folder
// WL_MULTITRACK_SHOTS names.

#include "MultitrackFixture.h"

#include "support/ScreenGrab.h"
#include "support/ui/AppThemeGuard.h"
#include "ui/multitrack/ClipArea.h"
#include "ui/multitrack/TrackLayout.h"
#include "ui/multitrack/TrackView.h"
#include "ui/panels/framework/PanelDialogs.h"

#include <QAction>
#include <QDeadlineTimer>
#include <QMenu>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <functional>

using namespace cv;
using namespace cv::ui::multitrack;
using cv::test::MultitrackFixture;

namespace {

constexpr core::Frames kWindowSecond = 48000;

// Once the next popup menu is on screen, `drive` answers it with input events sent to the
// popup's own window; a menu still open afterwards is closed so the test never hangs. Runs
// inside the menu's event loop.
struct PopupDriver {
    bool shown = false;
    bool leftOpen = false;

    void arm(std::function<void(QMenu *)> drive)
    {
        auto *timer = new QTimer;
        const QDeadlineTimer deadline(5000);
        QObject::connect(timer, &QTimer::timeout, timer, [this, timer, deadline, drive] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            const bool ready = menu && menu->windowHandle() && menu->windowHandle()->isExposed();
            if (!ready && !deadline.hasExpired())
                return;
            timer->stop();
            timer->deleteLater();
            if (!ready)
                return;
            shown = true;
            const QPointer<QMenu> guard = menu;
            drive(menu);
            QTest::qWait(50);
            if (guard && guard->isVisible()) {
                leftOpen = true;
                guard->close();
            }
        });
        timer->start(10);
    }
};

QString shotPath(const char *name)
{
    return test::screenshotFolder("WL_MULTITRACK_SHOTS", QStringLiteral("multitrack-screens")) + QLatin1Char('/')
         + QLatin1String(name);
}

// A right press and release at `at` in the clip area, sent through its window as the window
// system delivers them; the context menu opens on the press.
void rightClick(QWidget *area, const QPoint &at)
{
    QWindow *window = area->window()->windowHandle();
    const QPoint inWindow = area->mapTo(area->window(), at);
    QTest::mousePress(window, Qt::RightButton, {}, inWindow);
    QTest::mouseRelease(window, Qt::RightButton, {}, inWindow);
}

using RealWindowContextMenu = test::ThemedTest;

} // namespace

// A 2 s clip at 1 s on the first track, the playhead at 2 s. Split is clicked with the mouse
// in the clip's menu; then the second half's menu is walked with the Down key to Mute and
// Return pressed. Each is one undo step on the clip it was opened on.
TEST_F(RealWindowContextMenu, AClipMenuAnsweredWithTheMouseAndTheKeys)
{
    MultitrackFixture f(false);
    services::SessionItem *item = f.newSession(2);
    model::Session &s = *item->session();
    const core::Id track = MultitrackFixture::trackId(item, 0);
    ASSERT_TRUE(s.setTrackHeight(track, 140));
    const core::Id clip = f.addClip(item, 0, kWindowSecond, 2 * kWindowSecond);
    ASSERT_NE(clip, 0u);
    // The real popup answers, not the hooks.
    const auto hooks = ui::panels::dialogHooks();
    ui::panels::dialogHooks().chooseMenuAction = nullptr;

    QWidget window;
    window.setWindowTitle(QStringLiteral("Multitrack"));
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *view = new TrackView(f.controller.get(), &window);
    layout->addWidget(view);
    window.resize(1200, 560);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(test::waitForWindowManager(&window));
    f.controller->setZoom(240.0, 0.0);
    f.controller->setScrollX(0.0);
    f.controller->locate(2 * kWindowSecond);
    QCoreApplication::processEvents();

    // The clip spans x 200 .. 600 at 240 frames a pixel; its body is below the title strip.
    ClipArea *area = view->clipArea();
    const TrackLayout::Row &row = *f.controller->layout().findTrackRow(track);
    const QPoint onFirst(300, row.y + row.height * 2 / 3);
    ASSERT_EQ(area->hitTest(onFirst).zone, HitZone::ClipBody);
    ASSERT_EQ(area->hitTest(onFirst).clip, clip);

    PopupDriver byMouse;
    byMouse.arm([&](QMenu *menu) {
        QAction *split = f.controller->action(QStringLiteral("multitrack.clip.split"));
        ASSERT_TRUE(menu->actions().contains(split));
        ASSERT_TRUE(split->isEnabled());
        const QImage screen = menu->screen()->grabWindow(0).toImage();
        EXPECT_TRUE(screen.save(shotPath("multitrack-clip-menu.png")));
        const QPoint at = menu->actionGeometry(split).center();
        QTest::mouseMove(menu->windowHandle(), at);
        QTest::mouseClick(menu->windowHandle(), Qt::LeftButton, {}, at);
    });
    rightClick(area, onFirst);
    ASSERT_TRUE(QTest::qWaitFor([&] { return byMouse.shown; }, 5000)) << "no context menu opened";
    EXPECT_FALSE(byMouse.leftOpen) << "the click did not close the menu";
    EXPECT_EQ(s.undoText(), QStringLiteral("Split Clips"));
    const auto clips = s.data()->clipsOnTrack(track);
    ASSERT_EQ(clips.size(), 2);
    EXPECT_EQ(clips[0]->id, clip);
    EXPECT_EQ(clips[0]->start, kWindowSecond);
    EXPECT_EQ(clips[0]->length, kWindowSecond);
    EXPECT_EQ(clips[1]->start, 2 * kWindowSecond);
    EXPECT_EQ(clips[1]->length, kWindowSecond);
    EXPECT_EQ(clips[1]->sourceOffset, kWindowSecond);
    const core::Id second = clips[1]->id;

    const int steps = s.historyIndex();
    PopupDriver byKeys;
    byKeys.arm([&](QMenu *menu) {
        QAction *mute = f.controller->action(QStringLiteral("multitrack.clip.mute"));
        ASSERT_TRUE(menu->actions().contains(mute));
        for (int presses = 0; presses < 60 && menu->activeAction() != mute; ++presses)
            QTest::keyClick(menu->windowHandle(), Qt::Key_Down);
        ASSERT_EQ(menu->activeAction(), mute) << "Down never reached Mute";
        QTest::keyClick(menu->windowHandle(), Qt::Key_Return);
    });
    rightClick(area, QPoint(500, onFirst.y()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return byKeys.shown; }, 5000)) << "no context menu opened";
    EXPECT_FALSE(byKeys.leftOpen);
    EXPECT_EQ(item->selection()->clips(), QList<core::Id>{second}) << "the right press selected the clip under it";
    EXPECT_EQ(s.historyIndex(), steps + 1);
    EXPECT_EQ(s.undoText(), QStringLiteral("Mute Clips"));
    EXPECT_TRUE(s.data()->clip(second)->mute);
    EXPECT_FALSE(s.data()->clip(clip)->mute);

    test::grabSettled(&window, shotPath("multitrack-after-menus.png"));
    ui::panels::dialogHooks() = hooks;
}
