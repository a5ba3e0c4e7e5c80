// The audio thread must never allocate, lock or wait: any of them can miss the device's
// deadline. The watch counts what the thread does through the allocator and the thread
// library while the work runs.

#include "core/ChannelLayout.h"
#include "dsp/LoudnessMeter.h"
#include "dsp/RealtimeShifter.h"
#include "dsp/SpectrumAnalyzer.h"
#include "dsp/StftStream.h"
#include "dsp/TruePeakDetector.h"
#include "support/RealtimeWatch.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>

namespace {

// What `work` did on this thread that an audio thread must not.
std::string violationsDuring(const std::function<void()> &work)
{
    return cv::test::realtimeViolationsDuring(work).describe();
}

} // namespace

using namespace cv;

TEST(RealtimeAllocation, AudioThreadPathsDoNotAllocate)
{
    const int rate = 48000;
    const int block = 256;
    const std::vector<float> noise = test::whiteNoise(20 * rate, -20.0, 3);
    const float *mono[2] = {noise.data(), noise.data()};

    // The playback meter keeps 1 s of history here, so 20 s trims it many times over. The
    // history's storage (shared with a finished result's copy, dropped before the meter runs
    // on) must stay the reserve made by configure.
    dsp::LoudnessMeter meter;
    meter.configure(rate, core::fromChannelCount(2), {true, true, 1});
    auto historyStorage = [&meter] {
        dsp::LoudnessResult r;
        meter.finish(r);
        return std::make_pair(r.history.constData(), r.history.capacity());
    };
    const auto reserved = historyStorage();
    EXPECT_EQ(reserved.second, 11);
    dsp::LoudnessSnapshot snapshot;
    EXPECT_EQ(violationsDuring([&] {
                  for (size_t at = 0; at + block <= noise.size(); at += block) {
                      const float *channels[2] = {mono[0] + at, mono[1] + at};
                      meter.process(channels, block);
                      meter.readSnapshot(snapshot);
                      // The player starts the meter over on its own thread.
                      if (at == noise.size() / 2 / block * block)
                          meter.reset();
                  }
              }),
              "none")
        << "loudness meter with history";
    EXPECT_EQ(historyStorage(), reserved);

    dsp::TruePeakDetector detector;
    EXPECT_EQ(violationsDuring([&] { detector.process(noise.data(), int(noise.size())); }), "none") << "true peak";

    dsp::SpectrumAnalyzer analyzer;
    analyzer.configure(rate, dsp::SpectrumSettings{});
    analyzer.setAveragingSeconds(0.3f);
    EXPECT_EQ(violationsDuring([&] {
                  for (size_t at = 0; at + block <= size_t(rate); at += block) {
                      const float *channels[2] = {mono[0] + at, mono[1] + at};
                      analyzer.push(channels, 2, block);
                  }
                  analyzer.reset();
              }),
              "none")
        << "spectrum analyser";

    dsp::RealtimeShifter shifter;
    shifter.prepare(rate, 1, block);
    shifter.setPitch(5.0);
    struct Feed {
        const std::vector<float> *x;
        size_t at = 0;
        static int pull(void *user, float *const *out, int frames, int)
        {
            auto *self = static_cast<Feed *>(user);
            for (int i = 0; i < frames; ++i)
                out[0][i] = (*self->x)[(self->at + size_t(i)) % self->x->size()];
            self->at += size_t(frames);
            return frames;
        }
    } feed{&noise};
    std::vector<float> out(block);
    float *outs[1] = {out.data()};
    EXPECT_EQ(violationsDuring([&] {
                  for (int b = 0; b < 400; ++b) {
                      if (b == 200)
                          shifter.setStretch(1.5);
                      shifter.process(&Feed::pull, &feed, outs, block);
                  }
              }),
              "none")
        << "shifter";

    dsp::StftStream stream;
    ASSERT_TRUE(stream.prepare(dsp::StftSettings{}, 1, rate));
    EXPECT_EQ(violationsDuring([&] {
                  for (size_t at = 0; at + block <= size_t(rate); at += block) {
                      const float *in[1] = {noise.data() + at};
                      for (int done = 0; done < block;) {
                          const int e = std::min(stream.hop() - stream.inputFill(), block - done);
                          stream.pushInput(in, done, e);
                          if (stream.inputFill() == stream.hop()) {
                              stream.analyseFrame();
                              stream.synthesiseFrame();
                          }
                          stream.pullOutput(outs, done, e);
                          done += e;
                      }
                  }
              }),
              "none")
        << "STFT stream";
}
