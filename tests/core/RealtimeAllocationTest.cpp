// The audio thread must never allocate: an allocation can wait on a lock inside the
// allocator and miss the device's deadline. Every allocation made on a thread while it
// counts is recorded by the replaced global operator new below.

#include "core/ChannelLayout.h"
#include "dsp/LoudnessMeter.h"
#include "dsp/RealtimeShifter.h"
#include "dsp/SpectrumAnalyzer.h"
#include "dsp/StftStream.h"
#include "dsp/TruePeakDetector.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <new>
#include <utility>

namespace {

thread_local bool counting = false;
thread_local long allocations = 0;

// Allocations made by `work` on this thread.
long allocationsDuring(const std::function<void()> &work)
{
    allocations = 0;
    counting = true;
    work();
    counting = false;
    return allocations;
}

} // namespace

void *operator new(std::size_t size)
{
    if (counting)
        ++allocations;
    if (void *p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void operator delete(void *p) noexcept
{
    std::free(p);
}

void operator delete(void *p, std::size_t) noexcept
{
    std::free(p);
}

using namespace cv;

TEST(RealtimeAllocation, AudioThreadPathsDoNotAllocate)
{
    const int rate = 48000;
    const int block = 256;
    const std::vector<float> noise = test::whiteNoise(20 * rate, -20.0, 3);
    const float *mono[2] = {noise.data(), noise.data()};

    // The playback meter keeps 1 s of history here, so 20 s trims it many times over. Qt's
    // lists allocate with malloc, which the count above does not see: the history's storage
    // (shared with a finished result's copy, dropped before the meter runs on) must stay the
    // reserve made by configure.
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
    EXPECT_EQ(allocationsDuring([&] {
                  for (size_t at = 0; at + block <= noise.size(); at += block) {
                      const float *channels[2] = {mono[0] + at, mono[1] + at};
                      meter.process(channels, block);
                      meter.readSnapshot(snapshot);
                  }
              }),
              0)
        << "loudness meter with history";
    EXPECT_EQ(historyStorage(), reserved);

    dsp::TruePeakDetector detector;
    EXPECT_EQ(allocationsDuring([&] { detector.process(noise.data(), int(noise.size())); }), 0) << "true peak";

    dsp::SpectrumAnalyzer analyzer;
    analyzer.configure(rate, dsp::SpectrumSettings{});
    analyzer.setAveragingSeconds(0.3f);
    EXPECT_EQ(allocationsDuring([&] {
                  for (size_t at = 0; at + block <= size_t(rate); at += block) {
                      const float *channels[2] = {mono[0] + at, mono[1] + at};
                      analyzer.push(channels, 2, block);
                  }
                  analyzer.reset();
              }),
              0)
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
    EXPECT_EQ(allocationsDuring([&] {
                  for (int b = 0; b < 400; ++b) {
                      if (b == 200)
                          shifter.setStretch(1.5);
                      shifter.process(&Feed::pull, &feed, outs, block);
                  }
              }),
              0)
        << "shifter";

    dsp::StftStream stream;
    ASSERT_TRUE(stream.prepare(dsp::StftSettings{}, 1, rate));
    EXPECT_EQ(allocationsDuring([&] {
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
              0)
        << "STFT stream";
}
