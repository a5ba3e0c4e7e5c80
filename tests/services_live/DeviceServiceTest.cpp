// The device service on the fake device: how stored choices resolve, the notice of a
// missing device shown once, block sizes from the buffer setting, and its clamps.

#include "services/Preferences.h"

#include "LiveFixture.h"

#include <QSignalSpy>

using namespace cv;
using namespace cv::services;
using cv::test::LiveFixture;

namespace {

engine::DeviceInfo device(const char *id, const char *name)
{
    engine::DeviceInfo info;
    info.id = QString::fromLatin1(id);
    info.name = QString::fromLatin1(name);
    return info;
}

} // namespace

TEST(DeviceService, ResolvesAStoredChoiceByIdThenByNameThenToTheDefault)
{
    const QList<engine::DeviceInfo> listed{device("a1", "Desk"), device("b2", "Phones"), device("c3", "Phones")};
    struct Case {
        const char *what;
        const char *id;
        const char *name;
        const char *resolved;
        bool missing;
    } cases[] = {
        {"empty id: the system default", "", "Desk", "", false},
        {"listed id", "b2", "Desk", "b2", false},
        {"ids compare case-sensitively", "A1", "", "", true},
        {"id gone, name listed under a new id", "zz", "Desk", "a1", false},
        {"first of two devices of the name", "zz", "Phones", "b2", false},
        {"neither listed", "zz", "Gone", "", true},
        {"id gone, no name", "zz", "", "", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const DeviceResolution r = resolveDevice(listed, QString::fromLatin1(c.id), QString::fromLatin1(c.name));
        EXPECT_EQ(r.id, QString::fromLatin1(c.resolved));
        EXPECT_EQ(r.missing, c.missing);
    }
}

TEST(DeviceService, OpensTheOutputWithTheBlockOfTheBufferSetting)
{
    LiveFixture live;
    // 20 ms at 48 kHz is 960 frames; 1 ms would be 48, raised to the floor of 64.
    const struct {
        int ms;
        int frames;
    } cases[] = {{20, 960}, {1, 64}, {10, 480}, {2, 96}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ms);
        live.session().preferences()->setBufferMs(c.ms);
        ASSERT_TRUE(live.devices().openOutput().ok);
        EXPECT_EQ(live.device.outputConfig().blockFrames, c.frames);
        EXPECT_DOUBLE_EQ(live.devices().bufferLengthMs(), c.frames * 1000.0 / 48000.0);
    }
}

TEST(DeviceService, FallsBackToTheDefaultDeviceWithANoticeShownOnce)
{
    LiveFixture live;
    Preferences &prefs = *live.session().preferences();
    QSignalSpy problems(&live.devices(), &DeviceService::deviceProblem);

    // The stored id is gone but the name came back under a new id: no notice.
    prefs.setOutputDevice(QStringLiteral("old-id"));
    prefs.setOutputDeviceName(QStringLiteral("Fake Output"));
    ASSERT_TRUE(live.devices().openOutput().ok);
    EXPECT_EQ(live.device.outputConfig().deviceId, QStringLiteral("fake-out"));
    EXPECT_EQ(problems.count(), 0);
    EXPECT_TRUE(live.devices().chosenOutput().connected);

    prefs.setOutputDeviceName(QStringLiteral("Studio Monitor"));
    ASSERT_TRUE(live.devices().openOutput().ok);
    EXPECT_EQ(live.device.outputConfig().deviceId, QString());
    ASSERT_EQ(problems.count(), 1);
    EXPECT_EQ(problems.at(0).at(0).toString(),
              QStringLiteral("The audio output \"Studio Monitor\" is not connected. The system default device is used."));
    EXPECT_FALSE(live.devices().chosenOutput().connected);

    ASSERT_TRUE(live.devices().openOutput().ok);
    EXPECT_EQ(problems.count(), 1) << "the same notice again";

    // Resolving once clears the notice, so a new loss shows it again.
    prefs.setOutputDeviceName(QStringLiteral("Fake Output"));
    ASSERT_TRUE(live.devices().openOutput().ok);
    prefs.setOutputDeviceName(QStringLiteral("Studio Monitor"));
    ASSERT_TRUE(live.devices().openOutput().ok);
    EXPECT_EQ(problems.count(), 2);
}

TEST(DeviceService, SettersClampAndChangeNothingWhenTheValueStays)
{
    LiveFixture live;
    Preferences &prefs = *live.session().preferences();
    QSignalSpy changed(&live.devices(), &DeviceService::configurationChanged);

    live.devices().setBufferMs(0);
    EXPECT_EQ(prefs.bufferMs(), 1);
    live.devices().setBufferMs(900);
    EXPECT_EQ(prefs.bufferMs(), 500);
    const int before = changed.count();
    live.devices().setBufferMs(500);
    EXPECT_EQ(changed.count(), before);

    prefs.setDeviceSampleRate(44100);
    live.devices().setSampleRateMode(1, 4000);
    EXPECT_EQ(prefs.deviceSampleRateMode(), 1);
    EXPECT_EQ(prefs.deviceSampleRate(), 44100);

    // A device chosen by id stores the name the list gives it.
    live.devices().setOutputDevice(QStringLiteral("fake-out"));
    EXPECT_EQ(prefs.outputDeviceName(), QStringLiteral("Fake Output"));
    EXPECT_TRUE(live.devices().chosenOutput().connected);
}

TEST(DeviceService, ALostInputIsNotOpenedAgainByADeviceListChange)
{
    LiveFixture live;
    QSignalSpy problems(&live.devices(), &DeviceService::deviceProblem);
    ASSERT_TRUE(live.devices().openOutput().ok);
    ASSERT_TRUE(live.devices().openInput(2).ok);
    EXPECT_EQ(live.devices().inputChannels(), 2);

    emit live.device.deviceLost(false, QStringLiteral("unplugged"));
    LiveFixture::settle();
    ASSERT_GE(problems.count(), 1);
    EXPECT_EQ(problems.last().at(0).toString(), QStringLiteral("The audio input stopped: unplugged"));
    live.player().closeInput();

    emit live.device.devicesChanged();
    LiveFixture::settle();
    EXPECT_FALSE(live.devices().isInputOpen());
    EXPECT_TRUE(live.devices().isOutputOpen());
}

// Another device that comes or goes leaves what plays and records as it is: the streams open
// on the devices their choices resolve to are not opened again, so the transport plays on.
TEST(DeviceService, ADeviceListChangeLeavesStreamsThatResolveTheSame)
{
    LiveFixture live;
    live.f.openWave(live.f.wav(QStringLiteral("a.wav"), 2, 48000, 48000));
    ASSERT_TRUE(live.devices().openInput(2).ok);
    ASSERT_TRUE(live.transport().play());
    live.run(4800);
    ASSERT_TRUE(live.transport().isPlaying());
    QSignalSpy reopened(&live.devices(), &DeviceService::configurationChanged);
    QSignalSpy listed(&live.devices(), &DeviceService::devicesChanged);

    emit live.device.devicesChanged();
    LiveFixture::settle();
    EXPECT_EQ(listed.count(), 1);
    EXPECT_EQ(reopened.count(), 0);
    EXPECT_TRUE(live.transport().isPlaying());
    EXPECT_TRUE(live.devices().isInputOpen());
}
