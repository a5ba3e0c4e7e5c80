// The live spectrum analyser changing hands between the UI and the audio thread, step by
// step on the fake device, with the audio side watched by the allocator hook.

#include "RealtimeBlocks.h"
#include "engine/LiveAnalysis.h"
#include "support/RealtimeWatch.h"
#include "support/Signals.h"

#include <algorithm>
#include <chrono>
#include <thread>

using namespace livetest;
using namespace cv;

namespace {

int peakBin(const std::vector<float> &levels)
{
    return int(std::max_element(levels.begin() + 1, levels.end()) - levels.begin());
}

} // namespace

// The hand-over of the live spectrum analyser, step by step: a published analyser the
// audio thread has not taken is taken back and freed; one it has taken (the exchange finds
// null) stays pending until the poll sees it taken, and the request made meanwhile follows
// then; the frame the UI holds stays valid until that poll. The audio side never allocates.
TEST(RealtimeSpectrumHandOver, TheAnalyserChangesHandsWithoutLossOrEarlyFree)
{
    PlayerRig rig;
    SessionBuilder session = sineSession(*rig.resolver);
    rig.install(session);
    engine::LiveAnalysis &analysis = rig.player.analysis();
    const engine::LiveSpectrumSlot &slot = analysis.spectrumSlot();
    rig.player.play();
    test::RealtimeViolations audio;
    const auto blocks = [&](int count, bool watched = true) { playBlocks(rig, count, watched, audio); };
    // The fake device keeps what it plays in a buffer that doubles as it fills: played
    // unwatched first, it reaches a size that holds every block after (483 of 512).
    blocks(300, false);
    blocks(2);
    EXPECT_EQ(analysis.currentSpectrumAnalyser(), nullptr); // nothing retired before a poll
    EXPECT_TRUE(analysis.retireSpectrumAnalyser());
    ASSERT_NE(analysis.currentSpectrumAnalyser(), nullptr);
    EXPECT_EQ(analysis.currentSpectrumAnalyser()->settings().fftSize, 4096);

    // Published twice before the audio thread looked: the first is taken back.
    analysis.setSpectrumSettings(fftSettings(8192));
    analysis.setSpectrumSettings(fftSettings(1024));
    EXPECT_EQ(slot.pending->settings().fftSize, 1024);
    blocks(1);
    EXPECT_TRUE(analysis.retireSpectrumAnalyser());
    EXPECT_EQ(analysis.currentSpectrumAnalyser()->settings().fftSize, 1024);
    // The same settings again publish nothing.
    analysis.setSpectrumSettings(fftSettings(1024));
    EXPECT_EQ(slot.pending, nullptr);

    // The audio thread took the pending one: a new request must neither free nor lose it,
    // nor the analyser whose frame the UI holds.
    blocks(20);
    const dsp::SpectrumFrame &held = analysis.currentSpectrumAnalyser()->latest();
    const qint64 heldSequence = held.sequence;
    ASSERT_GT(heldSequence, 0);
    analysis.setSpectrumSettings(fftSettings(2048));
    const dsp::SpectrumAnalyzer *taken = slot.pending;
    blocks(40);
    analysis.setSpectrumSettings(fftSettings(16384));
    EXPECT_EQ(slot.pending, taken);
    EXPECT_EQ(slot.published.load(), nullptr);
    EXPECT_EQ(held.sequence, heldSequence);
    EXPECT_EQ(held.levels.size(), 1024u / 2 + 1);
    EXPECT_EQ(peakBin(held.levels), 21); // 1000 Hz / (48000 / 1024 Hz) = 21.3
    EXPECT_TRUE(analysis.retireSpectrumAnalyser()); // 2048 current, 16384 published
    EXPECT_EQ(analysis.currentSpectrumAnalyser(), taken);
    ASSERT_NE(slot.pending, nullptr);
    EXPECT_EQ(slot.pending->settings().fftSize, 16384);
    blocks(120);
    EXPECT_TRUE(analysis.retireSpectrumAnalyser());
    dsp::SpectrumAnalyzer *current = analysis.currentSpectrumAnalyser();
    EXPECT_EQ(current->settings().fftSize, 16384);
    const dsp::SpectrumFrame &frame = current->latest();
    ASSERT_GT(frame.sequence, 0);
    EXPECT_EQ(peakBin(frame.levels), 341); // 1000 / (48000 / 16384) = 341.3
    EXPECT_FALSE(audio.any()) << audio.describe();
}

