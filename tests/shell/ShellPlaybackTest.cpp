// The window's transport plays what the shell opened, and its recording is committed before
// the window asks about unsaved changes, through the engine on its device.
#include "ShellFixture.h"

#include "engine/Graph.h"
#include "engine/live/FakeAudioDevice.h"
#include "engine/live/Player.h"
#include "model/WaveDocument.h"
#include "services/WaveItem.h"
#include "services/live/EngineHost.h"
#include "services/live/RecordingService.h"
#include "services/live/TransportService.h"
#include "ui/panels/analysis/LevelsBars.h"
#include "ui/kit/Theme.h"
#include "ui/panels/framework/EngineFeed.h"

#include <QAction>
#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace cv::test {

namespace {

// The first frame from which the device played `count` frames of `expected` (interleaved,
// `channels` wide) on every channel; -1 when nowhere.
core::Frames heardAt(const engine::FakeAudioDevice &device, const std::vector<float> &expected, int channels,
                     core::Frames count)
{
    for (core::Frames at = 0; at + count <= device.capturedFrames(); ++at) {
        bool same = true;
        for (int c = 0; c < channels && same; ++c) {
            const float *out = device.captured(c);
            for (core::Frames j = 0; j < count && same; ++j)
                same = std::fabs(out[at + j] - expected[size_t(j * channels + c)]) <= 1e-6f;
        }
        if (same)
            return at;
    }
    return -1;
}

// A machine whose sound system lists no output, or lists one that refuses to open.
class RefusingDevice : public engine::FakeAudioDevice
{
public:
    explicit RefusingDevice(bool listsOutput)
        : m_listsOutput(listsOutput)
    {
    }
    QList<engine::DeviceInfo> outputDevices() const override
    {
        return m_listsOutput ? engine::FakeAudioDevice::outputDevices() : QList<engine::DeviceInfo>();
    }
    bool openOutput(const engine::DeviceConfig &, BlockCallback, QString *error) override
    {
        if (error)
            *error = QStringLiteral("The audio output device was not found.");
        return false;
    }

private:
    bool m_listsOutput;
};

// A machine whose sound system lists the inputs a test gives it, as the platform's device
// does: an input opens by its id, the system default only when one of them is the default.
class ListedInputsDevice : public engine::FakeAudioDevice
{
public:
    QList<engine::DeviceInfo> inputs;

    QList<engine::DeviceInfo> inputDevices() const override { return inputs; }
    bool openInput(const engine::DeviceConfig &config, BlockCallback callback, QString *error) override
    {
        const bool listed = std::any_of(inputs.cbegin(), inputs.cend(), [&config](const engine::DeviceInfo &input) {
            return config.deviceId.isEmpty() ? input.isDefault : input.id == config.deviceId;
        });
        if (listed)
            return engine::FakeAudioDevice::openInput(config, std::move(callback), error);
        if (error)
            *error = QStringLiteral("The audio input device was not found.");
        return false;
    }
    void setInputs(QList<engine::DeviceInfo> listed)
    {
        inputs = std::move(listed);
        emit devicesChanged();
    }
};

} // namespace

TEST_F(ShellTest, WithoutAnOutputTheTransportSaysSoAndOffersNoPlay)
{
    if (!haveTool("sox"))
        GTEST_SKIP() << "sox is not installed";
    const QString wave = makeWave(QStringLiteral("tone.wav"), 1.0, 48000, 2);
    for (const bool listsOutput : {false, true}) {
        SCOPED_TRACE(listsOutput ? "an output that does not open" : "no output listed");
        makeWindow([listsOutput] { return std::make_unique<RefusingDevice>(listsOutput); });
        ASSERT_TRUE(window->openFiles({wave}));
        waitIdle();
        QAction *play = window->findAction(QStringLiteral("editor.transport.playStop"));
        ASSERT_TRUE(play);
        auto *state = window->findChild<QLabel *>(QStringLiteral("editor.transportState"));
        ASSERT_TRUE(state);
        if (listsOutput) {
            // Nothing says yet that it will not open: the first try finds out.
            EXPECT_EQ(state->text(), QStringLiteral("Stopped"));
            EXPECT_TRUE(play->isEnabled());
            play->trigger();
            QCoreApplication::processEvents();
        }
        EXPECT_FALSE(window->engineHost()->transport()->isPlaying());
        EXPECT_EQ(state->text(), QStringLiteral("No audio device"));
        EXPECT_FALSE(play->isEnabled());
        EXPECT_FALSE(window->findAction(QStringLiteral("editor.transport.play"))->isEnabled());
    }
}

TEST_F(ShellTest, AnOpenedFilePlaysOnTheDevice)
{
    if (!haveTool("sox"))
        GTEST_SKIP() << "sox is not installed";
    const QString wave = makeWave(QStringLiteral("tone.wav"), 1.0, 48000, 2);
    int code = -1;
    const QByteArray raw = runTool(QStringLiteral("sox"), {wave, QStringLiteral("-t"), QStringLiteral("f32"), QStringLiteral("-")}, &code);
    ASSERT_EQ(code, 0);
    ASSERT_EQ(raw.size(), qsizetype(48000 * 2 * sizeof(float)));

    makeWindow();
    ASSERT_TRUE(window->openFiles({wave}));
    waitIdle();
    auto *device = qobject_cast<engine::FakeAudioDevice *>(window->device());
    ASSERT_NE(device, nullptr);
    services::TransportService *transport = window->engineHost()->transport();
    engine::Player *player = window->engineHost()->player();
    EXPECT_EQ(transport->contentLength(), 48000);

    ASSERT_TRUE(transport->play());
    ASSERT_TRUE(player->waitForPlans());
    ASSERT_EQ(device->capturedChannels(), 2);
    const int block = device->outputConfig().blockFrames;
    playBlocks(device, player, 9600);
    EXPECT_TRUE(transport->isPlaying());
    EXPECT_NEAR(double(transport->position()), 9600.0, 2.0 * block);

    // Frames 2400 to 4800 of the file as sox decodes it, sample for sample on both channels,
    // heard within a block or two of where playing began.
    std::vector<float> expected(2400 * 2);
    std::memcpy(expected.data(), raw.constData() + 2400 * 2 * sizeof(float), expected.size() * sizeof(float));
    const core::Frames heard = heardAt(*device, expected, 2, 2400);
    ASSERT_GE(heard, 0) << "the file's samples never reached the device";
    EXPECT_LE(heard - 2400, 2 * block);

    transport->stop();
    EXPECT_FALSE(transport->isPlaying());
    EXPECT_NEAR(double(transport->cursor()), 9600.0, 2.0 * block);
}

// With nothing open the transport offers nothing to play, pause or stop: not at the start, and
// not once the file that played, or was paused, has been closed, whatever its transport was
// left doing. The buttons of the Transport panel follow their commands.
TEST_F(ShellTest, WithNothingOpenTheTransportOffersNoPlayPauseOrStop)
{
    const QString wave = makeWave(QStringLiteral("tone.wav"), 1.0, 48000, 2);
    const AppThemeGuard appTheme;
    makeWindow();
    window->show();
    auto *device = qobject_cast<engine::FakeAudioDevice *>(window->device());
    ASSERT_NE(device, nullptr);
    services::TransportService *transport = window->engineHost()->transport();
    engine::Player *player = window->engineHost()->player();
    // As drawn: the brightest pixel of each button's icon is the theme's colour for what is
    // off, as Stop's is, never the colour of a command that can be given.
    const QColor off = ui::Theme::color(ui::Theme::textDisabled);
    for (const char *id : {"stop", "play", "pause"}) {
        SCOPED_TRACE(id);
        auto *button = window->findChild<QToolButton *>(QStringLiteral("button.editor.transport.") + QLatin1String(id));
        ASSERT_NE(button, nullptr);
        const QImage image = button->grab().toImage();
        QColor brightest = image.pixelColor(0, 0);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixelColor(x, y).lightness() > brightest.lightness())
                    brightest = image.pixelColor(x, y);
        EXPECT_LE(std::abs(brightest.lightness() - off.lightness()), 12)
            << brightest.name().toStdString() << " where off is " << off.name().toStdString();
    }
    const QStringList ids{"editor.transport.play", "editor.transport.pause", "editor.transport.stop",
                          "editor.transport.playStop", "editor.transport.playFromSelection"};
    const auto offered = [&] {
        QStringList on;
        for (const QString &id : ids) {
            QAction *action = window->findAction(id);
            EXPECT_NE(action, nullptr) << id.toStdString();
            if (action && action->isEnabled())
                on.append(id);
            if (auto *button = window->findChild<QToolButton *>(QStringLiteral("button.") + id); button && button->isEnabled())
                on.append(button->objectName());
        }
        return on;
    };
    const QString mix = makeSession(QStringLiteral("mix.cvaudio"), {wave});
    struct Case {
        const char *name;
        QString item;
        bool pause; // paused before the close, else playing
    };
    EXPECT_EQ(offered(), QStringList()) << "at the start";
    for (const Case &c : {Case{"file closed while playing", wave, false}, Case{"file closed while paused", wave, true},
                          Case{"session closed while playing", mix, false},
                          Case{"session closed while paused", mix, true}}) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(window->openFiles({c.item}));
        waitIdle();
        EXPECT_TRUE(offered().contains(QStringLiteral("editor.transport.play")));
        ASSERT_TRUE(transport->play());
        ASSERT_TRUE(player->waitForPlans());
        playBlocks(device, player, 4800);
        ASSERT_TRUE(transport->isPlaying());
        if (c.pause) {
            window->findAction(QStringLiteral("editor.transport.pause"))->trigger();
            ASSERT_TRUE(QTest::qWaitFor([&] { return transport->isPaused(); }, 5000));
        }
        EXPECT_TRUE(offered().contains(QStringLiteral("editor.transport.stop")));
        ASSERT_TRUE(window->closeAllItems());
        QCoreApplication::processEvents();
        EXPECT_EQ(window->session()->items().size(), 0);
        EXPECT_EQ(offered(), QStringList());
    }
}

TEST_F(ShellTest, ClosingTheWindowWhileRecordingCommitsTheTakeBeforeTheQuestion)
{
    if (!haveTool("sox"))
        GTEST_SKIP() << "sox is not installed";
    const QString wave = makeWave(QStringLiteral("short.wav"), 0.1, 48000, 2);
    makeWindow();
    auto *device = qobject_cast<engine::FakeAudioDevice *>(window->device());
    ASSERT_NE(device, nullptr);
    device->setInputGenerator([](core::Frames, int channel) { return channel == 0 ? 0.25f : -0.5f; });
    ASSERT_TRUE(window->openFiles({wave}));
    waitIdle();
    auto *item = qobject_cast<services::WaveItem *>(window->session()->activeItem());
    ASSERT_NE(item, nullptr);
    ASSERT_EQ(item->document()->length(), 4800);

    services::RecordingService *recording = window->engineHost()->recording();
    const services::OpResult started = recording->startWave(item);
    ASSERT_TRUE(started.ok) << started.message.toStdString();
    engine::Player *player = window->engineHost()->player();
    ASSERT_TRUE(player->waitForPlans());
    playBlocks(device, player, 48000);
    EXPECT_TRUE(recording->isRecording());

    // The question is asked of the file with its take in it, and cancelling it keeps both.
    core::Frames lengthWhenAsked = 0;
    const auto answer = window->messageHook;
    window->messageHook = [&](const ui::MessageRequest &request) {
        lengthWhenAsked = item->document()->length();
        return answer(request);
    };
    answers[QStringLiteral("unsavedChanges")] = 2; // Cancel
    EXPECT_FALSE(window->close());
    EXPECT_FALSE(recording->isRecording());
    EXPECT_EQ(asked, QStringList{QStringLiteral("unsavedChanges")});
    EXPECT_GE(lengthWhenAsked, 40000) << "a second recorded at 48 kHz";
    EXPECT_EQ(item->document()->length(), lengthWhenAsked);
    EXPECT_TRUE(window->session()->items().contains(item));
}

// With no input that opens, Record is off before anything starts and says why, in its
// tooltip and the status bar, naming the inputs there are when only the default is missing;
// the recording service refuses with the same words before it makes a file. Once the sound
// system offers a default input, Record is on again.
TEST_F(ShellTest, WithoutAnInputRecordIsOffAndSaysWhy)
{
    if (!haveTool("sox"))
        GTEST_SKIP() << "sox is not installed";
    const QString wave = makeWave(QStringLiteral("tone.wav"), 1.0, 48000, 2);
    const engine::DeviceInfo microphone{QStringLiteral("0a1b"), QStringLiteral("USB Microphone"), false, 2, 48000};
    const struct {
        const char *what;
        QList<engine::DeviceInfo> inputs;
        QString reason;
    } cases[] = {
        {"no input listed", {},
         QStringLiteral("No audio input: the sound server offers no input that this program can record from.")},
        {"no default input", {microphone},
         QStringLiteral("No audio input: the sound server's default input cannot be recorded from. Choose one of its "
                        "inputs in the preferences: \"USB Microphone\".")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ListedInputsDevice *device = nullptr;
        makeWindow([&device, &c] {
            auto made = std::make_unique<ListedInputsDevice>();
            made->inputs = c.inputs;
            device = made.get();
            return made;
        });
        ASSERT_TRUE(device);
        ASSERT_TRUE(window->openFiles({wave}));
        waitIdle();
        QAction *record = window->findAction(QStringLiteral("editor.transport.record"));
        ASSERT_TRUE(record);
        EXPECT_FALSE(record->isEnabled());
        EXPECT_EQ(record->statusTip(), c.reason);
        EXPECT_EQ(record->toolTip(), QStringLiteral("Record (Shift+R)\n") + c.reason);
        QAction *play = window->findAction(QStringLiteral("editor.transport.play"));
        EXPECT_TRUE(play && play->isEnabled()) << "the output plays on";

        services::RecordingService *recording = window->engineHost()->recording();
        const int items = int(window->session()->items().size());
        const services::OpResult refused = recording->startWave(nullptr);
        EXPECT_FALSE(refused.ok);
        EXPECT_EQ(refused.message, c.reason);
        EXPECT_EQ(int(window->session()->items().size()), items) << "no new file was made for nothing";
        EXPECT_FALSE(recording->isRecording());

        engine::DeviceInfo listed = microphone;
        listed.isDefault = true;
        device->setInputs({listed});
        QCoreApplication::processEvents();
        EXPECT_TRUE(record->isEnabled());
        EXPECT_TRUE(record->statusTip().isEmpty());
        EXPECT_EQ(record->toolTip(), QStringLiteral("Record (Shift+R)"));
    }
}

} // namespace cv::test


namespace cv::test {

// A recording into a file leaves the transport stopped, and the Levels panel's input meter
// follows it all the same: switched on long before (its feed has come to rest), it shows the
// input's level once the recording runs, follows the input down to a quarter, and leaves the
// input behind once the recording ends and the input closes.
TEST_F(ShellTest, TheLevelsInputMeterFollowsARecordingIntoAFile)
{
    if (!haveTool("sox"))
        GTEST_SKIP() << "sox is not installed";
    const QString wave = makeWave(QStringLiteral("short.wav"), 0.1, 48000, 2);
    makeWindow();
    auto *device = qobject_cast<engine::FakeAudioDevice *>(window->device());
    ASSERT_NE(device, nullptr);
    auto level = std::make_shared<std::atomic<float>>(0.5f);
    device->setInputGenerator([level](core::Frames, int) { return level->load(); });
    ASSERT_TRUE(showAndOpen(wave));
    waitIdle();
    window->showPanel(QStringLiteral("levels"));
    auto *bars = window->findChild<ui::panels::LevelsBars *>(QStringLiteral("levelsBars"));
    ASSERT_TRUE(bars);
    ASSERT_TRUE(QTest::qWaitFor([bars] { return bars->isVisible(); }, 3000));
    auto *input = window->findChild<QToolButton *>(QStringLiteral("levelsInputToggle"));
    ASSERT_TRUE(input);
    QTest::mouseClick(input, Qt::LeftButton);
    EXPECT_EQ(bars->shownChannels(), 0) << "no input is open yet";
    ui::panels::EngineFeed *feed = ui::panels::EngineFeed::instance();
    ASSERT_TRUE(QTest::qWaitFor([feed] { return !feed->isPolling(); }, ui::panels::MeterFeed::settleMs + 3000));

    QAction *record = window->findAction(QStringLiteral("editor.transport.record"));
    ASSERT_TRUE(record && record->isEnabled());
    record->trigger();
    services::RecordingService *recording = window->engineHost()->recording();
    ASSERT_TRUE(recording->isRecording());
    engine::Player *player = window->engineHost()->player();
    EXPECT_EQ(player->state(), engine::TransportState::Stopped);
    // Peak and RMS of a constant are its level: 20 log10(0.5) = -6.02 dB, 20 log10(0.125) = -18.06 dB.
    const struct {
        float level;
        double db;
    } steps[] = {{0.5f, -6.02}, {0.125f, -18.06}};
    for (const auto &step : steps) {
        SCOPED_TRACE(step.db);
        level->store(step.level);
        playBlocks(device, player, 48000);
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return bars->shownChannels() == 2 && std::abs(bars->shownPeakDb(0) - step.db) < 0.05
                       && std::abs(bars->shownRmsDb(1) - step.db) < 0.05;
            },
            3000))
            << bars->shownChannels() << " channels, peak " << bars->shownPeakDb(0) << " dB, RMS " << bars->shownRmsDb(1)
            << " dB";
    }

    record->trigger();
    ASSERT_FALSE(recording->isRecording());
    EXPECT_TRUE(QTest::qWaitFor([bars] { return bars->shownChannels() == 0; }, 3000))
        << "the bars stand at " << bars->shownPeakDb(0) << " dB";
}

} // namespace cv::test
