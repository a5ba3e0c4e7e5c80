// The module's two panels around their one controller, and the registration of the
// program's engine.

#include "MultitrackFixture.h"

#include "ui/multitrack/MixerView.h"
#include "ui/multitrack/MultitrackPanels.h"
#include "ui/multitrack/TrackView.h"

#include <QSignalSpy>

using namespace cv;
using namespace cv::ui::multitrack;
using cv::test::MultitrackFixture;

// Follows the two panels and their pages through creation, attaching and deletion, then checks the
// lookup of engine hosts by session. The panels share a controller of their own, separate from the
// fixture's, and it must bind once though both attach. QPointer and QSignalSpy make its lifetime
// and its bindings visible from outside.
TEST(MultitrackPanels, TwoPanelsShareOneController)
{
    MultitrackFixture f(false);
    // On the heap because the test deletes it by hand below, to see the controller go with the
    // last panel.
    auto *owner = new QObject;
    const QList<ui::IPanel *> panels = createPanels(owner);
    ASSERT_EQ(panels.size(), 2);
    auto *timeline = dynamic_cast<TrackViewPanel *>(panels[0]);
    auto *mixer = dynamic_cast<MixerPanel *>(panels[1]);
    ASSERT_TRUE(timeline && mixer);
    EXPECT_EQ(timeline->id(), QStringLiteral("multitrack"));
    EXPECT_EQ(mixer->id(), QStringLiteral("mixer"));
    EXPECT_EQ(timeline->title(), QStringLiteral("Multitrack"));
    EXPECT_EQ(mixer->title(), QStringLiteral("Mixer"));
    EXPECT_EQ(timeline->dockArea(), 4);
    EXPECT_EQ(mixer->dockArea(), 8);
    EXPECT_EQ(timeline->object()->parent(), owner);
    EXPECT_EQ(timeline->controller(), mixer->controller());
    EXPECT_TRUE(mixer->menuEntries().isEmpty());

    // Pages are made on first use, once, and again after the dock deleted them.
    QWidget *page = timeline->widget();
    ASSERT_TRUE(qobject_cast<TrackView *>(page));
    EXPECT_EQ(timeline->widget(), page);
    EXPECT_EQ(qobject_cast<TrackView *>(page)->controller(), timeline->controller());
    delete page;
    // The panel has to notice that its page was deleted elsewhere; a kept raw pointer would dangle
    // here.
    QWidget *again = timeline->widget();
    EXPECT_TRUE(qobject_cast<TrackView *>(again));
    QWidget *strips = mixer->widget();
    EXPECT_TRUE(qobject_cast<MixerView *>(strips));

    // Both panels attach; the controller binds once.
    services::SessionItem *item = f.newSession(1);
    QPointer<Controller> controller = timeline->controller();
    // Set up before the first attach, so no binding is missed.
    QSignalSpy bound(controller.data(), &Controller::sessionBound);
    timeline->attach(f.services());
    mixer->attach(f.services());
    EXPECT_EQ(bound.count(), 1);
    EXPECT_EQ(controller->item(), item);

    // The controller lives as long as either panel.
    delete timeline->object();
    EXPECT_TRUE(controller);
    delete owner;
    EXPECT_FALSE(controller);
    // The pages outlive their panels and the controller, so their destructors run without one; the
    // test owns them by now.
    delete again;
    delete strips;
}

TEST(MultitrackPanels, TheEngineHostsAnswerOnlyForTheirSession)
{
    // Never registered, so it serves as the session that must get no host.
    services::Session other;
    MultitrackFixture f;
    services::EngineHosts *hosts = services::EngineHosts::instance();
    EXPECT_EQ(hosts->hostFor(f.session.get()), f.host.get());
    EXPECT_EQ(hosts->hostFor(&other), nullptr);
    EXPECT_EQ(hosts->hostFor(nullptr), nullptr);

    hosts->clear(&other);
    EXPECT_EQ(hosts->hostFor(f.session.get()), f.host.get()) << "another session's clearing leaves it";
    hosts->clear(f.session.get());
    EXPECT_EQ(hosts->hostFor(f.session.get()), nullptr);

    // Registered again so that the null host below has an entry to remove.
    hosts->set(f.session.get(), f.host.get());
    hosts->set(f.session.get(), nullptr);
    EXPECT_EQ(hosts->hostFor(f.session.get()), nullptr) << "a null host clears";
}
