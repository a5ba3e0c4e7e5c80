// The editor's transport controller: without an engine the position it keeps itself, with
// the engine host on the fake device play, stop, locate, loop, shuttle, holds and the marker
// navigation, and the registries through which the shell hands it the engine and the
// multitrack view's commands.

#include "EditorFixture.h"
#include "RecordingView.h"

#include "model/WaveSelection.h"
#include "services/Preferences.h"
#include "services/MultitrackService.h"
#include "services/SessionItem.h"
#include "services/live/RecordingService.h"
#include "services/live/TransportService.h"
#include "ui/editor/Hub.h"
#include "ui/editor/TimeWidget.h"
#include "ui/editor/Transport.h"

#include <QLabel>
#include <QSignalSpy>
#include <QTest>

using namespace cv;
using cv::ui::editor::Transport;

namespace {

constexpr int kTransportRate = 48000;
constexpr qint64 kLength = 3 * kTransportRate;

// Markers: a cue at 1 s and a range from 2 s to 2.5 s.
void addMarkers(services::WaveItem *item)
{
    model::Marker cue;
    cue.start = kTransportRate;
    item->document()->addMarker(cue);
    model::Marker range;
    range.start = 2 * kTransportRate;
    range.length = kTransportRate / 2;
    item->document()->addMarker(range);
}

// The signals of a controller by name, in the order they came.
struct SignalOrder : QObject {
    QStringList names;
    explicit SignalOrder(Transport *t)
    {
        connect(t, &Transport::changed, this, [this] { names.append(QStringLiteral("changed")); });
        connect(t, &Transport::positionChanged, this, [this] { names.append(QStringLiteral("position")); });
        connect(t, &Transport::itemChanged, this, [this] { names.append(QStringLiteral("item")); });
    }
};

void select(services::WaveItem *item, qint64 start, qint64 length)
{
    model::WaveSelectionState state;
    state.range = {start, length};
    item->selection()->setState(state);
}

struct Live : test::LiveEditorFixture {
    ui::editor::Hub hub;
    services::WaveItem *item = nullptr;

    Live()
    {
        session->preferences()->setReturnOnStop(false);
        item = open(soxFile(QStringLiteral("a.wav"), kTransportRate, 2, {"3", "sine", "300", "sine", "500"}));
        EXPECT_TRUE(item);
        hub.attach(services());
        services::EngineHosts::instance()->set(session.get(), host.get());
    }
    ~Live() { services::EngineHosts::instance()->clear(session.get()); }

    Transport &t() { return *hub.transport(); }
    services::TransportService &service() { return *host->transport(); }
};

} // namespace

TEST(EditorTransport, WithoutAnEngineKeepsAPositionOfItsOwn)
{
    test::EditorFixture f;
    services::WaveItem *item = f.open(f.soxFile(QStringLiteral("a.wav"), kTransportRate, 1, {"3", "sine", "300"}));
    ASSERT_TRUE(item);
    addMarkers(item);
    ui::editor::Hub hub;
    hub.attach(f.services());
    Transport &t = *hub.transport();
    EXPECT_FALSE(t.hasEngine());
    EXPECT_EQ(t.length(), kLength);
    EXPECT_FALSE(t.canPlay());

    QSignalSpy moved(&t, &Transport::positionChanged);
    const struct {
        qint64 frame;
        qint64 position;
        int announced;
    } cases[] = {{-5, 0, 0}, {1000, 1000, 1}, {1000, 1000, 1}, {kLength + 10, kLength, 2}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.frame);
        t.locate(c.frame);
        EXPECT_EQ(t.position(), c.position);
        EXPECT_EQ(t.cursor(), c.position);
        EXPECT_EQ(moved.count(), c.announced);
    }

    // Marker edges in order, then the end; and back.
    t.goToStart();
    QList<qint64> visited;
    for (int i = 0; i < 4; ++i) {
        t.nextMarker();
        visited.append(t.position());
    }
    EXPECT_EQ(visited, (QList<qint64>{kTransportRate, 2 * kTransportRate, 2 * kTransportRate + kTransportRate / 2, kLength}));
    t.locate(kTransportRate + 960);
    t.previousMarker();
    EXPECT_EQ(t.position(), kTransportRate) << "stopped, no margin: the cue just behind";
    t.previousMarker();
    EXPECT_EQ(t.position(), 0);
    t.stepBy(1.25);
    EXPECT_EQ(t.position(), 60000);
    t.goToEnd();
    EXPECT_EQ(t.position(), kLength);

    // Playback commands do nothing without an engine; scrubbing falls back to locating.
    t.play();
    t.toggleRecord();
    EXPECT_FALSE(t.isPlaying());
    t.scrubBegin(500);
    EXPECT_FALSE(t.isScrubbing());
    EXPECT_EQ(t.position(), 500);

    // An edit that shortens the file pulls the position in.
    t.goToEnd();
    ASSERT_TRUE(item->document()->deleteAudio({0, kTransportRate}));
    EXPECT_EQ(t.position(), kLength - kTransportRate);

    // Another active item starts at 0, announced item first.
    services::WaveItem *other = f.open(f.soxFile(QStringLiteral("b.wav"), kTransportRate, 1, {"1", "sine", "300"}));
    ASSERT_TRUE(other);
    f.session->setActiveItem(item);
    t.locate(700);
    SignalOrder order(&t);
    f.session->setActiveItem(other);
    EXPECT_EQ(t.position(), 0);
    EXPECT_EQ(order.names, (QStringList{QStringLiteral("item"), QStringLiteral("position"), QStringLiteral("changed")}));
}

TEST(EditorTransport, PlaysStopsLocatesAndLoopsThroughTheEngineHost)
{
    Live live;
    Transport &t = live.t();
    ASSERT_TRUE(t.hasEngine());
    ASSERT_TRUE(t.canPlay());

    t.locate(-5);
    EXPECT_EQ(live.service().cursor(), 0);
    t.locate(kLength + 100);
    EXPECT_EQ(live.service().cursor(), kLength);
    t.locate(24000);
    EXPECT_EQ(t.cursor(), 24000);

    t.play();
    EXPECT_TRUE(t.isPlaying());
    EXPECT_TRUE(t.isActive());
    live.run(9600);
    EXPECT_NEAR(double(t.position()), 24000.0 + 9600.0, 2.0 * live.block());
    t.stop();
    EXPECT_FALSE(t.isPlaying());
    const qint64 stoppedAt = t.cursor();
    EXPECT_NEAR(double(stoppedAt), 24000.0 + 9600.0, 2.0 * live.block());
    EXPECT_EQ(t.position(), stoppedAt);

    // Looping the whole file keeps it playing past its end.
    t.setLoop(true);
    EXPECT_TRUE(t.isLooping());
    t.locate(kLength - 4800);
    t.togglePlay();
    live.run(3 * 9600);
    EXPECT_TRUE(t.isPlaying());
    EXPECT_LT(t.position(), kLength - 4800) << "wrapped around to the start";
    t.togglePlay();
    EXPECT_FALSE(t.isPlaying());
    t.setLoop(false);
    EXPECT_FALSE(t.isLooping());

    // Played to its end, the file stops there and the cursor stays at the end; Play then
    // plays the file again from its start.
    t.locate(kLength - 2400);
    t.play();
    live.run(9600);
    EXPECT_FALSE(t.isPlaying());
    EXPECT_EQ(t.position(), kLength);
    t.play();
    EXPECT_TRUE(t.isPlaying());
    live.run(9600);
    EXPECT_NEAR(double(t.position()), 9600.0, 2.0 * live.block());
}

TEST(EditorTransport, ASelectionMarksWhereToPlayFromUnlessOnlyTheSelectionPlays)
{
    // Selection 0.5 .. 0.8 s: the cursor inside plays from it, outside from the selection's
    // start; with "play selection only" or a loop the selection itself plays from its start.
    const struct {
        bool selectionOnly;
        bool loop;
        qint64 cursor;
        qint64 expected;
    } table[] = {
        {false, false, 28800, 28800}, {false, false, 9600, 24000}, {false, false, 38400, 24000},
        {true, false, 28800, 24000},  {false, true, 28800, 24000},
    };
    for (const auto &c : table) {
        SCOPED_TRACE(testing::Message() << c.selectionOnly << " " << c.loop << " " << c.cursor);
        Live live;
        Transport &t = live.t();
        select(live.item, 0, 0);
        t.locate(c.cursor);
        select(live.item, 24000, 14400);
        t.setPlaySelectionOnly(c.selectionOnly);
        t.setLoop(c.loop);
        t.play();
        ASSERT_TRUE(t.isPlaying());
        EXPECT_EQ(live.service().cursor(), c.expected);
        t.stop();
    }

    // The choice is kept in the settings, and an unchanged value is not announced.
    Live live;
    EXPECT_TRUE(live.t().playSelectionOnly()) << "the default";
    QSignalSpy changed(&live.t(), &Transport::changed);
    live.t().setPlaySelectionOnly(true);
    EXPECT_EQ(changed.count(), 0);
    live.t().setPlaySelectionOnly(false);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_FALSE(live.session->preferences()->value(QStringLiteral("editor/playSelectionOnly"), true).toBool());
}

TEST(EditorTransport, NavigatesMarkersInOrderWithAMarginWhilePlaying)
{
    Live live;
    Transport &t = live.t();
    addMarkers(live.item);
    t.goToStart();
    QList<qint64> visited;
    for (int i = 0; i < 4; ++i) {
        t.nextMarker();
        visited.append(live.service().cursor());
    }
    EXPECT_EQ(visited, (QList<qint64>{kTransportRate, 2 * kTransportRate, 2 * kTransportRate + kTransportRate / 2, kLength}));

    // Stopped just after the cue, going back lands on it ...
    t.locate(kTransportRate + 960);
    t.previousMarker();
    EXPECT_EQ(t.cursor(), kTransportRate);
    // ... while playing there, half a second of margin passes over it to the start.
    t.locate(kTransportRate);
    t.play();
    live.run(4800);
    ASSERT_TRUE(t.isPlaying());
    ASSERT_GT(t.position(), kTransportRate);
    ASSERT_LT(t.position(), kTransportRate + kTransportRate / 2);
    t.previousMarker();
    EXPECT_EQ(t.cursor(), 0);
    t.stop();
}

TEST(EditorTransport, ShuttleDoublesItsSpeedAndAHoldResumesOnlyPlainPlayback)
{
    Live live;
    Transport &t = live.t();
    QList<double> speeds;
    for (int i = 0; i < 5; ++i) {
        t.shuttleForward();
        speeds.append(t.shuttleSpeed());
    }
    EXPECT_EQ(speeds, (QList<double>{1, 2, 4, 8, 8}));
    t.shuttleReverse();
    EXPECT_EQ(t.shuttleSpeed(), -1.0) << "reversing while going forward starts at -1";
    t.shuttleReverse();
    EXPECT_EQ(t.shuttleSpeed(), -2.0);
    t.shuttleStop();
    EXPECT_FALSE(t.isPlaying());

    // A hold begun during plain playback plays on from where it was released ...
    t.locate(48000);
    t.play();
    live.run(960);
    t.holdShuttle(4.0);
    EXPECT_EQ(t.shuttleSpeed(), 4.0);
    live.run(4800);
    const qint64 released = live.service().position();
    t.releaseShuttle();
    EXPECT_TRUE(t.isPlaying());
    EXPECT_EQ(t.shuttleSpeed(), 0.0);
    EXPECT_NEAR(double(live.service().cursor()), double(released), 1.0);
    t.stop();
    // ... one begun while stopped leaves the transport stopped where it was released.
    t.locate(48000);
    t.holdShuttle(-4.0);
    live.run(4800);
    t.releaseShuttle();
    EXPECT_FALSE(t.isPlaying());
    EXPECT_LT(t.cursor(), 48000);
}

TEST(EditorTransport, TogglePlayWhileRecordingStopsTheRecordingAndThePositionFollowsTheTake)
{
    Live live;
    live.device.setInputGenerator([](qint64, int) { return 0.25f; });
    Transport &t = live.t();
    select(live.item, 12000, 0);
    t.toggleRecord();
    ASSERT_TRUE(t.isRecording()) << live.messages.join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(t.canPlay());
    t.locate(0);
    live.run(9600);
    EXPECT_GT(live.host->recording()->recordedFrames(), 0);
    EXPECT_EQ(t.position(), 12000 + live.host->recording()->recordedFrames());

    QSignalSpy changed(&t, &Transport::changed);
    t.togglePlay();
    EXPECT_FALSE(t.isRecording());
    EXPECT_GE(changed.count(), 1);
    EXPECT_EQ(live.item->document()->length(), kLength) << "overwritten, not inserted";
}

// A recording into a session runs on past the session's end: the position, and the time
// display with it, is the recording's, not the session's end.
TEST(EditorTransport, ASessionRecordingPastTheEndShowsTheRecordingPosition)
{
    test::LiveEditorFixture f;
    f.session->preferences()->setReturnOnStop(false);
    f.device.setInputGenerator([](qint64, int) { return 0.25f; });
    services::SessionItem *item = nullptr;
    ASSERT_TRUE(f.session->newSession({QString(), kTransportRate, 32, core::fromChannelCount(2), 1, {}}, &item).ok);
    const core::Id track = item->session()->data()->tracks[0]->id;
    const QString clip = f.soxFile(QStringLiteral("a.wav"), kTransportRate, 2, {"0.25", "sine", "300"});
    ASSERT_TRUE(f.session->multitrackService()->insertFile(item, track, clip, 0).ok);
    ASSERT_TRUE(item->session()->setTrackRecordArm(track, true));
    ui::editor::Hub hub;
    hub.attach(f.services());
    services::EngineHosts::instance()->set(f.session.get(), f.host.get());
    ui::editor::TimeWidget time(&hub);
    auto *display = time.findChild<QLabel *>(QStringLiteral("editor.timeDisplay"));
    ASSERT_TRUE(display);
    Transport &t = *hub.transport();
    ASSERT_EQ(t.length(), kTransportRate / 4);

    const services::OpResult started = f.host->recording()->startSession(item, {});
    ASSERT_TRUE(started.ok) << started.message.toStdString();
    f.run(kTransportRate);
    ASSERT_TRUE(t.isRecording());
    const qint64 recorded = f.host->transport()->position();
    EXPECT_GE(recorded, kTransportRate - 2 * f.block());
    EXPECT_EQ(t.position(), recorded);
    EXPECT_TRUE(QTest::qWaitFor([&] { return display->text() == hub.formatTime(recorded); }, 2000))
        << display->text().toStdString() << " where the recording is at " << hub.formatTime(recorded).toStdString();
    ASSERT_TRUE(f.host->recording()->stop().ok);
    services::EngineHosts::instance()->clear(f.session.get());
}

TEST(EditorTransport, TheRegistriesReachEveryLiveController)
{
    test::LiveEditorFixture f;
    f.open(f.soxFile(QStringLiteral("a.wav"), kTransportRate, 1, {"1", "sine", "300"}));
    ui::editor::Hub one, two;
    one.attach(f.services());
    two.attach(f.services());
    EXPECT_FALSE(one.transport()->hasEngine());

    one.transport()->locate(4800);
    QSignalSpy rebound(two.transport(), &Transport::changed);
    services::EngineHosts::instance()->set(f.session.get(), f.host.get());
    EXPECT_TRUE(one.transport()->hasEngine());
    EXPECT_TRUE(two.transport()->hasEngine());
    EXPECT_EQ(rebound.count(), 1);
    EXPECT_EQ(f.host->transport()->cursor(), 4800) << "the kept position is handed to the engine";
    // The host it already has: no rebinding, nothing announced.
    services::EngineHosts::instance()->set(f.session.get(), f.host.get());
    EXPECT_EQ(rebound.count(), 1);

    test::RecordingView view;
    ui::editor::registerViewCommands(f.session.get(), &view);
    EXPECT_EQ(rebound.count(), 2);
    ASSERT_EQ(ui::editor::viewCommands(f.session.get()), &view);
    ui::editor::viewCommands(f.session.get())->zoomIn();
    EXPECT_EQ(view.called, QStringList{QStringLiteral("zoomIn")});
    ui::editor::registerViewCommands(f.session.get(), nullptr);
    EXPECT_EQ(ui::editor::viewCommands(f.session.get()), nullptr);

    // A host destroyed without being cleared reads as none.
    f.host.reset();
    EXPECT_FALSE(one.transport()->hasEngine());
    one.transport()->rebindEngine();
    EXPECT_FALSE(one.transport()->isPlaying());
    services::EngineHosts::instance()->clear(f.session.get());
}
