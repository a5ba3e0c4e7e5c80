// The mixer as the user sees it: a strip per audio track and bus in session order with the
// master's fixed at the right while the others scroll, the wide and narrow layouts, what the
// master's strip disables, and a fader gesture as one undo step.

#include "MultitrackFixture.h"

#include "ui/kit/Theme.h"
#include "ui/multitrack/MixerView.h"
#include "ui/multitrack/RackStrip.h"
#include "ui/multitrack/StripControls.h"

#include <QAbstractButton>
#include <QAction>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <algorithm>
#include <cmath>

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
};

} // namespace

TEST(Mixer, StripsStandInSessionOrderAndTheMasterStaysInSightWhileTheOthersScroll)
{
    MixerRig rig;
    rig.mixer->resize(360, 520); // room for two strips beside the master's: the rest scroll
    rig.mixer->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(rig.mixer.get()));
    MultitrackFixture::settle();
    // Each track's strip by where it shows, left to right in the mixer.
    const auto shownLeftToRight = [&rig] {
        QList<QPair<int, core::Id>> placed;
        for (ChannelStrip *strip : rig.mixer->findChildren<ChannelStrip *>())
            if (strip->isVisibleTo(rig.mixer.get()) && strip != rig.mixer->masterStrip())
                placed.append({strip->mapTo(rig.mixer.get(), QPoint(0, 0)).x(), strip->trackId()});
        std::sort(placed.begin(), placed.end());
        QList<core::Id> ids;
        for (const auto &p : placed)
            ids.append(p.second);
        return ids;
    };
    const auto &tracks = rig.model().data()->tracks;
    EXPECT_EQ(shownLeftToRight(), QList<core::Id>({tracks[0]->id, tracks[1]->id, tracks[2]->id, rig.bus}));
    ChannelStrip *master = rig.mixer->masterStrip();
    ASSERT_NE(master, nullptr);
    EXPECT_EQ(master->trackId(), rig.master());
    const QRect masterPlace(master->mapTo(rig.mixer.get(), QPoint(0, 0)), master->size());
    EXPECT_EQ(masterPlace.right(), rig.mixer->width() - 1) << "the master's strip ends the mixer at its right";

    // Scrolled to the end: the others move left under the master's, which stays where it was.
    auto *scroll = rig.mixer->findChild<QScrollArea *>(QStringLiteral("mixerScroll"));
    ASSERT_NE(scroll, nullptr);
    ASSERT_GT(scroll->horizontalScrollBar()->maximum(), 0);
    ChannelStrip *first = rig.mixer->strip(tracks[0]->id);
    const int firstX = first->mapTo(rig.mixer.get(), QPoint(0, 0)).x();
    scroll->horizontalScrollBar()->setValue(scroll->horizontalScrollBar()->maximum());
    MultitrackFixture::settle();
    EXPECT_EQ(first->mapTo(rig.mixer.get(), QPoint(0, 0)).x(), firstX - scroll->horizontalScrollBar()->maximum());
    EXPECT_EQ(QRect(master->mapTo(rig.mixer.get(), QPoint(0, 0)), master->size()), masterPlace);

    // A moved track's strip moves with it; a deleted track's strip goes.
    ASSERT_TRUE(rig.model().moveTrack(tracks[0]->id, 2));
    MultitrackFixture::settle();
    const auto &moved = rig.model().data()->tracks;
    EXPECT_EQ(shownLeftToRight(), QList<core::Id>({moved[0]->id, moved[1]->id, moved[2]->id, moved[3]->id}));
    const core::Id gone = moved[1]->id;
    ASSERT_TRUE(rig.model().deleteTracks({gone}));
    MultitrackFixture::settle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(shownLeftToRight(), QList<core::Id>({moved[0]->id, moved[2]->id, moved[3]->id}));
}

TEST(Mixer, NarrowStripsStackTheirButtonsInTwoRowsThatStillWork)
{
    MixerRig rig;
    rig.mixer->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(rig.mixer.get()));
    const core::Id track = MultitrackFixture::trackId(rig.item, 0);
    ChannelStrip *strip = rig.mixer->strip(track);
    // Where a button shows inside its strip.
    const auto place = [&strip](const char *name) {
        auto *button = strip->findChild<QAbstractButton *>(QString::fromLatin1(name));
        return QRect(button->mapTo(strip, QPoint(0, 0)), button->size());
    };
    const auto oneRow = [&](const QStringList &names) {
        for (int i = 1; i < names.size(); ++i) {
            const QRect left = place(names.at(i - 1).toLatin1().constData());
            const QRect right = place(names.at(i).toLatin1().constData());
            EXPECT_EQ(right.top(), left.top()) << names.at(i).toStdString();
            EXPECT_GT(right.left(), left.right()) << names.at(i).toStdString();
        }
    };
    EXPECT_EQ(strip->width(), 108);
    oneRow({"mute", "solo", "arm", "monitor"});

    QAction *narrow = rig.controller->action(QStringLiteral("multitrack.wideStrips"));
    ASSERT_NE(narrow, nullptr);
    narrow->trigger();
    MultitrackFixture::settle();
    QList<ChannelStrip *> all = rig.mixer->orderedStrips();
    all.append(rig.mixer->masterStrip());
    for (ChannelStrip *s : all) {
        EXPECT_EQ(s->width(), 72) << s->objectName().toStdString();
        EXPECT_FALSE(s->findChild<Fader *>(QStringLiteral("fader"))->scaleVisible());
    }
    oneRow({"mute", "solo"});
    oneRow({"arm", "monitor"});
    EXPECT_GT(place("arm").top(), place("mute").bottom());
    EXPECT_EQ(place("arm").left(), place("mute").left());
    for (const char *name : {"mute", "solo", "arm", "monitor"})
        EXPECT_TRUE(strip->rect().contains(place(name))) << name << " lies inside the narrow strip";
    QTest::mouseClick(strip->findChild<QAbstractButton *>(QStringLiteral("solo")), Qt::LeftButton);
    EXPECT_TRUE(rig.model().data()->track(track)->solo);

    narrow->trigger();
    MultitrackFixture::settle();
    EXPECT_EQ(strip->width(), 108);
    oneRow({"mute", "solo", "arm", "monitor"});
}

// At every height a fader takes, its scale labels the 0 dB mark, where a mix is set: the label
// above it closer than 10 pixels gives way, not the "0".
TEST(Mixer, TheFaderScaleLabelsItsZeroAtEveryHeight)
{
    Fader fader;
    const QColor ink = ui::Theme::color(ui::Theme::text);
    int dropped = 0;
    for (int height = fader.minimumSizeHint().height(); height <= 420; ++height) {
        fader.resize(fader.sizeHint().width(), height);
        const QImage picture = fader.grab().toImage();
        // The label's box, right-aligned left of the tick; the tick itself stands outside it.
        const int y = int(std::lround(fader.yForDb(0)));
        const QRect box(0, y - 7, fader.grooveRect().left() - 11, 14);
        int inked = 0;
        for (int px = box.left(); px <= box.right(); ++px)
            for (int py = box.top(); py <= box.bottom(); ++py) {
                const QColor c = picture.pixelColor(px, py);
                inked += std::abs(c.red() - ink.red()) + std::abs(c.green() - ink.green()) + std::abs(c.blue() - ink.blue()) < 40;
            }
        if (inked < 3) {
            ++dropped;
            ADD_FAILURE() << "no \"0\" beside the mark at " << y << " on a fader " << height << " high";
        }
        if (dropped > 3)
            break;
    }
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

// With an audio file in front no session is bound: the page says what it shows instead of
// standing empty, and the strips come back with the session.
TEST(Mixer, WithoutASessionThePageSaysWhatItShows)
{
    MixerRig rig;
    rig.mixer->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(rig.mixer.get()));
    auto *note = rig.mixer->findChild<QLabel *>(QStringLiteral("mixerEmptyNote"));
    auto *scroll = rig.mixer->findChild<QScrollArea *>(QStringLiteral("mixerScroll"));
    ASSERT_TRUE(note && scroll);
    EXPECT_FALSE(note->isVisible());
    EXPECT_TRUE(scroll->isVisible());

    services::OpenItem *file = nullptr;
    ASSERT_TRUE(rig.session->newFile(services::NewFileSettings{}, &file).ok);
    ASSERT_EQ(rig.session->activeItem(), file);
    MultitrackFixture::settle();
    EXPECT_TRUE(note->isVisible());
    EXPECT_FALSE(scroll->isVisible());
    EXPECT_EQ(rig.mixer->masterStrip(), nullptr);
    // The session is open in the other tab: the note points there, not to opening one.
    EXPECT_EQ(note->text(), QStringLiteral("The Mixer shows the tracks of the multitrack session in front. Bring a "
                                           "session's tab to the front to see its tracks."));
    // The note stands whole in the page, its lines wrapped to the page's width.
    const QRect place(note->mapTo(rig.mixer.get(), QPoint(0, 0)), note->size());
    EXPECT_TRUE(rig.mixer->rect().contains(place));
    EXPECT_GE(note->height(), note->heightForWidth(note->width()));

    rig.session->setActiveItem(rig.item);
    MultitrackFixture::settle();
    EXPECT_FALSE(note->isVisible());
    EXPECT_TRUE(scroll->isVisible());
    EXPECT_EQ(rig.mixer->orderedStrips().size(), 4);

    // With the file in front and the session closed, no session is open anywhere.
    rig.session->setActiveItem(file);
    MultitrackFixture::settle();
    ASSERT_TRUE(rig.session->close(rig.item).ok);
    rig.item = nullptr;
    MultitrackFixture::settle();
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(note->text(), QStringLiteral("The Mixer shows the tracks of a multitrack session. Open a session, or "
                                           "make one with File > New > Multitrack Session."));
}
