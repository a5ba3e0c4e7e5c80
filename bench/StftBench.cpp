// Streaming STFT cost at 48 kHz: a stereo StftStream (Hann/Hann, hop fftSize/4, blocks
// of 512 frames, spectra left as they are) against the same stream built on FFTW's real
// transforms. Each step processes one second of audio with ours and then with FFTW's,
// so both see the same machine load. The row reports each one's cost per block as a
// fraction of the block's real-time duration and their ratio (ours / FFTW).

#include "dsp/StftStream.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int Rate = 48000;
constexpr int Channels = 2;
constexpr int Block = 512;

// The same buffering as StftStream with FFTW doing the transforms.
class FftwStream
{
public:
    FftwStream(const cv::dsp::StftKernel &kernel, int channels)
        : m_n(kernel.fftSize()), m_hop(kernel.hop()), m_channels(channels)
        , m_analysis(kernel.analysisWindow()), m_output(kernel.outputWindow())
    {
        // Folding the 1 / m_n into the output window corrects the scale without an extra pass over
        // each frame.
        for (float &w : m_output)
            w /= float(m_n); // FFTW's inverse is unscaled
        m_time = fftwf_alloc_real(size_t(m_n));
        m_freq = fftwf_alloc_complex(size_t(m_n / 2 + 1));
        // Both plans are made here, outside the timed part and before any data is in the arrays,
        // which FFTW_MEASURE overwrites.
        m_forward = fftwf_plan_dft_r2c_1d(m_n, m_time, m_freq, FFTW_MEASURE);
        m_inverse = fftwf_plan_dft_c2r_1d(m_n, m_freq, m_time, FFTW_MEASURE);
        m_input.assign(size_t(channels), std::vector<float>(static_cast<size_t>(m_n)));
        m_acc.assign(size_t(channels), std::vector<float>(static_cast<size_t>(m_n)));
        m_ring.assign(size_t(channels), std::vector<float>(static_cast<size_t>(3 * m_hop)));
        // The ring starts with hop - 1 zeros, the least that lets every call return as many frames
        // as it takes in. With a hop of 256, the 255 zeros cover the inputs before the first frame
        // is done, and the 256th input completes that frame.
        m_ringFill = m_hop - 1;
    }
    ~FftwStream()
    {
        fftwf_destroy_plan(m_forward);
        fftwf_destroy_plan(m_inverse);
        fftwf_free(m_time);
        fftwf_free(m_freq);
    }
    // Plans and buffers are owned here, so a copy would release them twice.
    FftwStream(const FftwStream &) = delete;
    FftwStream &operator=(const FftwStream &) = delete;

    // Works in place: each piece of io is copied into m_input before the output overwrites it. A
    // piece never crosses a hop boundary, so one pass of the loop completes at most one frame per
    // channel.
    void process(float *const *io, int count)
    {
        const int ringSize = 3 * m_hop;
        for (int done = 0; done < count;) {
            const int e = std::min(m_hop - m_fill, count - done);
            for (int c = 0; c < m_channels; ++c)
                std::copy_n(io[c] + done, e, m_input[size_t(c)].data() + m_n - m_hop + m_fill);
            m_fill += e;
            if (m_fill == m_hop) {
                for (int c = 0; c < m_channels; ++c) {
                    float *in = m_input[size_t(c)].data();
                    for (int i = 0; i < m_n; ++i)
                        m_time[i] = in[i] * m_analysis[size_t(i)];
                    // All channels share m_time and m_freq, so each one must finish its inverse
                    // and overlap-add before the next begins. The inverse may destroy m_freq,
                    // which the next forward transform fills again.
                    fftwf_execute(m_forward);
                    fftwf_execute(m_inverse);
                    // Slides the input by one hop. The ranges overlap, which std::copy allows
                    // because the destination starts before the source.
                    std::copy(in + m_hop, in + m_n, in);
                    float *acc = m_acc[size_t(c)].data();
                    for (int i = 0; i < m_n; ++i)
                        acc[i] += m_time[i] * m_output[size_t(i)];
                    float *ring = m_ring[size_t(c)].data();
                    // The write position follows the unread samples. m_ringFill is raised only
                    // after the channel loop, so every channel writes at the same place.
                    const int w = (m_read + m_ringFill) % ringSize;
                    const int first = std::min(m_hop, ringSize - w);
                    // The first hop of the accumulator is final, since the next frame starts one
                    // hop later and adds nothing to it. It goes to the ring in two parts when it
                    // would run past the end.
                    std::copy_n(acc, first, ring + w);
                    std::copy_n(acc + first, m_hop - first, ring);
                    std::copy(acc + m_hop, acc + m_n, acc);
                    // Clears the hop that the shift left behind, so the next frame adds to zeros
                    // there and not to stale samples.
                    std::fill(acc + m_n - m_hop, acc + m_n, 0.0f);
                }
                m_ringFill += m_hop;
                m_fill = 0;
            }
            // Limits the read to what the ring holds; any shortfall is filled with silence below.
            const int got = std::min(m_ringFill, e);
            for (int c = 0; c < m_channels; ++c) {
                const float *ring = m_ring[size_t(c)].data();
                const int first = std::min(got, ringSize - m_read);
                std::copy_n(ring + m_read, first, io[c] + done);
                std::copy_n(ring, got - first, io[c] + done + first);
                std::fill(io[c] + done + got, io[c] + done + e, 0.0f);
            }
            m_ringFill -= got;
            m_read = (m_read + got) % ringSize;
            done += e;
        }
    }

private:
    int m_n, m_hop, m_channels;
    std::vector<float> m_analysis, m_output;
    float *m_time = nullptr;
    fftwf_complex *m_freq = nullptr;
    fftwf_plan m_forward = nullptr, m_inverse = nullptr;
    std::vector<std::vector<float>> m_input, m_acc, m_ring;
    int m_fill = 0, m_read = 0, m_ringFill = 0;
};

// Drives our stream in the same order as FftwStream::process: push up to the hop boundary,
// transform when the hop is full, then pull as many frames as were pushed. The loop relies on the
// frame calls bringing inputFill() back below the hop; otherwise e would be 0 and it would never
// end.
void processOurs(cv::dsp::StftStream &stream, float *const *io, int count)
{
    for (int done = 0; done < count;) {
        const int e = std::min(stream.hop() - stream.inputFill(), count - done);
        stream.pushInput(io, done, e);
        if (stream.inputFill() == stream.hop()) {
            stream.analyseFrame();
            stream.synthesiseFrame();
        }
        stream.pullOutput(io, done, e);
        done += e;
    }
}

void BM_StftStream(benchmark::State &state)
{
    const int n = int(state.range(0));
    const cv::dsp::StftSettings settings{n, n / 4, cv::dsp::WindowHann, cv::dsp::WindowHann, 8.6};
    cv::dsp::StftStream ours;
    if (!ours.prepare(settings, Channels, Rate)) {
        state.SkipWithError("stream refused the settings");
        return;
    }
    // Built from our stream's kernel, so both sides share FFT size, hop and windows. The kernel is
    // used only after prepare() has succeeded.
    FftwStream theirs(*ours.kernel(), Channels);

    // The fixed seed gives the same noise in every run.
    std::mt19937 gen(1);
    std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
    std::vector<std::vector<float>> signal(Channels, std::vector<float>(static_cast<size_t>(Rate)));
    for (auto &ch : signal)
        for (float &v : ch)
            v = dist(gen);
    std::vector<std::vector<float>> work = signal;
    std::vector<float *> io(Channels);

    // 48000 / 512 rounds down to 93 whole blocks, so a step covers 47616 frames.
    const int blocks = Rate / Block;
    double oursSeconds = 0.0, theirsSeconds = 0.0;
    // Both sides run through this one loop, so the cost of setting the channel pointers is the
    // same in each time.
    auto runBlocks = [&](auto &&process) {
        for (int b = 0; b < blocks; ++b) {
            for (int c = 0; c < Channels; ++c)
                io[size_t(c)] = work[size_t(c)].data() + b * Block;
            process(io.data());
        }
        benchmark::DoNotOptimize(work[0].data());
    };
    for (auto _ : state) {
        const auto t0 = Clock::now();
        runBlocks([&](float *const *p) { processOurs(ours, p, Block); });
        const auto t1 = Clock::now();
        runBlocks([&](float *const *p) { theirs.process(p, Block); });
        const auto t2 = Clock::now();
        const double a = std::chrono::duration<double>(t1 - t0).count();
        const double b = std::chrono::duration<double>(t2 - t1).count();
        oursSeconds += a;
        theirsSeconds += b;
        state.SetIterationTime(a + b);
    }
    const double total = double(state.iterations()) * blocks;
    const double blockSeconds = double(Block) / Rate;
    state.counters["ours_rt_fraction"] = oursSeconds / total / blockSeconds;
    state.counters["fftw_rt_fraction"] = theirsSeconds / total / blockSeconds;
    state.counters["ours_us_per_block"] = oursSeconds / total * 1e6;
    // Ours is on top here, so a value below 1 means our stream is the faster one.
    state.counters["ratio"] = theirsSeconds > 0 ? oursSeconds / theirsSeconds : 0.0;
}

} // namespace

// The hop is a quarter of the size, so a 512-frame block completes two frames per channel at 1024,
// one at 2048, and one every second block at 4096.
BENCHMARK(BM_StftStream)->Arg(1024)->Arg(2048)->Arg(4096)->UseManualTime()->Unit(benchmark::kMillisecond);
