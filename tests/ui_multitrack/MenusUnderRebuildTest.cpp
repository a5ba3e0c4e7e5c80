// A menu of a track header or a mixer strip is still running when another item becomes
// active (a file handed over by a second start, a finished job, an item closed elsewhere):
// the widgets the rebuild drops, and the menu they own, outlive the menu's run, and go once
// it has returned.

#include "MultitrackFixture.h"

#include "ui/multitrack/MixerView.h"
#include "ui/multitrack/RackStrip.h"
#include "ui/multitrack/StripControls.h"
#include "ui/multitrack/TrackHeader.h"
#include "ui/panels/framework/PanelDialogs.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QPointer>
#include <QTest>

#include <functional>

using namespace cv;
using namespace cv::ui::multitrack;
using cv::test::MultitrackFixture;

namespace {

// A two-track session shown by a header column and a mixer on the same controller, so one change
// of item rebuilds both views.
struct ViewsRig : MultitrackFixture {
    services::SessionItem *item = nullptr;
    core::Id audio = 0;
    std::unique_ptr<HeaderColumn> column;
    std::unique_ptr<MixerView> mixer;

    ViewsRig() : MultitrackFixture(false)
    {
        item = newSession(2);
        audio = trackId(item, 0);
        EXPECT_TRUE(item->session()->setTrackHeight(audio, 100));
        controller->setViewSize(800, 400);
        column = std::make_unique<HeaderColumn>(controller.get());
        column->resize(column->width(), 600);
        column->show();
        mixer = std::make_unique<MixerView>(controller.get());
        mixer->resize(700, 520);
        mixer->show();
        // Both windows must be on screen before a test clicks in them or judges a widget by
        // whether it is hidden.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(column.get()));
        EXPECT_TRUE(QTest::qWaitForWindowExposed(mixer.get()));
        settle();
    }

    TrackHeader *header(core::Id track) const
    {
        // Found by object name, which holds only the track's id. Ids can repeat between sessions,
        // so a dropped header not yet deleted could answer for the new one.
        return column->findChild<TrackHeader *>(QStringLiteral("trackHeader.%1").arg(track));
    }
    ChannelStrip *strip(core::Id track) const
    {
        for (ChannelStrip *s : mixer->orderedStrips())
            if (s->trackId() == track)
                return s;
        return nullptr;
    }
};

void contextMenuOn(QWidget *widget, const QPoint &pos)
{
    // sendEvent() delivers at once, so the menu has opened and returned by the time this function
    // does. That is also why the event may live on the stack.
    QContextMenuEvent event(QContextMenuEvent::Mouse, pos, widget->mapToGlobal(pos));
    QApplication::sendEvent(widget, &event);
}

} // namespace

TEST(MenusUnderRebuild, WidgetsAMenuRunsOnOutliveItsRunWhenAnotherItemBecomesActive)
{
    struct Case {
        const char *name;
        // The widget that owns the menu, and how the user opens its menu.
        std::function<QWidget *(ViewsRig &)> owner;
        std::function<void(ViewsRig &, QWidget *)> open;
    };
    const Case cases[] = {
        {"header input button", [](ViewsRig &rig) -> QWidget * { return rig.header(rig.audio); },
         [](ViewsRig &, QWidget *owner) {
             QTest::mouseClick(owner->findChild<QWidget *>(QStringLiteral("input")), Qt::LeftButton);
         }},
        {"header track menu", [](ViewsRig &rig) -> QWidget * { return rig.header(rig.audio); },
         [](ViewsRig &, QWidget *owner) { contextMenuOn(owner, QPoint(60, 10)); }},
        {"mixer strip rack", [](ViewsRig &rig) -> QWidget * { return rig.strip(rig.audio); },
         [](ViewsRig &, QWidget *owner) {
             auto *rack = owner->findChild<RackStrip *>();
             contextMenuOn(rack, rack->rowRect(0).center());
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ViewsRig rig;
        // A guarded pointer turns null when the widget is deleted, so it can be tested afterwards
        // without touching freed memory.
        QPointer<QWidget> owner = c.owner(rig);
        ASSERT_TRUE(owner);
        int runs = 0;
        bool ownerLivedThroughRun = false;
        bool menuLivedThroughRun = false;
        // The hook stands in for the user's choice and runs while the opener is still waiting for
        // its menu, which lets the test switch items at that moment.
        ui::panels::dialogHooks().chooseMenuAction = [&](QMenu *menu) -> QAction * {
            ++runs;
            QPointer<QMenu> guard = menu;
            // What a second start's handover does while the menu is open.
            rig.newSession(1);
            QCoreApplication::processEvents();
            // Deletions already posted are carried out here, so an owner merely queued for
            // deletion by the rebuild would die under its menu.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            // Hidden as well as alive: this shows that the rebuild did drop the widget, and not
            // that nothing happened.
            ownerLivedThroughRun = owner && owner->isHidden();
            menuLivedThroughRun = !guard.isNull();
            return nullptr;
        };
        c.open(rig, owner);
        // The hook outlives this pass of the loop but refers to its local variables, so it is
        // cleared before they go.
        ui::panels::dialogHooks().chooseMenuAction = nullptr;
        ASSERT_EQ(runs, 1) << "the menu was not opened";
        EXPECT_TRUE(ownerLivedThroughRun) << "the widget was deleted under its running menu";
        EXPECT_TRUE(menuLivedThroughRun);
        // Back outside the menu, a turn of the event loop lets the postponed deletion happen. The
        // look-ups by id come after it.
        QTest::qWait(1);
        EXPECT_TRUE(owner.isNull()) << "the dropped widget went once the menu returned";
        const core::Id shown = MultitrackFixture::trackId(rig.session->activeSessionItem(), 0);
        EXPECT_NE(rig.header(shown), nullptr);
        EXPECT_NE(rig.strip(shown), nullptr);
    }
}
