// Playback as a user hears it on a real desktop: the program plays through the sound
// server's null sink (tests/desktop/real-desktop.sh), driven by clicks, drags and keys sent
// to the shown window. What reaches the server is recorded from the sink's monitor and
// compared with the file sample for sample; the Levels meter is read against sox's figures
// of the same tone while it plays. Screenshots go to the build folder.
#include "ShellFixture.h"
#include "support/KeptUp.h"
#include "support/OpeningGate.h"
#include "support/ScreenGrab.h"
#include "support/Signals.h"
#include "support/SinkRecording.h"
#include "support/WavFiles.h"

#include "engine/LiveAnalysis.h"
#include "engine/MediaResolver.h"
#include "engine/TrackMeter.h"
#include "engine/live/Player.h"
#include "engine/live/QtAudioDevice.h"
#include "model/Session.h"
#include "model/WaveDocument.h"
#include "model/WaveSelection.h"
#include "services/PeakView.h"
#include "services/Preferences.h"
#include "services/Session.h"
#include "services/SessionItem.h"
#include "services/SessionRenderer.h"
#include "services/WaveItem.h"
#include "services/live/EngineHost.h"
#include "services/live/RecordingService.h"
#include "services/live/TransportService.h"
#include "ui/editor/WaveView.h"
#include "ui/multitrack/Controller.h"
#include "ui/multitrack/TrackView.h"
#include "ui/multitrack/ViewCoordinates.h"
#include "ui/panels/analysis/LevelsBars.h"
#include "ui/panels/framework/EngineFeed.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QLabel>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScreen>
#include <QSignalSpy>
#include <QStatusBar>
#include <QStyle>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <numbers>

namespace cv::test {

namespace {

constexpr int kRate = 48000;

QString playbackShotsFolder()
{
    return screenshotFolder("WL_SHELL_SHOTS", QStringLiteral("wavelark-shell-screens"));
}

// sox's figures of a stretch of a file (the "Overall" column of `stats`), in dBFS.
struct SoxLevels {
    double peakDb = 0.0;
    double rmsDb = 0.0;
};

SoxLevels soxLevels(const QString &file, int64_t from, int64_t frames)
{
    int code = -1;
    QByteArray log;
    runTool(QStringLiteral("sox"),
            {file, QStringLiteral("-n"), QStringLiteral("trim"), QStringLiteral("%1s").arg(from),
             QStringLiteral("%1s").arg(frames), QStringLiteral("stats")},
            &code, &log);
    EXPECT_EQ(code, 0) << log.toStdString();
    const QString text = QString::fromUtf8(log);
    const auto figure = [&text](const char *name) {
        const QRegularExpressionMatch match =
            QRegularExpression(QLatin1String(name) + QStringLiteral("\\s+(-?[0-9.]+)")).match(text);
        EXPECT_TRUE(match.hasMatch()) << name << " not in " << text.toStdString();
        return match.captured(1).toDouble();
    };
    return {figure("Pk lev dB"), figure("RMS lev dB")};
}

// How far the pixel of the place that stands out most lies from the place's top-left pixel,
// its background, in grey levels (0 to 255): how plainly an eye reads what is drawn there.
int standOut(const QImage &image, const QRect &place)
{
    const QRect inside = place & image.rect();
    if (inside.isEmpty())
        return 0;
    const int background = qGray(image.pixel(inside.topLeft()));
    int most = 0;
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            most = std::max(most, std::abs(qGray(image.pixel(x, y)) - background));
    return most;
}

// What a user reads without effort stands a third of the grey scale from its background.
constexpr int kPlainlyRead = 85;

// The media of the session opened through the program's own opener, as the player opens
// them, each open through a gate: held, the next open takes as long as one on a busy disk
// may, unless the test lets it go sooner.
class SlowOpening : public engine::MediaResolver
{
public:
    // Within the player's 10 s patience for a plan: a window that waited for the plan would
    // go on once the medium had opened, not once its patience had run out.
    static constexpr std::chrono::milliseconds kSlowestOpen{8000};

    explicit SlowOpening(services::MediaOpener opener)
        : m_opener(std::move(opener))
    {
    }

    std::unique_ptr<core::AudioSource> resolve(const model::MediaRef &media, int sampleRate, QString *error) override
    {
        gate.pass(kSlowestOpen);
        QString reason;
        return m_opener(media, sampleRate, error ? error : &reason);
    }

    OpeningGate gate;

private:
    services::MediaOpener m_opener;
};


class RealWindowPlayback : public ShellTest
{
protected:
    AppThemeGuard theme;

    void TearDown() override
    {
        // The plan worker must not be left in an open when the player joins it, whatever failed.
        if (medium)
            medium->gate.letGo();
        ShellTest::TearDown();
    }

    void SetUp() override
    {
        ShellTest::SetUp();
        if (testSinkName().isEmpty())
            GTEST_SKIP() << "needs the real desktop's sound server: run under tests/desktop/real-desktop.sh, which "
                            "sets WL_TEST_SINK";
        if (!haveTool("parecord") || !haveTool("sox"))
            GTEST_SKIP() << "parecord and sox are needed";
    }

    // Noise of about -12 dBFS from a fixed seed, another stretch of it on the right: no
    // stretch of it is like another, so where a recording holds it says what was played.
    QString noiseFile(const QString &name, double seconds)
    {
        const auto frames = size_t(seconds * kRate);
        file = {std::vector<float>(frames), std::vector<float>(frames)};
        uint32_t state = 2024;
        for (auto &channel : file) {
            for (float &v : channel) {
                state = state * 1664525u + 1013904223u;
                v = 0.43f * (float(state >> 8) / float(1u << 24) - 0.5f);
            }
        }
        const QString path = this->path(name);
        EXPECT_TRUE(writeFloatWav(path, file, kRate));
        return path;
    }

    void startOn(const QString &wave)
    {
        makeWindow([] { return std::make_unique<engine::QtAudioDevice>(); });
        // Within a laptop's screen with room for the frame, as a user's window is: a part
        // beyond the screen takes no click and shows nothing.
        window->resize(QSize(1440, 900).boundedTo(window->screen()->availableGeometry().size() - QSize(40, 60)));
        ASSERT_TRUE(showOnDesktop(window.get())) << describeManaged(window.get()).toStdString();
        ASSERT_TRUE(window->openFiles({wave}));
        item = window->session()->activeWaveItem();
        ASSERT_TRUE(item);
        ASSERT_TRUE(QTest::qWaitFor([this] { return item->peakView() && item->peakView()->isComplete(); }, kDesktopTimeoutMs));
        view = window->findChild<ui::editor::WaveView *>(QStringLiteral("editor.waveView"));
        ASSERT_TRUE(view && view->isVisible());
        // Clicks are placed by the view's width: the width the window manager left it.
        ASSERT_TRUE(waitForLayoutSettled(window.get())) << describeManaged(window.get()).toStdString();
        transport = window->engineHost()->transport();
        state = window->findChild<QLabel *>(QStringLiteral("editor.transportState"));
        ASSERT_TRUE(state);
    }

    QPoint pointAt(double seconds) const
    {
        return view->mapTo(window.get(), QPoint(int(std::lround(view->xForFrame(seconds * kRate))),
                                                view->laneRect(0).center().y()));
    }

    void clickAt(double seconds)
    {
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, pointAt(seconds));
        QCoreApplication::processEvents();
    }

    void dragBetween(double from, double to)
    {
        QWindow *handle = window->windowHandle();
        QTest::mouseMove(handle, pointAt(from));
        QTest::mousePress(handle, Qt::LeftButton, {}, pointAt(from));
        for (int step = 1; step <= 8; ++step) {
            QTest::qWait(5);
            QTest::mouseMove(handle, pointAt(from + (to - from) * step / 8));
        }
        QTest::mouseRelease(handle, Qt::LeftButton, {}, pointAt(to));
        QCoreApplication::processEvents();
    }

    // Keys typed on the desktop's keyboard, through the X server (xdotool's names); false
    // when they could not be sent.
    static bool typeKeys(const QStringList &names)
    {
        int code = -1;
        runTool(QStringLiteral("xdotool"), QStringList{QStringLiteral("key"), QStringLiteral("--clearmodifiers")} + names,
                &code);
        return code == 0;
    }

    static std::string keysAt()
    {
        QWidget *focus = QApplication::focusWidget();
        return focus ? focus->objectName().toStdString() : std::string("no widget");
    }

    // A session holding the file on one track, opened in the shown window.
    void startOnSession(const QString &wave)
    {
        sessionFile = makeSession(QStringLiteral("Mix.cvaudio"), {wave});
        makeWindow([] { return std::make_unique<engine::QtAudioDevice>(); });
        window->resize(QSize(1440, 900).boundedTo(window->screen()->availableGeometry().size() - QSize(40, 60)));
        ASSERT_TRUE(showOnDesktop(window.get())) << describeManaged(window.get()).toStdString();
        ASSERT_TRUE(window->openFiles({sessionFile}));
        transport = window->engineHost()->transport();
    }

    // A session of 12 s of noise, its media opened by the player through `medium`, on a slow
    // disk while the test holds the gate; `state` the transport panel's text.
    void startOnSlowSession()
    {
        startOnSession(noiseFile(QStringLiteral("noise.wav"), 12.0));
        if (HasFatalFailure())
            return;
        mix = window->session()->activeSessionItem();
        ASSERT_TRUE(mix);
        state = window->findChild<QLabel *>(QStringLiteral("editor.transportState"));
        ASSERT_TRUE(state);
        medium = std::make_shared<SlowOpening>(window->session()->mediaOpener());
        window->engineHost()->player()->setMediaResolver(medium);
    }

    void pressSpace()
    {
        QTest::keyClick(window->windowHandle(), Qt::Key_Space);
        QCoreApplication::processEvents();
    }

    // Space, then until playing has begun; false when it never did.
    bool startPlaying()
    {
        pressSpace();
        return QTest::qWaitFor([this] { return transport->isPlaying(); }, 3000);
    }

    // Until playing has stopped by itself, within `seconds`; false when it went on.
    bool playsOutWithin(double seconds)
    {
        return QTest::qWaitFor([this] { return !transport->isPlaying(); }, int(seconds * 1000));
    }

    // The transport panel says so once the player's state has reached the window.
    bool showsStopped() const
    {
        return QTest::qWaitFor([this] { return state->text() == QStringLiteral("Stopped"); }, 1000);
    }

    // Until the cursor stands at the frame: the end of a play reaches it a tick after the
    // transport reports it stopped.
    bool cursorComesTo(core::Frames frame) const
    {
        return QTest::qWaitFor([this, frame] { return transport->cursor() == frame; }, 2000);
    }

    // Until the heard position has reached the second.
    bool reaches(double seconds)
    {
        return QTest::qWaitFor([this, seconds] { return transport->position() >= core::Frames(seconds * kRate); },
                               int(seconds * 1000) + 5000);
    }

    // The window as the screen shows it; while it plays the playhead and the meters move,
    // so the picture is taken as it stands rather than once it settles, as it is when the
    // moving meters are what it shows.
    QImage shot(const QString &name, bool asItStands = false)
    {
        const QSize screen = window->screen()->size();
        const QString file = QDir(playbackShotsFolder())
                                 .filePath(QStringLiteral("playback-%1-%2x%3.png").arg(name).arg(screen.width()).arg(screen.height()));
        if (!transport->isPlaying() && !asItStands)
            return grabSettled(window.get(), file);
        const QImage image = window->screen()->grabWindow(window->winId()).toImage();
        EXPECT_TRUE(image.save(file)) << file.toStdString();
        return image;
    }

    // While it plays, Stop and Pause are on and Play is off, and the screen says so: the
    // icons of those on stand out plainly from the panel, and further than Play's.
    void expectTransportShowsPlaying(const QImage &screen) const
    {
        const auto standing = [&](const char *id, bool on) {
            const auto *button = window->findChild<QToolButton *>(QStringLiteral("button.") + QLatin1String(id));
            if (!button || !button->isVisible()) {
                ADD_FAILURE() << "no " << id << " button in view";
                return 0;
            }
            EXPECT_EQ(button->isEnabled(), on) << id;
            return standOut(screen, QRect(button->mapTo(window.get(), QPoint(0, 0)), button->size()));
        };
        const int play = standing("editor.transport.play", false);
        for (const char *id : {"editor.transport.stop", "editor.transport.pause"}) {
            const int on = standing(id, true);
            EXPECT_GE(on, kPlainlyRead) << id;
            EXPECT_GT(on, play) << id << " looks more off than Play";
        }
    }

    // The open file's name in the Files list, right of its icon, stands out plainly from its row.
    void expectFilesNameReadable(const QImage &screen) const
    {
        const auto *list = window->findChild<QTreeWidget *>(QStringLiteral("filesList"));
        ASSERT_TRUE(list && list->isVisible() && list->topLevelItemCount() == 1);
        const QRect row = list->visualItemRect(list->topLevelItem(0));
        const int icon = list->iconSize().isValid() ? list->iconSize().width()
                                                    : list->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, list);
        const int left = list->columnViewportPosition(0) + list->indentation() + icon + 4;
        const QRect name(list->viewport()->mapTo(window.get(), QPoint(left, row.top())),
                         QSize(list->columnViewportPosition(0) + list->columnWidth(0) - left, row.height()));
        EXPECT_GE(standOut(screen, name), kPlainlyRead)
            << list->topLevelItem(0)->text(0).toStdString() << " does not stand out from its row";
    }

    // The file's frame that the recording's first sound is, -1 when none.
    int64_t whereInFile(const std::vector<std::vector<float>> &recording) const
    {
        const int64_t first = firstSound(recording[0]);
        if (first + 64 > int64_t(recording[0].size()))
            return -1;
        return findStretch(file[0], recording[0].data() + first, 64);
    }

    HeardStretch heard(const std::vector<std::vector<float>> &recording, int64_t from, int64_t length,
                       int64_t searchFrom = 0) const
    {
        return findHeard(recording, file, from, length, searchFrom);
    }

    // What tells a machine too busy to keep up (the server ran dry, or the streams were late)
    // from a fault of the program, when what was heard differs from the file.
    std::string why(const HeardStretch &h) const
    {
        engine::Player *player = window->engineHost()->player();
        const core::Frames serverDry = serverUnderruns();
        return " (found again at " + std::to_string(h.foundAgainAt) + "); since the output opened the server ran dry "
               + std::to_string(serverDry) + " time(s), the render-ahead ran short "
               + std::to_string(player->device()->underrunCount() - serverDry)
               + " time(s); blocks the streams were late for: " + std::to_string(player->analysis().dropouts.load());
    }

    // The times the sound server ran dry though the program had the audio ready.
    core::Frames serverUnderruns() const
    {
        const auto *device = qobject_cast<const engine::QtAudioDevice *>(window->engineHost()->player()->device());
        return device ? device->serverUnderrunCount() : 0;
    }

    // One step of the scenario, played again when the sound server ran dry during it; a gap
    // of the program's own (the render-ahead ran short, the streams were late) is no reason.
    void untilKeptUp(const char *name, const std::function<void()> &step)
    {
        test::untilKeptUp(
            name, [this] { return int64_t(serverUnderruns()); }, step,
            [this] {
                if (transport->isPlaying())
                    pressSpace();
                (void)playsOutWithin(2.0);
            });
    }

    std::vector<std::vector<float>> file;
    QString sessionFile;
    services::WaveItem *item = nullptr;
    ui::editor::WaveView *view = nullptr;
    services::TransportService *transport = nullptr;
    QLabel *state = nullptr;
    services::SessionItem *mix = nullptr;
    std::shared_ptr<SlowOpening> medium;
};

} // namespace

TEST_F(RealWindowPlayback, PlaysTheSelectionOnlyThenToTheEndThenFromWhereItIsClicked)
{
    const QString wave = noiseFile(QStringLiteral("noise.wav"), 8.0);
    startOn(wave);
    if (HasFatalFailure())
        return;
    const int64_t length = int64_t(file[0].size());
    SinkRecording recording(path(QStringLiteral("monitor.raw")));
    QString error;

    untilKeptUp("the selection only", [&] {
        // 2 s to 4 s dragged, Space: "Play the selection only" is on by default, so the
        // selection plays and nothing after it, and the cursor stays where it ended.
        clickAt(1.0); // a repeated step drags afresh, not within the selection of the first try
        dragBetween(2.0, 4.0);
        const model::FrameRange selected = item->selection()->state().range;
        ASSERT_GT(selected.length, kRate);
        shot(QStringLiteral("01-selected"));
        ASSERT_TRUE(recording.start(&error)) << error.toStdString();
        QElapsedTimer clock;
        clock.start();
        ASSERT_TRUE(startPlaying());
        // Whether it stopped at the selection's end is heard below: silence after it.
        ASSERT_TRUE(playsOutWithin(double(selected.length) / kRate + 3.0)) << "the selection's end did not stop it";
        std::printf("the selection of %lld ms played out after %lld ms\n", qint64(selected.length * 1000 / kRate),
                    clock.elapsed());
        EXPECT_TRUE(showsStopped());
        EXPECT_TRUE(cursorComesTo(selected.start + selected.length)) << transport->cursor();
        QTest::qWait(1000);
        std::vector<std::vector<float>> heardAudio = recording.stop();
        HeardStretch h = heard(heardAudio, selected.start, selected.length);
        ASSERT_GE(h.at, 0) << "the selection's start never reached the sound server (first sound at "
                           << firstSound(heardAudio[0]) << " of " << heardAudio[0].size() << " frames)";
        EXPECT_EQ(h.differing, 0) << "frames of the selection that differ from the file, the first at " << h.firstDiffering << why(h);
        EXPECT_TRUE(silentBetween(heardAudio, 0, h.at)) << "silence before the selection";
        EXPECT_TRUE(silentBetween(heardAudio, h.at + selected.length, int64_t(heardAudio[0].size())))
            << "silence after the selection's end";
    });

    untilKeptUp("to the end", [&] {
        // A click at 6 s, Space: it plays to the file's end, stops by itself and, as the user
        // does not return on stop, leaves the cursor there.
        clickAt(6.0);
        ASSERT_EQ(item->selection()->state().range.length, 0);
        const core::Frames clicked = transport->cursor();
        ASSERT_NEAR(double(clicked), 6.0 * kRate, view->range().framesPerPixel + 1);
        ASSERT_TRUE(recording.start(&error)) << error.toStdString();
        ASSERT_TRUE(startPlaying());
        ASSERT_TRUE(playsOutWithin(double(length - clicked) / kRate + 3.0)) << "the file's end did not stop it";
        EXPECT_TRUE(showsStopped());
        EXPECT_TRUE(cursorComesTo(length)) << transport->cursor();
        shot(QStringLiteral("02-played-to-the-end"));
        QTest::qWait(1000);
        const std::vector<std::vector<float>> heardAudio = recording.stop();
        const HeardStretch h = heard(heardAudio, clicked, length - clicked);
        ASSERT_GE(h.at, 0) << "the clicked point (" << clicked << ") never reached the sound server; the first sound, at "
                           << firstSound(heardAudio[0]) << ", is the file's frame " << whereInFile(heardAudio);
        EXPECT_EQ(h.differing, 0) << "frames to the end that differ from the file, the first at " << h.firstDiffering << why(h);
        EXPECT_TRUE(silentBetween(heardAudio, 0, h.at));
        EXPECT_TRUE(silentBetween(heardAudio, h.at + length - clicked, int64_t(heardAudio[0].size())));
    });

    untilKeptUp("from the start after the end", [&] {
        // Space with the cursor at the end: Play starts the file again rather than nothing.
        // A repeated step puts the cursor back at the end first, by End: a click at the
        // file's end falls on the scale beside the lane and leaves the cursor where it was.
        if (transport->cursor() != length) {
            QTest::keyClick(window->windowHandle(), Qt::Key_End);
            QCoreApplication::processEvents();
        }
        ASSERT_EQ(transport->cursor(), length);
        ASSERT_TRUE(recording.start(&error)) << error.toStdString();
        ASSERT_TRUE(startPlaying());
        ASSERT_TRUE(reaches(1.0));
        pressSpace();
        ASSERT_TRUE(playsOutWithin(2.0));
        QTest::qWait(1000);
        const std::vector<std::vector<float>> heardAudio = recording.stop();
        const HeardStretch h = heard(heardAudio, 0, kRate / 2);
        ASSERT_GE(h.at, 0) << "the file's start never reached the sound server; the first sound, at "
                           << firstSound(heardAudio[0]) << ", is the file's frame " << whereInFile(heardAudio);
        EXPECT_EQ(h.differing, 0) << "the first at " << h.firstDiffering << why(h);
        EXPECT_TRUE(silentBetween(heardAudio, 0, h.at));
    });

    untilKeptUp("from where it is clicked", [&] {
        // Having played to the end, it plays again: a click at 1 s and Space plays from there;
        // stopped with Space, a click at 5 s and Space plays from 5 s, not from where it stopped.
        clickAt(1.0);
        const core::Frames first = transport->cursor();
        ASSERT_TRUE(recording.start(&error)) << error.toStdString();
        ASSERT_TRUE(startPlaying());
        ASSERT_TRUE(reaches(double(first) / kRate + 1.0));
        pressSpace();
        ASSERT_TRUE(playsOutWithin(2.0));
        const core::Frames stoppedAt = transport->cursor();
        EXPECT_GT(stoppedAt, first + kRate / 2);
        clickAt(5.0);
        const core::Frames second = transport->cursor();
        ASSERT_NEAR(double(second), 5.0 * kRate, view->range().framesPerPixel + 1);
        ASSERT_TRUE(startPlaying());
        ASSERT_TRUE(reaches(double(second) / kRate + 1.0));
        const QImage playing = shot(QStringLiteral("03-playing-from-the-click"));
        expectTransportShowsPlaying(playing);
        expectFilesNameReadable(playing);
        pressSpace();
        ASSERT_TRUE(playsOutWithin(2.0));
        QTest::qWait(1000);
        const std::vector<std::vector<float>> heardAudio = recording.stop();
        const HeardStretch fromFirst = heard(heardAudio, first, kRate / 2);
        ASSERT_GE(fromFirst.at, 0) << "the first click's point never reached the sound server";
        EXPECT_EQ(fromFirst.differing, 0) << "the first at " << fromFirst.firstDiffering << why(fromFirst);
        EXPECT_TRUE(silentBetween(heardAudio, 0, fromFirst.at));
        const HeardStretch fromSecond = heard(heardAudio, second, kRate / 2, fromFirst.at + kRate / 2);
        ASSERT_GE(fromSecond.at, 0) << "the second click's point never reached the sound server";
        EXPECT_EQ(fromSecond.differing, 0) << "the first at " << fromSecond.firstDiffering << why(fromSecond);
        // The stop faded out and fell silent before the second start began at the clicked frame.
        EXPECT_TRUE(silentBetween(heardAudio, fromSecond.at - kRate / 20, fromSecond.at));
    });

    // With "Return the playhead to the start position on stop" ticked, a play that runs out
    // goes back to where it began, and the next Space plays from there again.
    window->session()->preferences()->setReturnOnStop(true);
    core::Frames clicked = 0;
    untilKeptUp("returning on stop", [&] {
        clickAt(6.5);
        clicked = transport->cursor();
        ASSERT_NEAR(double(clicked), 6.5 * kRate, view->range().framesPerPixel + 1);
        ASSERT_TRUE(recording.start(&error)) << error.toStdString();
        ASSERT_TRUE(startPlaying());
        ASSERT_TRUE(playsOutWithin(double(length - clicked) / kRate + 3.0)) << "the file's end did not stop it";
        EXPECT_TRUE(showsStopped());
        EXPECT_TRUE(cursorComesTo(clicked)) << transport->cursor();
        QTest::qWait(1000);
        const std::vector<std::vector<float>> heardAudio = recording.stop();
        const HeardStretch h = heard(heardAudio, clicked, length - clicked);
        ASSERT_GE(h.at, 0) << "the clicked point never reached the sound server";
        EXPECT_EQ(h.differing, 0) << "the first at " << h.firstDiffering << why(h);
    });
    untilKeptUp("returned, from there again", [&] {
        if (transport->cursor() != clicked)
            clickAt(6.5); // a repeated step puts the cursor back first
        clicked = transport->cursor();
        ASSERT_TRUE(recording.start(&error)) << error.toStdString();
        ASSERT_TRUE(startPlaying());
        ASSERT_TRUE(reaches(double(clicked) / kRate + 0.6));
        pressSpace();
        ASSERT_TRUE(playsOutWithin(2.0));
        EXPECT_TRUE(cursorComesTo(clicked)) << transport->cursor();
        QTest::qWait(1000);
        const std::vector<std::vector<float>> heardAudio = recording.stop();
        const HeardStretch h = heard(heardAudio, clicked, kRate / 2);
        ASSERT_GE(h.at, 0) << "Space did not play from the clicked point again";
        EXPECT_EQ(h.differing, 0) << "the first at " << h.firstDiffering << why(h);
        EXPECT_TRUE(silentBetween(heardAudio, 0, h.at));
    });
    window->session()->preferences()->setReturnOnStop(false);
}

// Then the file plays to its end, and the silence the meters fall in after it is no part of
// what was played: the integrated loudness, range and true peak stay those of the file as
// ffmpeg's ebur128 measures it.
TEST_F(RealWindowPlayback, LevelsMeterFollowsTheToneAsSoxMeasuresIt)
{
    if (!haveTool("ffmpeg"))
        GTEST_SKIP() << "ffmpeg is not installed";
    // A steady 997 Hz tone at -14 dBFS peak (about -17 dBFS RMS) for 3 s, then at -6 dBFS.
    const int64_t segment = 3 * kRate;
    std::vector<float> tone(size_t(2 * segment));
    for (size_t i = 0; i < tone.size(); ++i) {
        const double peak = std::pow(10.0, (int64_t(i) < segment ? -14.0 : -6.0) / 20.0);
        tone[i] = float(peak * std::sin(2.0 * std::numbers::pi * 997.0 * double(i) / kRate));
    }
    const QString wave = path(QStringLiteral("tone.wav"));
    ASSERT_TRUE(writeFloatWav(wave, {tone, tone}, kRate));
    const SoxLevels quiet = soxLevels(wave, 0, segment);
    const SoxLevels loud = soxLevels(wave, segment, segment);
    ASSERT_NEAR(quiet.rmsDb, -17.0, 0.1) << "a sine's RMS is 3 dB below its peak";
    const ReferenceLoudness reference = ffmpegLoudness(wave);
    ASSERT_TRUE(reference.ok);

    startOn(wave);
    if (HasFatalFailure())
        return;
    auto *bars = window->findChild<ui::panels::LevelsBars *>(QStringLiteral("levelsBars"));
    ASSERT_TRUE(bars && bars->isVisible()) << "the Levels panel shows in the default workspace";
    ASSERT_TRUE(startPlaying());
    const struct {
        double at;
        SoxLevels expected;
        const char *name;
    } readings[] = {{2.0, quiet, "04-levels-quiet"}, {5.0, loud, "05-levels-loud"}};
    for (const auto &reading : readings) {
        SCOPED_TRACE(reading.at);
        ASSERT_TRUE(reaches(reading.at));
        // The meter's refreshes reach this stretch's levels.
        const auto near = [](double shown, double expected) { return std::abs(shown - expected) <= 0.1; };
        EXPECT_TRUE(QTest::qWaitFor([&] {
            for (int c = 0; c < 2; ++c)
                if (!near(bars->shownRmsDb(c), reading.expected.rmsDb) || !near(bars->shownPeakDb(c), reading.expected.peakDb))
                    return false;
            return true;
        }, 3000));
        for (int c = 0; c < 2; ++c) {
            SCOPED_TRACE(c);
            EXPECT_NEAR(bars->shownRmsDb(c), reading.expected.rmsDb, 0.1);
            EXPECT_NEAR(bars->readout(c).toDouble(), reading.expected.peakDb, 0.1) << "the highest peak's readout";
            EXPECT_NEAR(bars->shownPeakDb(c), reading.expected.peakDb, 0.1);
        }
        shot(QString::fromLatin1(reading.name));
    }
    ASSERT_TRUE(playsOutWithin(3.0)) << "the file's end did not stop it";
    const engine::LiveAnalysis &analysis = window->engineHost()->player()->analysis();
    ASSERT_TRUE(QTest::qWaitFor([&analysis] { return analysis.shortTermLufs.load() <= -200.0f; }, 10000))
        << "the short-term loudness stands at " << analysis.shortTermLufs.load();
    EXPECT_NEAR(analysis.integratedLufs.load(), reference.integratedLufs, 0.1);
    // The range is a spread of percentiles of 31 short-term values that step from one level
    // to the other, which the two meters round apart by up to 0.4 LU; counting the fall into
    // silence widened it by 1.3 LU.
    EXPECT_NEAR(analysis.rangeLu.load(), reference.rangeLu, 0.5);
    EXPECT_NEAR(analysis.truePeakDb.load(), reference.truePeakDb, 0.1);
}

// After a stop the meters fall as a meter does, 24 dB a second, though the device rests once
// the stopped play has been heard: the Levels panel falls to the floor, the loudness and the
// correlation go to theirs, and only then does the device rest and the engine's tick and the
// meter feed stop waking the program.
TEST_F(RealWindowPlayback, TheMetersFallAfterAStopAndThenEverythingRests)
{
    const std::vector<float> tone = sine(997.0, kRate, 4 * kRate, -6.0);
    const QString wave = path(QStringLiteral("tone.wav"));
    ASSERT_TRUE(writeFloatWav(wave, {tone, tone}, kRate));
    startOn(wave);
    if (HasFatalFailure())
        return;
    auto *bars = window->findChild<ui::panels::LevelsBars *>(QStringLiteral("levelsBars"));
    ASSERT_TRUE(bars && bars->isVisible()) << "the Levels panel shows in the default workspace";
    engine::Player *player = window->engineHost()->player();
    const engine::LiveAnalysis &analysis = player->analysis();
    const auto peak = [bars] { return std::max(bars->shownPeakDb(0), bars->shownPeakDb(1)); };

    ASSERT_TRUE(startPlaying());
    ASSERT_TRUE(reaches(1.5));
    ASSERT_TRUE(QTest::qWaitFor([&] { return std::fabs(peak() + 6.0) < 0.1; }, 2000)) << "it shows " << peak();
    pressSpace();
    ASSERT_TRUE(playsOutWithin(2.0));
    shot(QStringLiteral("06-meters-at-the-stop"), true);

    // The bars fall through the levels between the tone and 24 dB below it, which at 24 dB a
    // second of silence they show for most of a second, rather than dropping at the stop;
    // every reading no higher than the one before. Then down to the floor.
    float shown = peak();
    bool rose = false;
    const auto fallsTo = [&](float level) {
        return QTest::qWaitFor([&] {
            const float now = peak();
            rose = rose || now > shown + 0.01f;
            shown = now;
            return now <= level;
        }, 5000);
    };
    EXPECT_TRUE(fallsTo(-12.0f)) << "the peak stands at " << peak();
    EXPECT_GT(shown, -24.0f) << "the peak fell from the tone's -6 dB to " << shown << " dB between two looks";
    shot(QStringLiteral("07-meters-falling"), true);
    EXPECT_TRUE(fallsTo(-30.0f)) << "the peak stands at " << peak();
    EXPECT_FALSE(rose) << "the peak rose again while it fell";
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return peak() <= engine::TrackMeter::kFloorDb
                   && std::max(bars->shownRmsDb(0), bars->shownRmsDb(1)) <= engine::TrackMeter::kFloorDb;
        },
        15000))
        << "the peak stands at " << peak();
    EXPECT_TRUE(QTest::qWaitFor([player] { return player->isResting(); }, 15000)) << "the device never rested";
    EXPECT_EQ(analysis.momentaryLufs.load(), -200.0f);
    EXPECT_EQ(analysis.shortTermLufs.load(), -200.0f);
    EXPECT_EQ(analysis.correlation.load(), 0.0f);
    shot(QStringLiteral("08-meters-fallen"));
    EXPECT_TRUE(QTest::qWaitFor(
        [player] { return !player->isTicking() && !ui::panels::EngineFeed::instance()->isPolling(); },
        ui::panels::MeterFeed::settleMs + 5000))
        << "still waking: the player's tick " << player->isTicking() << ", the meter feed "
        << ui::panels::EngineFeed::instance()->isPolling();
}

// On a sound server whose only source is the monitor of its sink, which the platform cannot
// record from, Record is off and says why before anything starts: Shift+R, typed on the
// desktop's keyboard, records nothing, makes nothing and says why in the status bar. Once the
// server offers an input, the running program records from it.
TEST_F(RealWindowPlayback, WithOnlyAMonitorRecordIsOffAndSaysWhyUntilAnInputComes)
{
    const QString sources = QString::fromUtf8(runTool(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sources")}));
    if (sources.trimmed().split(QLatin1Char('\n')).size() != 1 || !sources.contains(QStringLiteral(".monitor")))
        GTEST_SKIP() << "the sound server has other sources than the sink's monitor: " << sources.toStdString();
    const QString wave = noiseFile(QStringLiteral("noise.wav"), 2.0);
    startOn(wave);
    if (HasFatalFailure())
        return;
    QAction *record = window->findAction(QStringLiteral("editor.transport.record"));
    ASSERT_TRUE(record);
    const QString reason =
        QStringLiteral("No audio input: the sound server offers no input that this program can record from.");
    EXPECT_FALSE(record->isEnabled());
    EXPECT_EQ(record->statusTip(), reason);
    EXPECT_EQ(record->toolTip(), QStringLiteral("Record (Shift+R)\n") + reason);
    services::RecordingService *recording = window->engineHost()->recording();
    const int items = int(window->session()->items().size());
    QSignalSpy stopped(recording, &services::RecordingService::stopped);
    ASSERT_TRUE(haveTool("xdotool")) << "xdotool is part of the real desktop and is missing";
    ASSERT_TRUE(waitForActive(window.get()));
    ASSERT_TRUE(typeKeys({QStringLiteral("shift+r")}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->statusBar()->currentMessage() == reason; }, kDesktopTimeoutMs))
        << "the status bar says \"" << window->statusBar()->currentMessage().toStdString() << "\"";
    EXPECT_FALSE(recording->isRecording());
    EXPECT_EQ(int(window->session()->items().size()), items);
    EXPECT_EQ(item->document()->undoText(), QString()) << "nothing was recorded into the file";
    shot(QStringLiteral("09-record-without-input"));

    // The server gains a source of its own, the default one: Record comes on and records.
    int code = -1;
    const QString module = QString::fromUtf8(runTool(QStringLiteral("pactl"),
                                                     {QStringLiteral("load-module"), QStringLiteral("module-null-source"),
                                                      QStringLiteral("source_name=wl_test_source")},
                                                     &code))
                               .trimmed();
    ASSERT_EQ(code, 0);
    const auto unload = qScopeGuard([&module] {
        runTool(QStringLiteral("pactl"), {QStringLiteral("unload-module"), module});
    });
    runTool(QStringLiteral("pactl"), {QStringLiteral("set-default-source"), QStringLiteral("wl_test_source")}, &code);
    ASSERT_EQ(code, 0);
    // Nothing the user does is needed for the program to see it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return record->isEnabled(); }, 5000))
        << "Record stayed off: " << record->statusTip().toStdString();
    EXPECT_TRUE(record->statusTip().isEmpty());
    ASSERT_TRUE(typeKeys({QStringLiteral("shift+r")}));
    ASSERT_TRUE(QTest::qWaitFor([recording] { return recording->isRecording(); }, 3000));
    ASSERT_TRUE(QTest::qWaitFor([recording] { return recording->recordedFrames() >= kRate / 2; }, 5000))
        << "the input delivered " << recording->recordedFrames() << " frames";
    QTest::keyClick(window->windowHandle(), Qt::Key_R, Qt::ShiftModifier);
    ASSERT_TRUE(QTest::qWaitFor([&stopped] { return stopped.count() == 1; }, 5000));
    const services::OpResult result = stopped.front().at(0).value<services::OpResult>();
    EXPECT_TRUE(result.ok) << result.message.toStdString();
    EXPECT_EQ(item->document()->undoText(), QStringLiteral("Record"));
}

// A session closed and opened again by the desktop's keys, Ctrl+W, then Ctrl+O (answered
// with the same file) and Space typed straight after it: each time that first Space plays
// the session from its start, heard at the sound server, with the keys on its clip area.
TEST_F(RealWindowPlayback, TheFirstSpaceAfterASessionIsOpenedAgainPlaysIt)
{
    const QString noise = noiseFile(QStringLiteral("noise.wav"), 4.0);
    startOnSession(noise);
    if (HasFatalFailure())
        return;
    QAction *playStop = window->findAction(QStringLiteral("editor.transport.playStop"));
    ASSERT_TRUE(playStop);
    SinkRecording recording(path(QStringLiteral("monitor.raw")));
    QString error;
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        untilKeptUp("closed and opened again", [&] {
            ASSERT_TRUE(waitForActive(window.get()));
            ASSERT_TRUE(typeKeys({QStringLiteral("ctrl+w")}));
            ASSERT_TRUE(QTest::qWaitFor([this] { return window->session()->items().isEmpty(); }, kDesktopTimeoutMs))
                << "Ctrl+W did not close the session";
            files = {sessionFile};
            ASSERT_TRUE(recording.start(&error)) << error.toStdString();
            QSignalSpy spaces(playStop, &QAction::triggered);
            QSignalSpy ranOut(transport, &services::TransportService::finished);
            ASSERT_TRUE(typeKeys({QStringLiteral("ctrl+o"), QStringLiteral("space")}));
            ASSERT_TRUE(QTest::qWaitFor([&] { return spaces.count() == 1; }, kDesktopTimeoutMs))
                << "Space did not reach Play; the keys are with " << keysAt();
            EXPECT_EQ(keysAt(), "multitrack.clipArea");
            ASSERT_TRUE(reaches(0.5)) << "it stopped at " << transport->cursor() << ", having run out " << ranOut.count()
                                      << " time(s)";
            EXPECT_EQ(ranOut.count(), 0);
            if (round == 1)
                expectTransportShowsPlaying(shot(QStringLiteral("09-session-opened-again-plays")));
            // Stopped once the server has passed sound on.
            ASSERT_TRUE(QTest::qWaitFor([&] {
                const std::vector<std::vector<float>> soFar = recording.soFar();
                return !soFar.empty() && firstSound(soFar[0]) < int64_t(soFar[0].size());
            }, kDesktopTimeoutMs)) << "nothing reached the sound server";
            ASSERT_TRUE(typeKeys({QStringLiteral("space")}));
            ASSERT_TRUE(QTest::qWaitFor([this] { return !transport->isPlaying(); }, kDesktopTimeoutMs));
            const std::vector<std::vector<float>> heardAudio = recording.stop();
            const HeardStretch h = heard(heardAudio, 0, kRate / 4);
            ASSERT_GE(h.at, 0) << "the session's start was not heard; the first sound is the file's frame "
                               << whereInFile(heardAudio);
            EXPECT_EQ(h.differing, 0) << "the first at " << h.firstDiffering << why(h);
        });
    }
}


// A session plays, and Ctrl+K splits its clip at the playhead: the clip's second part opens
// its medium anew, on a slow disk. L typed while that open is under way shuttles at once, and
// L again at twice the speed, the window showing each, where it froze until the medium had
// opened. Once it has, K stops the shuttle and Space plays the second part from there as the
// file holds it, heard at the sound server.
TEST_F(RealWindowPlayback, ShuttleKeysWhileAnEditsMediumIsStillOpeningAreTakenAtOnce)
{
    ASSERT_TRUE(haveTool("xdotool")) << "xdotool is part of the real desktop and is missing";
    // Long enough that shuttling at twice the speed stays within it.
    startOnSlowSession();
    if (HasFatalFailure())
        return;
    engine::Player *player = window->engineHost()->player();

    ASSERT_TRUE(waitForActive(window.get()));
    ASSERT_TRUE(typeKeys({QStringLiteral("space")}));
    ASSERT_TRUE(reaches(1.0)) << "Space did not play the session; the keys are with " << keysAt();
    medium->gate.hold();
    ASSERT_TRUE(typeKeys({QStringLiteral("ctrl+k")}));
    ASSERT_TRUE(QTest::qWaitFor([this] { return mix->session()->data()->clips.size() == 2; }, kDesktopTimeoutMs))
        << "Ctrl+K did not split the clip; the keys are with " << keysAt();
    ASSERT_TRUE(QTest::qWaitFor([this] { return medium->gate.opening(); }, kDesktopTimeoutMs))
        << "the second part's medium was never opened";

    const struct {
        const char *key;
        const char *shows;
    } shuttles[] = {{"l", "Shuttle 1x"}, {"l", "Shuttle 2x"}};
    for (const auto &step : shuttles) {
        SCOPED_TRACE(step.shows);
        QElapsedTimer clock;
        clock.start();
        ASSERT_TRUE(typeKeys({QString::fromLatin1(step.key)}));
        ASSERT_TRUE(QTest::qWaitFor([&] { return state->text() == QLatin1String(step.shows); }, kDesktopTimeoutMs))
            << "it shows \"" << state->text().toStdString() << "\"; the keys are with " << keysAt();
        std::printf("%s shown %lld ms after the key was sent, the medium %s\n", step.shows, clock.elapsed(),
                    medium->gate.opening() ? "still opening" : "open");
        EXPECT_EQ(player->state(), engine::TransportState::Shuttling);
        EXPECT_TRUE(medium->gate.opening()) << "the window took the key only once the medium had opened";
    }
    // Painted now, as the screen shows it while the medium still opens.
    state->repaint();
    shot(QStringLiteral("10-shuttling-while-a-medium-opens"), true);
    medium->gate.letGo();
    ASSERT_TRUE(QTest::qWaitFor([player] { return player->waitForPlans(0); }, kDesktopTimeoutMs));
    // The heard position lags what is rendered by the output's latency, the more so at twice
    // the speed: the shuttle is stopped once it is heard well past the split.
    const auto clips = mix->session()->data()->clips;
    const core::Frames splitAt = std::max(clips[0]->start, clips[1]->start);
    ASSERT_TRUE(reaches(double(splitAt) / kRate + 0.5)) << "the shuttle did not carry on";
    ASSERT_TRUE(typeKeys({QStringLiteral("k")}));
    ASSERT_TRUE(QTest::qWaitFor([this] { return !transport->isPlaying(); }, kDesktopTimeoutMs))
        << "K did not stop the shuttle";

    SinkRecording recording(path(QStringLiteral("monitor.raw")));
    QString error;
    untilKeptUp("the second part, once open", [&] {
        const core::Frames from = transport->cursor();
        ASSERT_GT(from, splitAt) << "the shuttle stopped before the split";
        ASSERT_TRUE(recording.start(&error)) << error.toStdString();
        ASSERT_TRUE(typeKeys({QStringLiteral("space")}));
        ASSERT_TRUE(reaches(double(from) / kRate + 0.5));
        shot(QStringLiteral("11-the-second-part-plays"));
        ASSERT_TRUE(typeKeys({QStringLiteral("space")}));
        ASSERT_TRUE(QTest::qWaitFor([this] { return !transport->isPlaying(); }, kDesktopTimeoutMs));
        const std::vector<std::vector<float>> heardAudio = recording.stop();
        const HeardStretch h = heard(heardAudio, from, kRate / 4);
        ASSERT_GE(h.at, 0) << "the second part from " << from << " was not heard; the first sound is the file's frame "
                           << whereInFile(heardAudio) << why(h);
        EXPECT_EQ(h.differing, 0) << "the first at " << h.firstDiffering << why(h);
    });
}

namespace {

// The pointer moved by the X server to the widget's point, seen arriving there.
bool pointerAt(QWidget *widget, QPoint at)
{
    const QPoint global = widget->mapToGlobal(at);
    int code = -1;
    runTool(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y())},
            &code);
    return code == 0 && QTest::qWaitFor([&global] { return QCursor::pos() == global; }, kDesktopTimeoutMs);
}

// The left button pressed ("mousedown"), released ("mouseup") or clicked ("click") where the
// pointer stands.
bool leftButton(const char *what)
{
    int code = -1;
    runTool(QStringLiteral("xdotool"), {QString::fromLatin1(what), QStringLiteral("1")}, &code);
    return code == 0;
}

} // namespace

// A session stands stopped, and Ctrl+K splits its clip at the cursor: the part right of the
// split opens its medium anew, on a slow disk. A drag in the ruler from stopped, on that part,
// while the open is under way scrubs: the window answers at once, saying that the transport
// waits, where it froze until the medium had opened. Once it has, the scrub sounds from where
// it began, at its fastest every 8th frame of the file (the interpolation at a whole speed
// passes frames through), and nothing before it, heard at the sound server.
TEST_F(RealWindowPlayback, AScrubFromStoppedWhileAnEditsMediumIsStillOpeningIsTakenAtOnce)
{
    ASSERT_TRUE(haveTool("xdotool")) << "xdotool is part of the real desktop and is missing";
    startOnSlowSession();
    if (HasFatalFailure())
        return;
    engine::Player *player = window->engineHost()->player();
    auto *page = window->findChild<ui::multitrack::TrackView *>(QStringLiteral("multitrack.view"));
    ASSERT_TRUE(page && page->controller());
    QWidget *ruler = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        ruler = page->findChild<QWidget *>(QStringLiteral("multitrack.ruler"));
        return ruler && ruler->isVisible();
    }, kDesktopTimeoutMs));
    ASSERT_TRUE(waitForLayoutSettled(window.get())) << describeManaged(window.get()).toStdString();
    // Below the marker lane, at the pixel of a second on the ruler.
    const auto rulerPoint = [&](double seconds) {
        const ui::multitrack::ViewState &view = page->controller()->viewState();
        const double x = ui::multitrack::xOfFrame(view.framesPerPixel, view.scrollX, seconds * kRate);
        return QPoint(std::clamp(int(std::lround(x)), 0, ruler->width() - 1), ruler->height() * 3 / 4);
    };

    SinkRecording recording(path(QStringLiteral("monitor.raw")));
    QString error;
    int attempt = 0;
    test::untilKeptUp(
        "the scrub, once the medium is open", [this] { return int64_t(serverUnderruns()); },
        [&] {
            // Each try splits anew left of where the scrub begins: the part it scrubs is new.
            const double splitAt = 6.5 - 0.25 * attempt++;
            ASSERT_TRUE(pointerAt(ruler, rulerPoint(splitAt)) && leftButton("click"));
            ASSERT_TRUE(QTest::qWaitFor([&] { return std::abs(transport->cursor() - splitAt * kRate) < kRate / 4; },
                                        kDesktopTimeoutMs))
                << "the click on the ruler left the cursor at " << transport->cursor();
            const qsizetype clips = mix->session()->data()->clips.size();
            ASSERT_TRUE(waitForActive(window.get()));
            medium->gate.hold();
            ASSERT_TRUE(typeKeys({QStringLiteral("ctrl+k")}));
            ASSERT_TRUE(QTest::qWaitFor([&] { return mix->session()->data()->clips.size() == clips + 1; },
                                        kDesktopTimeoutMs))
                << "Ctrl+K did not split the clip; the keys are with " << keysAt();
            ASSERT_TRUE(QTest::qWaitFor([this] { return medium->gate.opening(); }, kDesktopTimeoutMs))
                << "the part right of the split never opened its medium";
            ASSERT_TRUE(recording.start(&error)) << error.toStdString();

            // Pressed at 7 s and moved a little: the scrub begins there.
            const QPoint press = rulerPoint(7.0);
            ASSERT_TRUE(pointerAt(ruler, press) && leftButton("mousedown"));
            QElapsedTimer clock;
            clock.start();
            ASSERT_TRUE(pointerAt(ruler, press + QPoint(3, 0)));
            ASSERT_TRUE(QTest::qWaitFor([&] { return state->text() != QLatin1String("Stopped"); }, kDesktopTimeoutMs))
                << "the scrub did not begin";
            std::printf("\"%s\" shown %lld ms after the pointer moved, the medium %s\n", qPrintable(state->text()),
                        clock.elapsed(), medium->gate.opening() ? "still opening" : "open");
            EXPECT_TRUE(medium->gate.opening()) << "the window answered only once the medium had opened";
            EXPECT_EQ(state->text().toStdString(), "Waiting for audio");
            EXPECT_EQ(player->state(), engine::TransportState::Scrubbing);
            const core::Frames from = player->position();
            // Then on towards 11.5 s, the button held.
            ASSERT_TRUE(pointerAt(ruler, rulerPoint(11.5)));
            ASSERT_TRUE(QTest::qWaitFor([&] { return transport->cursor() > from + kRate; }, kDesktopTimeoutMs))
                << "the scrub did not follow the pointer";
            EXPECT_TRUE(medium->gate.opening()) << "the window followed the pointer only once the medium had opened";
            EXPECT_EQ(player->position(), from) << "the scrub moved before the plan of the split was in";
            const core::Frames target = transport->cursor();
            if (attempt == 1) {
                state->repaint();
                shot(QStringLiteral("12-a-scrub-waits-while-a-medium-opens"), true);
            }
            medium->gate.letGo();

            // 8x while the target lies 0.8 s or more ahead of what is heard; the first frame
            // heard is the 5th after the start, the interpolation's history filled.
            const int64_t length = std::min<int64_t>(kRate / 4, (target - from - kRate * 8 / 10 - 256) / 8);
            ASSERT_GE(length, 4800) << "the pointer stopped at " << target << ", too near the start " << from;
            std::vector<std::vector<float>> every8th(file.size(), std::vector<float>(size_t(length)));
            for (size_t c = 0; c < file.size(); ++c)
                for (int64_t i = 0; i < length; ++i)
                    every8th[c][size_t(i)] = file[c][size_t(from + 5 + 8 * i)];
            ASSERT_TRUE(QTest::qWaitFor([&] {
                const std::vector<std::vector<float>> soFar = recording.soFar();
                return !soFar.empty() && firstSound(soFar[0]) + length < int64_t(soFar[0].size());
            }, kDesktopTimeoutMs)) << "the scrub was not heard";
            ASSERT_TRUE(leftButton("mouseup"));
            ASSERT_TRUE(QTest::qWaitFor([this] { return !transport->isPlaying(); }, kDesktopTimeoutMs))
                << "letting the button go did not end the scrub";
            const std::vector<std::vector<float>> heardAudio = recording.stop();
            const HeardStretch h = findHeard(heardAudio, every8th, 0, length);
            ASSERT_GE(h.at, 0) << "the scrub from " << from << " was not heard; the first sound at "
                               << firstSound(heardAudio[0]) << " of " << heardAudio[0].size() << " frames";
            EXPECT_EQ(h.differing, 0) << "the first at " << h.firstDiffering << why(h);
            EXPECT_TRUE(silentBetween(heardAudio, 0, h.at)) << "heard before the scrub's first frame";
        },
        [&] {
            medium->gate.letGo();
            (void)leftButton("mouseup");
            (void)playsOutWithin(2.0);
        });
}

} // namespace cv::test
