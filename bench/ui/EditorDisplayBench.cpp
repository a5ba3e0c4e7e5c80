// The waveform editor's display data for a one-hour 48 kHz stereo 16-bit WAV made by sox, opened through
// the services with its peaks built:
// - the first full view at 1920 pixels (overview strip and both lanes, goal under 50 ms once
//   the peaks exist) and one zoom step, side by side with a plain minimum/maximum pass over
//   the same peak buckets (ratio = ours / plain);
// - a close zoom step (64 frames a pixel): the peak stand-in at once, then the exact window
//   from the worker pool;
// - the spectrogram tiles of a 1920 x 400 view of both channels (goal under 250 ms on the
//   worker pool) from an empty cache, beside the same tiles rendered on one thread;
// with the bytes the caches hold.

#include "HourRig.h"

#include "dsp/SpectrogramRenderer.h"
#include "model/DocumentSource.h"
#include "model/WaveDocument.h"
#include "services/BlockStoreImpl.h"
#include "ui/editor/SpectralTiles.h"
#include "ui/editor/WaveformData.h"
#include "ui/editor/Workers.h"

#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

using namespace cv::bench;
using cv::ui::editor::LaneColumns;
using cv::ui::editor::SpectralTiles;
using cv::ui::editor::ViewRange;
using cv::ui::editor::WaveformData;
using cv::ui::editor::Workers;

constexpr int kWidth = 1920;
constexpr int kLaneHeight = 400;

// The reference: per column the minimum and maximum of the buckets it touches on the level
// PeakView would pick, read straight from the peak arrays.
void plainColumns(const cv::media::PeakData &peaks, double first, double spp, int width, int channel,
                  std::vector<float> &mins, std::vector<float> &maxs)
{
    const int level = spp < 4096.0 ? 0 : spp < 65536.0 ? 1 : 2;
    const qint64 grid = cv::media::PeakData::bucketFrames[size_t(level)];
    const qint64 buckets = peaks.levels[size_t(level)].buckets;
    for (int i = 0; i < width; ++i) {
        const qint64 a = qint64(first) + qint64(std::floor(i * spp));
        const qint64 b = std::min<qint64>(qint64(first) + qint64(std::floor((i + 1) * spp)), peaks.frames);
        float lo = 0.0f, hi = 0.0f;
        bool any = false;
        for (int c = 0; c < peaks.channels; ++c) {
            if (channel >= 0 && c != channel)
                continue;
            for (qint64 k = a / grid; k < std::min((b + grid - 1) / grid, buckets); ++k) {
                const float mn = peaks.minAt(level, c, k), mx = peaks.maxAt(level, c, k);
                lo = any ? std::min(lo, mn) : mn;
                hi = any ? std::max(hi, mx) : mx;
                any = true;
            }
        }
        mins[size_t(i)] = lo;
        maxs[size_t(i)] = hi;
    }
}

// The overview and both lanes at one visible range; the time in ms.
double viewColumns(WaveformData &data, const ViewRange &span, bool withOverview, LaneColumns out[3])
{
    const auto t0 = Clock::now();
    if (withOverview)
        data.overview(kWidth, &out[2]);
    data.columns(span, 0, &out[0]);
    data.columns(span, 1, &out[1]);
    return msSince(t0);
}

double plainView(const ViewRange &span, bool withOverview)
{
    std::vector<float> mins(kWidth), maxs(kWidth);
    const auto t0 = Clock::now();
    const cv::media::PeakData &peaks = *rig().peaks;
    if (withOverview)
        plainColumns(peaks, 0.0, double(peaks.frames) / kWidth, kWidth, -1, mins, maxs);
    plainColumns(peaks, span.startFrame, span.framesPerPixel, kWidth, 0, mins, maxs);
    plainColumns(peaks, span.startFrame, span.framesPerPixel, kWidth, 1, mins, maxs);
    benchmark::DoNotOptimize(mins.data());
    return msSince(t0);
}

// Waveform data on a pool of its own, bound to the hour file.
struct BoundData {
    Workers workers;
    WaveformData data{&workers};
    BoundData() { data.setDocument(rig().item->document(), rig().item->peakView(), rig().session->blockStore()); }
};

// Our columns beside the plain pass, in ms per iteration.
void reportBeside(benchmark::State &state, double ours, double plain)
{
    const double n = double(state.iterations());
    state.counters["ours_ms"] = ours / n;
    state.counters["plain_ms"] = plain / n;
    state.counters["ratio"] = ours / plain;
}

void BM_FirstFullViewOfColumns(benchmark::State &state)
{
    if (!ready(state))
        return;
    Rig &r = rig();
    const ViewRange full{0.0, double(r.length()) / kWidth, kWidth, r.length()};
    double ours = 0.0, plain = 0.0;
    qint64 held = 0;
    for (auto _ : state) {
        BoundData bound;
        LaneColumns out[3];
        const double o = viewColumns(bound.data, full, true, out);
        const double p = plainView(full, true);
        ours += o;
        plain += p;
        held = bound.data.heldBytes();
        state.SetIterationTime(o / 1000.0);
    }
    reportBeside(state, ours, plain);
    const double n = double(state.iterations());
    std::printf("first full view at %d px (overview + 2 lanes, %.0f frames a pixel): %.2f ms (goal < 50), plain "
                "min/max over the same peaks %.2f ms, ratio %.2f; waveform cache %.3f MiB; file opened and peaks "
                "built in %.1f s, held by the peak store (%.1f MiB); load average %.1f\n",
                kWidth, full.framesPerPixel, ours / n, plain / n, ours / plain, mib(held), r.peakSeconds,
                mib(qint64(r.peaks->levels[0].values.size() + r.peaks->levels[1].values.size()
                           + r.peaks->levels[2].values.size())
                    * 4),
                loadAverage());
}

void BM_ZoomStepOfColumns(benchmark::State &state)
{
    if (!ready(state))
        return;
    Rig &r = rig();
    BoundData bound;
    // Steps of a factor of 2 around the middle, from the whole file down to 256 frames a
    // pixel, where the peaks still answer, over and over.
    std::vector<double> zooms;
    for (double spp = double(r.length()) / kWidth; spp >= 256.0; spp /= 2.0)
        zooms.push_back(spp);
    double ours = 0.0, plain = 0.0;
    size_t step = 0;
    for (auto _ : state) {
        const double spp = zooms[step++ % zooms.size()];
        const ViewRange span{r.length() / 2.0 - spp * kWidth / 2.0, spp, kWidth, r.length()};
        LaneColumns out[3];
        const double o = viewColumns(bound.data, span, false, out);
        plain += plainView(span, false);
        ours += o;
        state.SetIterationTime(o / 1000.0);
    }
    reportBeside(state, ours, plain);
    const double n = double(state.iterations());
    std::printf("zoom step (2 lanes at %d px, %zu levels from the whole file to 256 frames a pixel): %.2f ms, plain "
                "min/max %.2f ms, ratio %.2f\n",
                kWidth, zooms.size(), ours / n, plain / n, ours / plain);
}

void BM_CloseZoomStep(benchmark::State &state)
{
    if (!ready(state))
        return;
    Rig &r = rig();
    BoundData bound;
    double standIn = 0.0, exact = 0.0;
    qint64 held = 0;
    int step = 0;
    for (auto _ : state) {
        // A new place each time, so every step needs a window of its own.
        const ViewRange span{double(600 + 97 * step++) * kRate, 64.0, kWidth, r.length()};
        LaneColumns out[3];
        const auto t0 = Clock::now();
        viewColumns(bound.data, span, false, out);
        const double s = msSince(t0);
        bound.workers.finish();
        viewColumns(bound.data, span, false, out);
        const double e = msSince(t0);
        standIn += s;
        exact += e;
        held = bound.data.heldBytes();
        state.SetIterationTime(e / 1000.0);
    }
    const double n = double(state.iterations());
    state.counters["standIn_ms"] = standIn / n;
    state.counters["exact_ms"] = exact / n;
    std::printf("close zoom step (64 frames a pixel, 2 lanes): peak stand-in %.2f ms, exact window ready %.2f ms; "
                "exact window %.2f MiB\n",
                standIn / n, exact / n, mib(held));
}

// Both lanes of the view painted until every tile is there; the time in ms.
double paintUntilComplete(SpectralTiles &tiles, Workers &workers, const ViewRange &span, QImage &picture)
{
    const auto t0 = Clock::now();
    for (int round = 0; round < 50; ++round) {
        QPainter painter(&picture);
        const bool one = tiles.paint(painter, QRectF(0, 0, kWidth, kLaneHeight), span, 0);
        const bool two = tiles.paint(painter, QRectF(0, kLaneHeight, kWidth, kLaneHeight), span, 1);
        painter.end();
        if (one && two)
            break;
        workers.finish();
    }
    return msSince(t0);
}

// The same tiles rendered one after another on this thread, without cache or pictures.
double singleThreadTiles(const ViewRange &span, int rows)
{
    Rig &r = rig();
    cv::dsp::SpectrogramSettings s;
    s.fftSize = 1024;
    s.bands = rows;
    const cv::dsp::SpectrogramRenderer renderer(kRate, s);
    const double zoom = SpectralTiles::quantizedZoom(span.framesPerPixel);
    const double frames = SpectralTiles::tileColumns * zoom;
    const qint64 first = qint64(std::floor(span.startFrame / frames));
    const qint64 last = qint64(std::ceil(std::min(span.startFrame + kWidth * span.framesPerPixel, double(r.length()))
                                         / frames))
                        - 1;
    const auto t0 = Clock::now();
    cv::model::DocumentSource source(r.item->document()->data(), r.session->blockStore());
    for (int lane = 0; lane < kChannels; ++lane)
        for (qint64 t = first; t <= last; ++t)
            benchmark::DoNotOptimize(renderer.renderTile(source, lane, zoom, t, SpectralTiles::tileColumns, {}));
    return msSince(t0);
}

void BM_SpectrogramTiles(benchmark::State &state)
{
    if (!ready(state))
        return;
    Rig &r = rig();
    // The whole hour, then one minute, then ten seconds across the view.
    const double seconds[] = {3600.0, 60.0, 10.0};
    const double visible = seconds[state.range(0)];
    const double spp = visible * kRate / kWidth;
    const ViewRange span{std::max(0.0, r.length() / 2.0 - visible * kRate / 2.0), spp, kWidth, r.length()};
    QImage picture(kWidth, 2 * kLaneHeight, QImage::Format_ARGB32_Premultiplied);
    double pool = 0.0, single = 0.0, uiCpu = 0.0, poolCpu = 0.0, faults = 0.0;
    qint64 held = 0;
    int rows = 0;
    std::vector<double> walls;
    for (auto _ : state) {
        Workers workers;
        SpectralTiles tiles(&workers);
        tiles.setDocument(r.item->document(), r.session->blockStore());
        tiles.setHeight(kLaneHeight);
        rows = tiles.rows();
        const double ui0 = cpuMs(CLOCK_THREAD_CPUTIME_ID), all0 = cpuMs(CLOCK_PROCESS_CPUTIME_ID);
        const long faults0 = minorFaults();
        const double p = paintUntilComplete(tiles, workers, span, picture);
        faults += double(minorFaults() - faults0);
        const double ui = cpuMs(CLOCK_THREAD_CPUTIME_ID) - ui0;
        uiCpu += ui;
        poolCpu += cpuMs(CLOCK_PROCESS_CPUTIME_ID) - all0 - ui;
        held = tiles.heldBytes();
        pool += p;
        walls.push_back(p);
        single += singleThreadTiles(span, rows);
        state.SetIterationTime(p / 1000.0);
    }
    const double n = double(state.iterations());
    state.counters["pool_ms"] = pool / n;
    state.counters["uiCpu_ms"] = uiCpu / n;
    state.counters["jobsCpu_ms"] = poolCpu / n;
    state.counters["oneThread_ms"] = single / n;
    state.counters["pageFaults"] = faults / n;
    const double faultUs = pageFaultMicroseconds();
    std::sort(walls.begin(), walls.end());
    std::printf("spectrogram tiles, %.0f s in a %d x %d view of 2 lanes (%d bands, %d pool threads) from an empty "
                "cache: mean %.1f ms, median %.1f, best %.1f (goal < 250; CPU: UI thread %.1f ms, jobs %.1f ms; %.0f "
                "page faults at %.1f us each here); the same tiles on one thread %.1f ms; tiles and pictures held "
                "%.2f MiB; load average %.1f\n",
                visible, kWidth, kLaneHeight, rows, Workers::threadCountFor(QThread::idealThreadCount()), pool / n,
                walls[walls.size() / 2], walls.front(), uiCpu / n, poolCpu / n, faults / n, faultUs, single / n,
                mib(held), loadAverage());
}

} // namespace

BENCHMARK(BM_FirstFullViewOfColumns)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZoomStepOfColumns)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CloseZoomStep)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpectrogramTiles)->UseManualTime()->Iterations(7)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
