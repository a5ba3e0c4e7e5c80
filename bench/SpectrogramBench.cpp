// Spectrogram of a 10-minute 48 kHz stereo 16-bit WAV at 1920 columns (FFT 2048, 1025 rows
// per channel, painted and written as a PNG) side by side with
// `sox FILE -n spectrogram -x 1920 -y 1025 -o OUT.png` run as a command; ratio = sox / ours
// (goal 2). analysis_ms is our share before painting and writing the picture.
// Live spectrum: the analyser's cost per 512-frame stereo block at 48 kHz (default settings:
// 4096 points, Blackman-Harris, half overlap) as a fraction of the block's duration,
// against the same analysis done with FFTW's real transform (ratio = FFTW / ours).

#include "BenchSupport.h"
#include "dsp/ColorMap.h"
#include "dsp/SpectrogramRenderer.h"
#include "dsp/SpectrumAnalyzer.h"
#include "dsp/Window.h"
#include "media/AtomicWrite.h"
#include "media/AudioReader.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <QBuffer>
#include <QFile>
#include <QImage>

#include <chrono>
#include <cmath>
#include <numbers>
#include <vector>

namespace {

using cv::bench::Clock;
using cv::bench::secondsSince;
using cv::bench::tempPath;
constexpr int kRate = 48000;
constexpr qint64 kFrames = qint64(kRate) * 600;
constexpr int kColumns = 1920;
// One row per FFT bin: 2048 / 2 + 1 = 1025, so this follows the fftSize set in renderPicture.
constexpr int kRows = 1025;
// 1920 / 256 is 7.5, so each channel takes 8 tiles and only the first 128 columns of the last one
// land in the picture.
constexpr int kTileColumns = 256;

// A sweep on the left, a tone over soft noise on the right, written once per run.
QString wavFile()
{
    // The static initialiser runs once per process, so a failed write is remembered too and later
    // calls return the same empty path.
    static const QString path = [] {
        const QString p = tempPath("wl-spectrogram-bench.wav");
        double phase = 0;
        uint32_t state = 1;
        // The callback carries phase and state from one call to the next, so the signal comes out
        // right only if it is called once per frame, in order.
        const bool ok = cv::bench::writePcm16Wav(p, kFrames, kRate, [&](qint64 frame, qint16 *lr) {
            const double t = double(frame) / kRate;
            // The frequency rises exponentially from 200 Hz at t = 0 to 200 * 40 = 8000 Hz at t =
            // 600. Summing the phase step by step keeps the sine continuous while its frequency
            // changes.
            phase += 2 * std::numbers::pi * (200.0 * std::pow(40.0, t / 600.0)) / kRate;
            // The unsigned arithmetic wraps modulo 2^32 by definition. Reading the result as
            // signed and dividing by 2^31 gives noise from -1 to just under 1, the same in every
            // run.
            state = state * 1664525u + 1013904223u;
            const double noise = double(int32_t(state)) / 2147483648.0;
            lr[0] = qint16(std::lround(16000 * std::sin(phase)));
            // Tone and noise together peak at 12300, well inside the 16-bit range.
            lr[1] = qint16(std::lround(12000 * std::sin(2 * std::numbers::pi * 1000 * t) + 300 * noise));
        });
        return ok ? p : QString();
    }();
    return path;
}

// Ours, as `wl-measure spectrogram` does it; returns the analysis time, or -1 on failure.
double renderPicture(const QString &in, const QString &out)
{
    const auto t0 = Clock::now();
    const auto reader = cv::media::openSource(in, {});
    if (!reader)
        return -1;
    cv::dsp::SpectrogramSettings settings;
    settings.fftSize = 2048;
    settings.bands = kRows;
    const cv::dsp::SpectrogramRenderer renderer(reader->sampleRate(), settings);
    const int channels = reader->channelCount();
    // The channels are stacked, channel 0 on top, so a stereo file gives 2 * 1025 = 2050 lines.
    QImage image(kColumns, kRows * channels, QImage::Format_Indexed8);
    const uint32_t *colours = cv::dsp::colorMapTable(cv::dsp::ColorMapSpectral);
    image.setColorTable(QList<QRgb>(colours, colours + 256));
    // This table maps each index to itself, so paint() puts out palette indices instead of
    // colours. They fit the 8-bit image, whose own colour table supplies the colours.
    uint32_t indices[256];
    for (uint32_t i = 0; i < 256; ++i)
        indices[i] = i;
    // Frames per column, kept as a double because a file's length need not divide evenly; here it
    // is 28800000 / 1920 = 15000.
    const double x = double(reader->frameCount()) / kColumns;
    std::vector<uint32_t> pixels;
    std::vector<std::shared_ptr<cv::dsp::SpectrogramTile>> tiles;
    for (int c = 0; c < channels; ++c) {
        // Tiles are stored channel by channel and left to right. The painting loop below takes
        // them back with a running index, so both loops must keep the same order and bounds.
        for (int tile = 0; tile * kTileColumns < kColumns; ++tile) {
            auto t = renderer.renderTile(*reader, c, x, tile, kTileColumns, {});
            if (!t)
                return -1;
            t->quantize();
            tiles.push_back(std::move(t));
        }
    }
    // The analysis share ends here, with the tiles quantized; painting, PNG encoding and the file
    // write count only in the caller's total.
    const double analysis = secondsSince(t0);
    size_t k = 0;
    for (int c = 0; c < channels; ++c) {
        for (int tile = 0; tile * kTileColumns < kColumns; ++tile) {
            const auto &t = tiles[k++];
            pixels.resize(size_t(t->columns) * size_t(t->rows));
            t->paint(-120, 0, indices, pixels.data(), true);
            // Clips the last tile to the picture: tile 7 starts at column 1792, so n is 128.
            // Without the clip the copy would run past the end of the scan line.
            const int n = std::min(kTileColumns, kColumns - tile * kTileColumns);
            for (int r = 0; r < kRows; ++r) {
                uchar *line = image.scanLine(c * kRows + r) + tile * kTileColumns;
                // The row stride in pixels is the tile's own width, not n, because a clipped tile
                // is still painted at its full width.
                for (int i = 0; i < n; ++i)
                    line[i] = uchar(pixels[size_t(r) * size_t(t->columns) + size_t(i)]);
            }
        }
    }
    QByteArray png;
    QBuffer buffer(&png);
    // The PNG is encoded in memory first, so the file is written in one go. A failure in any of
    // the three steps gives -1, and no time is reported for a picture that was not written.
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG", 60)
        || !cv::media::writeFileAtomically(out, png))
        return -1;
    return analysis;
}

// Runs our renderer and the sox command one after the other in each iteration and sums their times
// separately. The first failure on either side ends the benchmark with an error instead of
// counters.
void BM_SpectrogramAgainstSox(benchmark::State &state)
{
    const QString wav = wavFile();
    const QString ourPng = tempPath(QStringLiteral("wl-spectrogram-bench-ours.png"));
    const QString soxPng = tempPath(QStringLiteral("wl-spectrogram-bench-sox.png"));
    double ours = 0, theirs = 0, analysis = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const double a = renderPicture(wav, ourPng);
        // Whole time of our side, including the painting and writing that the returned analysis
        // time leaves out, since sox's time covers its picture as well.
        const double mine = secondsSince(t0);
        if (a < 0) {
            state.SkipWithError("our spectrogram failed");
            return;
        }
        const double other = cv::bench::timeCommand(
            QStringLiteral("sox"), {wav, QStringLiteral("-n"), QStringLiteral("spectrogram"), QStringLiteral("-x"),
                                    QString::number(kColumns), QStringLiteral("-y"), QString::number(kRows),
                                    QStringLiteral("-o"), soxPng});
        if (other < 0) {
            state.SkipWithError("sox spectrogram failed");
            return;
        }
        ours += mine;
        theirs += other;
        analysis += a;
        // The benchmark's own time column shows both programs together; the separate times are in
        // the counters.
        state.SetIterationTime(mine + other);
    }
    const double n = double(state.iterations());
    state.counters["ours_ms"] = ours / n * 1e3;
    state.counters["analysis_ms"] = analysis / n * 1e3;
    state.counters["sox_ms"] = theirs / n * 1e3;
    state.counters["ratio"] = theirs / ours;
    QFile::remove(ourPng);
    QFile::remove(soxPng);
}

// The live analyser's work done with FFTW: mean of the channels into a sliding frame,
// window, real FFT, power, dB per bin every hop.
class FftwAnalyzer
{
public:
    // The plan is made before any audio arrives because FFTW_MEASURE overwrites both arrays while
    // it tries out algorithms.
    FftwAnalyzer()
        : m_window(cv::dsp::makeWindow(cv::dsp::WindowBlackmanHarris, kSize))
        , m_fifo(kSize)
        , m_levels(kSize / 2 + 1)
    {
        m_time = fftwf_alloc_real(kSize);
        m_freq = fftwf_alloc_complex(kSize / 2 + 1);
        m_plan = fftwf_plan_dft_r2c_1d(kSize, m_time, m_freq, FFTW_MEASURE);
        double s = 0;
        for (float w : m_window)
            s += w;
        // A sine of amplitude A centred on a bin gives a magnitude of A * s / 2, so multiplying
        // the power by 4 / s^2 yields A^2, and a full-scale sine reads 0 dB.
        m_norm = float(4.0 / (s * s));
    }
    ~FftwAnalyzer()
    {
        fftwf_destroy_plan(m_plan);
        fftwf_free(m_time);
        fftwf_free(m_freq);
    }
    // The object owns the FFTW buffers and a plan tied to their addresses; a copy would free them
    // twice.
    FftwAnalyzer(const FftwAnalyzer &) = delete;
    FftwAnalyzer &operator=(const FftwAnalyzer &) = delete;

    // Takes the input in pieces that end at hop boundaries, so any block length works; with
    // 512-frame blocks every fourth one triggers a transform. It reads in[0] and in[1], so the
    // input must have two channels.
    void push(const float *const *in, int frames)
    {
        for (int pos = 0; pos < frames;) {
            const int take = std::min(kHop - m_filled, frames - pos);
            // New samples fill the last hop of the frame; the part before it holds older audio, or
            // zeros before the first transform.
            float *dst = m_fifo.data() + m_filled + kSize - kHop;
            for (int i = 0; i < take; ++i)
                dst[i] = (in[0][pos + i] + in[1][pos + i]) * 0.5f;
            m_filled += take;
            pos += take;
            if (m_filled == kHop) {
                for (int i = 0; i < kSize; ++i)
                    m_time[i] = m_fifo[size_t(i)] * m_window[size_t(i)];
                fftwf_execute(m_plan);
                for (int k = 0; k <= kSize / 2; ++k) {
                    const float p = m_norm * (m_freq[k][0] * m_freq[k][0] + m_freq[k][1] * m_freq[k][1]);
                    // The limit is 10^-14.4, which is -144 dB. Testing it first also keeps log10
                    // away from zero on silence.
                    m_levels[size_t(k)] = p <= 3.981072e-15f ? -144.0f : 10.0f * std::log10(p);
                }
                // Moves the newer half to the front, which gives the half overlap between
                // successive frames.
                std::copy(m_fifo.begin() + kHop, m_fifo.end(), m_fifo.begin());
                m_filled = 0;
            }
        }
    }
    float level(int k) const { return m_levels[size_t(k)]; }

private:
    static constexpr int kSize = 4096;
    static constexpr int kHop = 2048;
    std::vector<float> m_window;
    std::vector<float> m_fifo;
    std::vector<float> m_levels;
    // Samples of the current hop gathered so far; between calls it stays below kHop, so push()
    // always has room for at least one more.
    int m_filled = 0;
    float m_norm = 1;
    float *m_time = nullptr;
    fftwf_complex *m_freq = nullptr;
    fftwf_plan m_plan = nullptr;
};

void BM_LiveSpectrumBlock(benchmark::State &state)
{
    constexpr int kBlock = 512;
    std::vector<float> left(static_cast<size_t>(kRate)), right(static_cast<size_t>(kRate));
    uint32_t s = 7;
    for (size_t i = 0; i < left.size(); ++i) {
        s = s * 1664525u + 1013904223u;
        left[i] = float(int32_t(s)) / 2147483648.0f * 0.3f;
        right[i] = float(std::sin(2 * std::numbers::pi * 997 * double(i) / kRate));
    }
    cv::dsp::SpectrumAnalyzer ours;
    ours.configure(kRate, {});
    FftwAnalyzer fftw;
    double oursSeconds = 0, fftwSeconds = 0;
    qint64 blocks = 0;
    for (auto _ : state) {
        // One second of audio through each, in engine-sized blocks.
        auto t0 = Clock::now();
        // Only whole blocks are played: 48000 / 512 gives 93, so the last 384 frames of the second
        // are left out. The integer division that counts the blocks below gives the same 93.
        for (int at = 0; at + kBlock <= kRate; at += kBlock) {
            const float *p[2] = {left.data() + at, right.data() + at};
            ours.push(p, 2, kBlock);
        }
        // Using a result inside the timed part keeps the compiler from dropping the work; the FFTW
        // side does the same.
        benchmark::DoNotOptimize(ours.latest().levels.data());
        const double a = secondsSince(t0);
        t0 = Clock::now();
        for (int at = 0; at + kBlock <= kRate; at += kBlock) {
            const float *p[2] = {left.data() + at, right.data() + at};
            fftw.push(p, kBlock);
        }
        benchmark::DoNotOptimize(fftw.level(10));
        const double b = secondsSince(t0);
        oursSeconds += a;
        fftwSeconds += b;
        blocks += kRate / kBlock;
        state.SetIterationTime(a + b);
    }
    // A block lasts 512 / 48000 s, about 10.67 ms, so a cost of 10.67 us per block shows as a
    // real-time fraction of 0.001.
    const double blockSeconds = double(kBlock) / kRate;
    state.counters["ours_block_us"] = oursSeconds / double(blocks) * 1e6;
    state.counters["fftw_block_us"] = fftwSeconds / double(blocks) * 1e6;
    state.counters["ours_realtime"] = oursSeconds / double(blocks) / blockSeconds;
    state.counters["fftw_realtime"] = fftwSeconds / double(blocks) / blockSeconds;
    state.counters["ratio"] = fftwSeconds / oursSeconds;
}

} // namespace

// Manual time is needed for the SetIterationTime calls to count.
BENCHMARK(BM_SpectrogramAgainstSox)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LiveSpectrumBlock)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
