// What one frame of the waveform editor's view costs to paint at 1920 x 1000 with the hour
// file, once its display data is cached (peaks, exact samples, spectrogram tiles): the whole
// file and single samples (8 pixels a sample), waveform lanes alone and with spectral lanes.
// Each frame scrolls the view by 4 pixels back and forth, so the lane pictures are drawn anew
// as while scrolling, from data already there (goal: under 8 ms a frame, for 60 frames a
// second); the whole file cannot scroll, so there the view shows 99 % of it. Beside it, the plain reference: a QPainter polyline through the
// same columns' minima and maxima of both lanes into an image of the same size.

#include "HourRig.h"

#include "ui/editor/Hub.h"
#include "ui/editor/WaveView.h"
#include "ui/editor/WaveformData.h"
#include "ui/editor/Workers.h"
#include "ui/panels/framework/EditorServices.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QImage>
#include <QPainter>
#include <QPolygonF>

#include <cstdio>

namespace {

using namespace cv::bench;
using cv::ui::editor::Hub;
using cv::ui::editor::LaneColumns;
using cv::ui::editor::ViewRange;
using cv::ui::editor::WaveView;

constexpr int kViewWidth = 1920;
constexpr int kViewHeight = 1000;

struct ViewRig {
    Hub hub;
    std::unique_ptr<WaveView> view;
    QImage frame{kViewWidth, kViewHeight, QImage::Format_ARGB32_Premultiplied};

    explicit ViewRig(bool spectral)
    {
        cv::ui::panels::EditorServices services;
        services.session = rig().session.get();
        hub.attach(services);
        hub.setSpectralVisible(spectral);
        view = std::make_unique<WaveView>(&hub);
        view->setAttribute(Qt::WA_DontShowOnScreen);
        view->resize(kViewWidth, kViewHeight);
        view->show();
    }
    ~ViewRig() { view.reset(); }

    // Wall time in ms; the UI thread's CPU time is added to *cpu.
    double paint(double *cpu = nullptr)
    {
        const double cpu0 = cpuMs(CLOCK_THREAD_CPUTIME_ID);
        const auto t0 = Clock::now();
        view->render(&frame);
        const double wall = msSince(t0);
        if (cpu)
            *cpu += cpuMs(CLOCK_THREAD_CPUTIME_ID) - cpu0;
        return wall;
    }

    // Paints until nothing new arrives: every tile and window the range needs is cached.
    void warm()
    {
        const QDeadlineTimer deadline(120000);
        quint64 generation = 0;
        do {
            generation = view->waveform()->generation();
            paint();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        } while ((generation != view->waveform()->generation() || !view->spectralComplete()) && !deadline.hasExpired());
    }
};

// The reference: both lanes' columns as one polyline each, min then max per column.
double plainPolyline(QImage &image, const LaneColumns lanes[2], int laneHeight)
{
    const auto t0 = Clock::now();
    QPainter painter(&image);
    painter.fillRect(image.rect(), Qt::black);
    painter.setPen(QColor(0x3b, 0xcf, 0x93));
    for (int lane = 0; lane < 2; ++lane) {
        const double middle = 66 + lane * laneHeight + laneHeight / 2.0;
        const double scale = laneHeight / 2.0;
        QPolygonF line;
        line.reserve(2 * lanes[lane].size());
        for (int x = 0; x < lanes[lane].size(); ++x) {
            line.append(QPointF(x, middle - lanes[lane].min.at(x) * scale));
            line.append(QPointF(x, middle - lanes[lane].max.at(x) * scale));
        }
        painter.drawPolyline(line);
    }
    painter.end();
    return msSince(t0);
}

void BM_ViewFrame(benchmark::State &state)
{
    if (!ready(state))
        return;
    const bool spectral = state.range(0) != 0;
    const bool samples = state.range(1) != 0;
    ViewRig v(spectral);
    WaveView *view = v.view.get();
    const double middle = rig().length() / 2.0;
    if (samples)
        view->zoomToRange(qint64(middle), qint64(middle) + view->contentWidth() / 8);
    else
        view->zoomToRange(0, qint64(rig().length() * 0.99));
    const ViewRange home = view->range();
    // The frames alternate between two places 4 pixels apart, both warmed.
    const auto place = [&](int i) { view->scrollToFrame(home.startFrame + (i % 2) * 4 * home.framesPerPixel); };
    place(1);
    v.warm();
    place(0);
    v.warm();

    LaneColumns lanes[2];
    for (int lane = 0; lane < 2; ++lane)
        view->waveform()->columns(view->range(), lane, &lanes[lane]);
    QImage reference(kViewWidth, kViewHeight, QImage::Format_ARGB32_Premultiplied);
    const int laneHeight = view->laneRect(0).height();

    double ours = 0.0, plain = 0.0, worst = 0.0, cpu = 0.0;
    int i = 0;
    for (auto _ : state) {
        place(++i);
        const double o = v.paint(&cpu);
        ours += o;
        worst = std::max(worst, o);
        plain += plainPolyline(reference, lanes, laneHeight);
        state.SetIterationTime(o / 1000.0);
    }
    const double n = double(state.iterations());
    state.counters["ours_ms"] = ours / n;
    state.counters["plain_ms"] = plain / n;
    state.counters["ratio"] = ours / plain;
    state.counters["cpu_ms"] = cpu / n;
    std::printf("view frame at %d x %d, %s, %s: %.2f ms a frame (UI thread CPU %.2f ms, worst wall %.2f; goal < 8), "
                "plain polyline of the same columns %.2f ms, ratio %.2f; load average %.1f\n",
                kViewWidth, kViewHeight, samples ? "8 pixels a sample" : "99 % of the file",
                spectral ? "waveform and spectral lanes" : "waveform lanes", ours / n, cpu / n, worst, plain / n,
                ours / plain, loadAverage());
}

} // namespace

BENCHMARK(BM_ViewFrame)
    ->UseManualTime()
    ->Iterations(60)
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond);
