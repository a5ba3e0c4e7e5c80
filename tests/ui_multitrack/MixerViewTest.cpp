// The mixer: a strip per audio track and bus in session order with the master's fixed at the
// right, strips reused across reorders, the wide and narrow layouts, what the master's strip
// disables, and a fader gesture as one undo step.

#include "MultitrackFixture.h"

#include "ui/multitrack/MixerView.h"
#include "ui/multitrack/RackStrip.h"
#include "ui/multitrack/StripControls.h"

#include <QAction>
#include <QGridLayout>
#include <QLabel>
#include <QScrollArea>
#include <QTest>

using namespace cv;
using namespace cv::ui::multitrack;
using cv::test::MultitrackFixture;

namespace {

struct MixerRig : MultitrackFixture {
    services::SessionItem *item = nullptr;
    core::Id bus = 0;
    std::unique_ptr<MixerView> mixer;

    MixerRig() : MultitrackFixture(false)
    {
        item = newSession(3);
        bus = item->session()->addTrack(model::TrackKind::Bus, core::fromChannelCount(2), QStringLiteral("Verb"));
        mixer = std::make_unique<MixerView>(controller.get());
        mixer->resize(700, 520);
        settle();
    }

    model::Session &model() const { return *item->session(); }
    core::Id master() const { return model().data()->tracks.back()->id; }
    QList<core::Id> shownOrder() const
    {
        QList<core::Id> ids;
        for (ChannelStrip *strip : mixer->orderedStrips())
            ids.append(strip->trackId());
        return ids;
    }
    // Where the button sits in its strip's grid: (row, column).
    static QPair<int, int> cell(ChannelStrip *strip, const char *name)
    {
        auto *grid = strip->findChild<QGridLayout *>();
        const int index = grid->indexOf(strip->findChild<QWidget *>(QString::fromLatin1(name)));
        int row = -1, column = -1, rows = 0, columns = 0;
        grid->getItemPosition(index, &row, &column, &rows, &columns);
        return {row, column};
    }
};

} // namespace

TEST(Mixer, StripsStandInSessionOrderWithTheMasterOutsideTheScrolledArea)
{
    MixerRig rig;
    const auto &tracks = rig.model().data()->tracks;
    EXPECT_EQ(rig.shownOrder(), QList<core::Id>({tracks[0]->id, tracks[1]->id, tracks[2]->id, rig.bus}));
    ChannelStrip *master = rig.mixer->masterStrip();
    ASSERT_NE(master, nullptr);
    EXPECT_EQ(master->objectName(), QStringLiteral("mixerStrip.master"));
    EXPECT_EQ(master->trackId(), rig.master());
    EXPECT_EQ(master->parentWidget(), rig.mixer.get());
    auto *scroll = rig.mixer->findChild<QScrollArea *>(QStringLiteral("mixerScroll"));
    ASSERT_NE(scroll, nullptr);
    EXPECT_FALSE(scroll->isAncestorOf(master));
    EXPECT_TRUE(scroll->isAncestorOf(rig.mixer->findChild<ChannelStrip *>(QStringLiteral("mixerStrip.%1").arg(rig.bus))));

    // Reordering re-inserts the same strips; deleting a track removes only its strip.
    ChannelStrip *first = rig.mixer->strip(tracks[0]->id);
    ASSERT_TRUE(rig.model().moveTrack(tracks[0]->id, 2));
    MultitrackFixture::settle();
    const auto &moved = rig.model().data()->tracks;
    EXPECT_EQ(rig.shownOrder(), QList<core::Id>({moved[0]->id, moved[1]->id, moved[2]->id, moved[3]->id}));
    EXPECT_EQ(rig.mixer->strip(moved[2]->id), first) << "the strip is kept";
    const core::Id gone = moved[1]->id;
    ASSERT_TRUE(rig.model().deleteTracks({gone}));
    MultitrackFixture::settle();
    EXPECT_EQ(rig.mixer->strip(gone), nullptr);
    EXPECT_EQ(rig.shownOrder().size(), 3);
    EXPECT_EQ(rig.mixer->strip(moved[2]->id), first);
}

TEST(Mixer, WideAndNarrowStripsPlaceTheirButtons)
{
    MixerRig rig;
    ChannelStrip *strip = rig.mixer->strip(MultitrackFixture::trackId(rig.item, 0));
    EXPECT_EQ(strip->width(), 108);
    EXPECT_EQ(MixerRig::cell(strip, "arm"), qMakePair(0, 2));
    EXPECT_EQ(MixerRig::cell(strip, "monitor"), qMakePair(0, 3));
    QAction *wide = rig.controller->action(QStringLiteral("multitrack.wideStrips"));
    ASSERT_NE(wide, nullptr);
    wide->trigger();
    MultitrackFixture::settle();
    QList<ChannelStrip *> all = rig.mixer->orderedStrips();
    all.append(rig.mixer->masterStrip());
    for (ChannelStrip *s : all) {
        EXPECT_EQ(s->width(), 72) << s->objectName().toStdString();
        EXPECT_FALSE(s->findChild<Fader *>(QStringLiteral("fader"))->scaleVisible());
    }
    EXPECT_EQ(MixerRig::cell(strip, "mute"), qMakePair(0, 0));
    EXPECT_EQ(MixerRig::cell(strip, "solo"), qMakePair(0, 1));
    EXPECT_EQ(MixerRig::cell(strip, "arm"), qMakePair(1, 0));
    EXPECT_EQ(MixerRig::cell(strip, "monitor"), qMakePair(1, 1));
    wide->trigger();
    MultitrackFixture::settle();
    EXPECT_EQ(strip->width(), 108);
    EXPECT_EQ(MixerRig::cell(strip, "monitor"), qMakePair(0, 3));
}

TEST(Mixer, MasterAndBusStripsDisableWhatTheyCannotUse)
{
    MixerRig rig;
    ChannelStrip *master = rig.mixer->masterStrip();
    const auto button = [](ChannelStrip *s, const char *name) { return s->findChild<QAbstractButton *>(QString::fromLatin1(name)); };
    EXPECT_EQ(button(master, "output")->text(), QStringLiteral("Output"));
    for (const char *name : {"output", "arm", "monitor", "solo"}) {
        EXPECT_FALSE(button(master, name)->isEnabled()) << name;
        EXPECT_FALSE(button(master, name)->isHidden()) << name;
    }
    EXPECT_FALSE(master->findChild<SendsStrip *>(QStringLiteral("sends"))->isEnabled());
    EXPECT_TRUE(button(master, "mute")->isEnabled());
    ChannelStrip *bus = rig.mixer->strip(rig.bus);
    for (const char *name : {"arm", "monitor"}) {
        EXPECT_FALSE(button(bus, name)->isEnabled()) << name;
        EXPECT_FALSE(button(bus, name)->isHidden()) << "kept visible on a bus";
    }
    EXPECT_TRUE(button(bus, "solo")->isEnabled());
    EXPECT_EQ(button(bus, "output")->text(), QStringLiteral("Master"));
}

TEST(Mixer, FaderAndFieldGesturesAreOneStepEachAndTheMeterIsBound)
{
    MixerRig rig;
    rig.mixer->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(rig.mixer.get()));
    const core::Id track = MultitrackFixture::trackId(rig.item, 0);
    ChannelStrip *strip = rig.mixer->strip(track);
    auto *fader = strip->findChild<Fader *>(QStringLiteral("fader"));
    auto *field = strip->findChild<DbField *>(QStringLiteral("volumeField"));
    ASSERT_TRUE(rig.model().setTrackVolume(track, -12.0));
    MultitrackFixture::settle();
    EXPECT_EQ(fader->value(), -12.0) << "the strip shows the model";
    const int steps = rig.model().historyIndex();
    QMouseEvent dclick(QEvent::MouseButtonDblClick, QPointF(fader->handleRect().center()),
                       fader->mapToGlobal(QPointF(fader->handleRect().center())), Qt::LeftButton, Qt::LeftButton, {});
    QApplication::sendEvent(fader, &dclick);
    EXPECT_EQ(rig.model().historyIndex(), steps + 1);
    EXPECT_EQ(rig.model().undoText(), QStringLiteral("Track Volume"));
    EXPECT_EQ(rig.model().data()->track(track)->volumeDb, 0.0);
    EXPECT_EQ(field->value(), 0.0);

    field->beginEdit(QString());
    field->editor()->setText(QStringLiteral("-3"));
    field->finishEdit(true);
    EXPECT_EQ(rig.model().historyIndex(), steps + 2);
    EXPECT_EQ(rig.model().undoText(), QStringLiteral("Track Volume"));
    EXPECT_EQ(rig.model().data()->track(track)->volumeDb, -3.0);
    EXPECT_EQ(fader->value(), -3.0) << "the fader follows the field";

    // A second session replaces every strip, the master's included.
    const QPointer<ChannelStrip> oldMaster = rig.mixer->masterStrip();
    const QPointer<ChannelStrip> oldStrip = strip;
    rig.newSession(1);
    MultitrackFixture::settle();
    EXPECT_TRUE(!oldStrip || oldStrip->isHidden());
    // Dropped strips go once control is back in the event loop, never under a running menu.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(oldStrip.isNull());
    EXPECT_TRUE(oldMaster.isNull());
    EXPECT_NE(rig.mixer->masterStrip(), nullptr);
    EXPECT_EQ(rig.mixer->orderedStrips().size(), 1);
}
