/*
 * Checks when a block reader asks its source again and when it answers from the window it holds. A
 * fake source returns samples that encode their own channel and frame, and logs how often and for
 * what range it was read. The tests compare the returned pointers with the encoded values, then
 * the log with the expected loads.
 */
#include "dsp/BlockReader.h"

#include <gtest/gtest.h>

#include <vector>

using namespace cv;

namespace {

// Sample value = channel * 1e6 + frame, so every pointer can be checked against its frame.
class BlockCountingSource : public core::AudioSource
{
public:
    explicit BlockCountingSource(int channels, core::Frames length = 1'000'000)
        : channels(channels), length(length) {}
    int sampleRate() const override { return 48000; }
    int channelCount() const override { return channels; }
    core::Frames frameCount() const override { return length; }
    bool read(core::Frames start, core::Frames frames, float *const *out) override
    {
        // Counted before the failure check, so a failed read shows up in the total too.
        ++reads;
        lastStart = start;
        lastFrames = frames;
        if (failNext) {
            failNext = false;
            return false;
        }
        for (int c = 0; c < channels; ++c)
            for (core::Frames i = 0; i < frames; ++i) {
                // The tests' values stay below 2^24, so float holds them exactly: channel 2, frame
                // 5999 gives 2005999.
                const core::Frames f = start + i;
                out[c][i] = (f >= 0 && f < length) ? float(c * 1'000'000 + f) : 0.0f;
            }
        return true;
    }
    QString errorString() const override { return QStringLiteral("Read failed."); }

    int channels;
    core::Frames length;
    int reads = 0;
    core::Frames lastStart = -1;
    core::Frames lastFrames = -1;
    bool failNext = false;
};

// Looks at the first and last frame of each channel, so frames must be at least 1.
void expectFrames(const float *const *p, int channels, core::Frames start, core::Frames frames)
{
    ASSERT_NE(p, nullptr);
    for (int c = 0; c < channels; ++c) {
        EXPECT_EQ(p[c][0], float(c * 1'000'000 + start)) << "channel " << c;
        EXPECT_EQ(p[c][frames - 1], float(c * 1'000'000 + start + frames - 1)) << "channel " << c;
    }
}

} // namespace

TEST(BlockReader, OverlappingRunsInsideTheWindowReadTheSourceOnce)
{
    BlockCountingSource source(2);
    dsp::BlockReader reader(source, 65536);
    expectFrames(reader.read(0, 1024), 2, 0, 1024);
    expectFrames(reader.read(512, 1024), 2, 512, 1024);
    expectFrames(reader.read(65536 - 1024, 1024), 2, 65536 - 1024, 1024);
    EXPECT_EQ(source.reads, 1);
    EXPECT_EQ(source.lastFrames, 65536);
}

TEST(BlockReader, LeavingTheWindowLoadsOneStartingAtTheRequest)
{
    BlockCountingSource source(3);
    dsp::BlockReader reader(source, 10); // raised to the smallest window, 1024
    reader.read(0, 256);
    EXPECT_EQ(source.lastFrames, 1024);

    struct Case {
        core::Frames start, frames;
        int readsAfter;
        core::Frames loadedStart, loadedFrames;
    };
    // Order matters: each row starts from the window the previous one left. From 0 to 1023, the
    // request ending at 1100 loads 900 to 1923, and 800 then lies before that. The last row ends
    // at 5500, inside 1000 to 5999, so the count stays at 4.
    const Case cases[] = {
        {900, 200, 2, 900, 1024},   // runs past the end of the window
        {800, 100, 3, 800, 1024},   // starts before the window
        {1000, 5000, 4, 1000, 5000}, // longer than the minimum: the window grows to the request
        {1500, 4000, 4, 1000, 5000}, // inside the grown window
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "read " << c.start << " + " << c.frames);
        expectFrames(reader.read(c.start, c.frames), 3, c.start, c.frames);
        EXPECT_EQ(source.reads, c.readsAfter);
        EXPECT_EQ(source.lastStart, c.loadedStart);
        EXPECT_EQ(source.lastFrames, c.loadedFrames);
    }
}

TEST(BlockReader, FailedReadGivesNullAndKeepsNoWindow)
{
    BlockCountingSource source(1);
    dsp::BlockReader reader(source, 4096);
    source.failNext = true;
    EXPECT_EQ(reader.read(0, 100), nullptr);
    // Had the failed load been kept as a window, this would not reach the source a second time.
    expectFrames(reader.read(0, 100), 1, 0, 100);
    EXPECT_EQ(source.reads, 2);
}
