// The transport of an audio file through the platform device on the real desktop's sound
// server (tests/desktop/real-desktop.sh), as the desktop program plays it: what reaches the
// server's null sink is recorded from its monitor and compared with the file sample for
// sample. Skipped where there is no such server.

#include "engine/LiveAnalysis.h"
#include "engine/live/Player.h"
#include "engine/live/QtAudioDevice.h"
#include "model/WaveSelection.h"
#include "services/Preferences.h"
#include "services/WaveItem.h"
#include "services/live/EngineHost.h"
#include "services/live/TransportService.h"
#include "support/KeptUp.h"
#include "support/SinkRecording.h"
#include "support/WavFiles.h"

#include "../services/SessionFixture.h"

#include <QTest>

#include <gtest/gtest.h>

#include <string>

using namespace cv;
using namespace cv::services;

namespace {

constexpr int kRate = 48000;
// What the server still holds when the player has rendered its last frame, and what the
// recorder holds of that, comes through within this time.
constexpr int kTailMs = 1000;

// Noise of about -12 dBFS from a fixed seed, another stretch of it on the right: no stretch
// of it is like another, so where a recording holds it says what was played.
std::vector<std::vector<float>> noise(int64_t frames)
{
    std::vector<std::vector<float>> channels(2, std::vector<float>(size_t(frames)));
    uint32_t state = 77;
    for (auto &channel : channels) {
        for (float &v : channel) {
            state = state * 1664525u + 1013904223u;
            v = 0.43f * (float(state >> 8) / float(1u << 24) - 0.5f);
        }
    }
    return channels;
}

} // namespace

TEST(SoundServer, TransportPlaysTheSelectionTheRestOfTheFileAndFromWhereItIsPut)
{
    if (test::testSinkName().isEmpty())
        GTEST_SKIP() << "needs the real desktop's sound server (tests/desktop/real-desktop.sh sets WL_TEST_SINK)";
    test::SessionFixture f;
    f.session->preferences()->setReturnOnStop(false);
    const int64_t length = 4 * kRate;
    const std::vector<std::vector<float>> file = noise(length);
    const QString path = f.file(QStringLiteral("noise.wav"));
    ASSERT_TRUE(test::writeFloatWav(path, file, kRate));
    engine::QtAudioDevice device;
    EngineHost host(f.session.get(), &device);
    WaveItem *item = f.openWave(path);
    ASSERT_TRUE(item);
    TransportService &t = *host.transport();
    const auto playsOutWithin = [&t](double seconds) {
        return QTest::qWaitFor([&t] { return !t.isPlaying(); }, int(seconds * 1000));
    };
    // The end of a play reaches the cursor a tick after the transport reports it stopped.
    const auto cursorComesTo = [&t](core::Frames frame) {
        return QTest::qWaitFor([&t, frame] { return t.cursor() == frame; }, 2000);
    };
    const auto reaches = [&t](core::Frames frame) {
        return QTest::qWaitFor([&t, frame] { return t.position() >= frame; }, 10000);
    };
    // Figures that tell a machine too busy to keep up from a fault of the program.
    const auto why = [&host, &device](const test::HeardStretch &h) {
        return "the first differing frame: " + std::to_string(h.firstDiffering) + " of " + std::to_string(h.at)
               + ", found again at " + std::to_string(h.foundAgainAt) + "; blocks the streams were late for: "
               + std::to_string(host.player()->analysis().dropouts.load()) + ", the server ran dry "
               + std::to_string(device.serverUnderrunCount()) + " time(s), the render-ahead ran short "
               + std::to_string(device.underrunCount() - device.serverUnderrunCount()) + " time(s)";
    };
    // A step is played again when the server ran dry during it (support/KeptUp.h), not for a
    // gap of the program's own.
    const auto underruns = [&device] { return int64_t(device.serverUnderrunCount()); };
    const auto settle = [&t, &playsOutWithin] {
        if (t.isPlaying())
            t.stop();
        (void)playsOutWithin(2.0);
    };
    test::SinkRecording recording(f.file(QStringLiteral("monitor.raw")));
    QString error;

    test::untilKeptUp("the selection only", underruns, [&] {
        // The selection alone, then silence; the cursor stays where it ended.
        model::WaveSelectionState selection;
        selection.range = {kRate + 123, kRate};
        item->selection()->setState(selection);
        ASSERT_TRUE(recording.start(&error)) << error.toStdString();
        ASSERT_TRUE(t.play());
        ASSERT_TRUE(playsOutWithin(1.0 + 3.0)) << "the selection's end did not stop it";
        EXPECT_TRUE(cursorComesTo(selection.range.start + selection.range.length)) << t.cursor();
        QTest::qWait(kTailMs);
        const std::vector<std::vector<float>> heard = recording.stop();
        const test::HeardStretch h = test::findHeard(heard, file, selection.range.start, selection.range.length);
        ASSERT_GE(h.at, 0) << "the selection never reached the sound server";
        EXPECT_EQ(h.differing, 0) << why(h);
        EXPECT_TRUE(test::silentBetween(heard, 0, h.at));
        EXPECT_TRUE(test::silentBetween(heard, h.at + selection.range.length, int64_t(heard[0].size())))
            << "silence after the selection's end";
    }, settle);

    // From a cursor to the file's end, where it stops by itself and leaves the cursor; then
    // from the end, which plays the file again from its start.
    item->selection()->setState({});
    for (const core::Frames from : {core::Frames(2 * kRate + 777), core::Frames(0)}) {
        test::untilKeptUp(from > 0 ? "from the cursor to the end" : "from the end, the file again", underruns, [&] {
            // A repeated step puts the cursor back first, at the end where the play before left it.
            const core::Frames put = from > 0 ? from : length;
            if (t.cursor() != put)
                t.locate(put);
            ASSERT_TRUE(recording.start(&error)) << error.toStdString();
            ASSERT_TRUE(t.play());
            ASSERT_TRUE(playsOutWithin(double(length - from) / kRate + 3.0)) << "the file's end did not stop it";
            ASSERT_TRUE(cursorComesTo(length)) << t.cursor();
            QTest::qWait(kTailMs);
            const std::vector<std::vector<float>> heard = recording.stop();
            const test::HeardStretch h = test::findHeard(heard, file, from, length - from);
            ASSERT_GE(h.at, 0) << "the cursor's frame never reached the sound server";
            EXPECT_EQ(h.differing, 0) << why(h);
            EXPECT_TRUE(test::silentBetween(heard, h.at + length - from, int64_t(heard[0].size())));
        }, settle);
    }

    test::untilKeptUp("from where it is put", underruns, [&] {
        // Stopped part way, put elsewhere, played again: from where it was put.
        ASSERT_TRUE(recording.start(&error)) << error.toStdString();
        t.locate(kRate / 2);
        ASSERT_TRUE(t.play());
        ASSERT_TRUE(reaches(kRate + kRate / 2));
        t.stop();
        ASSERT_TRUE(playsOutWithin(2.0));
        EXPECT_GT(t.cursor(), kRate);
        t.locate(3 * kRate);
        ASSERT_TRUE(t.play());
        ASSERT_TRUE(reaches(3 * kRate + kRate / 2));
        t.stop();
        ASSERT_TRUE(playsOutWithin(2.0));
        QTest::qWait(kTailMs);
        const std::vector<std::vector<float>> heard = recording.stop();
        const test::HeardStretch first = test::findHeard(heard, file, kRate / 2, kRate / 2);
        ASSERT_GE(first.at, 0);
        EXPECT_EQ(first.differing, 0) << why(first);
        const test::HeardStretch second = test::findHeard(heard, file, 3 * kRate, kRate / 4, first.at + kRate / 2);
        ASSERT_GE(second.at, 0) << "the second play did not start where the cursor was put";
        EXPECT_EQ(second.differing, 0) << why(second);
    }, settle);
}
