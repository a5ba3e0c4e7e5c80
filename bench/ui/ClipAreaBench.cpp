// The multitrack clip area at 1920 x 1000.
// - Over 64 stereo tracks of 20 clips each, all playing four ten-second WAV files: the time of
//   one full paint of the background and the overlay once the waveform tiles are in the cache
//   (goal under 8 ms a frame), with the number of tiles that view keeps.
//   And a scroll of 24 px over the same arrangement, painted as the window system has it.
// - Over 16 tracks of a ten-minute stereo 16-bit WAV each, the whole length across the width:
//   the time from showing a fresh view until every visible tile holds its final columns, the
//   peaks built from the audio by the real waveform cache off the UI thread (a first open), and
//   again with the peak files of that first open in the cache folder (a reopen).

#include "HourRig.h"

#include "model/Session.h"
#include "model/SessionData.h"
#include "services/MultitrackService.h"
#include "services/SessionItem.h"
#include "ui/multitrack/ClipArea.h"
#include "ui/multitrack/Controller.h"
#include "ui/multitrack/WaveformCache.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QThread>

#include <chrono>
#include <cmath>
#include <numbers>
#include <memory>
#include <vector>

namespace {

using namespace cv;

constexpr int kWidth = 1920;
constexpr int kHeight = 1000;
constexpr int kTracks = 64;
constexpr int kClipsPerTrack = 20;
constexpr qint64 kFileFrames = 10LL * 48000;

// The header of a 48 kHz stereo WAV of `bytes` of samples: format 1 (integer) or 3 (float).
void writeWaveHeader(QFile &file, quint16 format, quint16 bits, quint32 bytes)
{
    const auto u32 = [&](quint32 v) { file.write(reinterpret_cast<const char *>(&v), 4); };
    const auto u16 = [&](quint16 v) { file.write(reinterpret_cast<const char *>(&v), 2); };
    const quint16 frameBytes = quint16(2 * bits / 8);
    file.write("RIFF");
    u32(36 + bytes);
    file.write("WAVEfmt ");
    u32(16);
    u16(format);
    u16(2);
    u32(48000);
    u32(48000 * quint32(frameBytes));
    u16(frameBytes);
    u16(bits);
    file.write("data");
    u32(bytes);
}

// A session of `tracks` tracks in the services Session, shown by the controller; null when
// it could not be made.
services::SessionItem *newShownSession(services::Session &session, ui::multitrack::Controller &controller, int tracks)
{
    ui::panels::EditorServices services;
    services.session = &session;
    controller.attach(services);
    services::SessionItem *item = nullptr;
    const services::NewSessionSettings settings{QString(), 48000, 32, core::fromChannelCount(2), tracks, {}};
    return session.newSession(settings, &item).ok ? item : nullptr;
}

// A stereo 32-bit float WAV of a decaying tone, so every column has a different peak.
bool writeTone(const QString &path, double hz)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const quint32 bytes = quint32(kFileFrames * 2 * 4);
    writeWaveHeader(file, 3, 32, bytes);
    std::vector<float> samples(size_t(kFileFrames) * 2);
    for (qint64 i = 0; i < kFileFrames; ++i) {
        const float v = float(std::sin(2.0 * std::numbers::pi * hz * double(i) / 48000.0) * std::exp(-double(i % 48000) / 20000.0));
        samples[size_t(i) * 2] = v;
        samples[size_t(i) * 2 + 1] = -v * 0.5f;
    }
    return file.write(reinterpret_cast<const char *>(samples.data()), qint64(bytes)) == qint64(bytes);
}

struct ArrangementRig {
    QTemporaryDir dir;
    std::unique_ptr<services::Session> session = std::make_unique<services::Session>();
    std::unique_ptr<ui::multitrack::Controller> controller = std::make_unique<ui::multitrack::Controller>();
    std::unique_ptr<ui::multitrack::ClipArea> area;
    bool ok = false;

    ArrangementRig()
    {
        qputenv("WAVELARK_SETTINGS_DIR", dir.path().toUtf8());
        services::SessionItem *item = newShownSession(*session, *controller, kTracks);
        if (!item)
            return;
        model::Session &model = *item->session();
        QList<core::Id> media;
        for (int f = 0; f < 4; ++f) {
            const QString path = dir.filePath(QStringLiteral("tone%1.wav").arg(f));
            const core::Id track = model.data()->tracks.at(f)->id;
            if (!writeTone(path, 110.0 * (f + 1)) || !session->multitrackService()->insertFile(item, track, path, 0).ok)
                return;
            media.append(model.data()->clipsOnTrack(track).front()->media);
        }
        for (int t = 0; t < kTracks; ++t) {
            const core::Id track = model.data()->tracks.at(t)->id;
            for (int c = t < 4 ? 1 : 0; c < kClipsPerTrack; ++c) {
                model::Clip clip;
                clip.track = track;
                clip.start = qint64(c) * (kFileFrames + 24000);
                clip.length = kFileFrames;
                clip.media = media.at((t + c) % 4);
                clip.fadeIn.length = 12000;
                clip.fadeOut.length = 24000;
                if (model.addClip(clip) == 0)
                    return;
            }
        }
        for (int t = 0; t < kTracks; ++t)
            model.setTrackHeight(model.data()->tracks.at(t)->id, 60);
        area = std::make_unique<ui::multitrack::ClipArea>(controller.get());
        area->resize(kWidth, kHeight);
        area->show();
        QCoreApplication::processEvents();
        // Four clips across the view.
        controller->setZoom(double(4 * (kFileFrames + 24000)) / kWidth, 0.0);
        controller->setScrollX(0.0);
        ok = true;
    }

    void paint(QImage *image)
    {
        emit controller->viewChanged(); // the whole background again, as after any change
        area->render(image);
    }

    // False, with the benchmark told why, when the arrangement could not be made; else paints
    // until every visible column is cached.
    bool readyToPaint(benchmark::State &state, QImage *image)
    {
        if (!ok) {
            state.SkipWithError("the arrangement could not be made");
            return false;
        }
        fillTiles(image);
        return true;
    }

    // Paints until no new tile arrives for half a second: every visible column is cached.
    void fillTiles(QImage *image)
    {
        int tiles = -1;
        for (int round = 0; round < 100 && tiles != controller->waveformCache()->tileCount(); ++round) {
            tiles = controller->waveformCache()->tileCount();
            paint(image);
            for (int i = 0; i < 50; ++i) {
                QThread::msleep(10);
                QCoreApplication::processEvents();
            }
        }
    }
};

void BM_ClipAreaPaintCachedTiles(benchmark::State &state)
{
    ArrangementRig rig;
    QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    if (!rig.readyToPaint(state, &image))
        return;
    for (auto _ : state)
        rig.paint(&image);
    state.counters["tiles"] = rig.controller->waveformCache()->tileCount();
    state.counters["load"] = bench::loadAverage();
}

// A scroll of 24 px, right then back, painted as the window system has it painted: what
// the view asks to repaint, over the picture moved. Beside it, one of 24.5 px, which moves
// nothing and repaints the whole view, as every scroll did before.
void BM_ClipAreaScroll(benchmark::State &state)
{
    ArrangementRig rig;
    QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    if (!rig.readyToPaint(state, &image))
        return;
    const double step = (state.range(0) ? 24.5 : 24.0) * rig.controller->viewState().framesPerPixel;
    bool right = true;
    for (auto _ : state) {
        rig.controller->setScrollX(right ? step : 0.0);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        right = !right;
    }
    state.counters["load"] = bench::loadAverage();
}

constexpr int kLongTracks = 16;
constexpr int kLongSeconds = 600;
constexpr double kLongFramesPerPixel = double(kLongSeconds) * 48000.0 / kWidth;

// A 48 kHz stereo 16-bit WAV of `seconds`: one second of a decaying tone, repeated, so a file
// of ten minutes is written at the speed of the disk.
bool writeLongTone(const QString &path, int seconds, double hz)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const quint32 second = 48000 * 2 * 2;
    writeWaveHeader(file, 1, 16, second * quint32(seconds));
    std::vector<qint16> samples(size_t(48000) * 2);
    for (int i = 0; i < 48000; ++i) {
        const double v = std::sin(2.0 * std::numbers::pi * hz * i / 48000.0) * std::exp(-double(i) / 16000.0);
        samples[size_t(i) * 2] = qint16(std::lround(v * 30000.0));
        samples[size_t(i) * 2 + 1] = qint16(std::lround(-v * 15000.0));
    }
    for (int s = 0; s < seconds; ++s) {
        if (file.write(reinterpret_cast<const char *>(samples.data()), second) != qint64(second))
            return false;
    }
    return file.flush();
}

// One fresh view of the sixteen files: its own services Session over the settings folder
// given (whose cache folder holds the peak files, or not yet), a track a file.
struct FreshView {
    std::unique_ptr<services::Session> session;
    std::unique_ptr<ui::multitrack::Controller> controller = std::make_unique<ui::multitrack::Controller>();
    std::unique_ptr<ui::multitrack::ClipArea> area;
    QList<model::MediaRef> media;
    int rate = 48000;
    bool ok = false;

    FreshView(const QString &settings, const QStringList &paths)
    {
        qputenv("WAVELARK_SETTINGS_DIR", settings.toUtf8());
        session = std::make_unique<services::Session>();
        services::SessionItem *item = newShownSession(*session, *controller, kLongTracks);
        if (!item)
            return;
        model::Session &model = *item->session();
        for (int t = 0; t < kLongTracks; ++t) {
            const core::Id track = model.data()->tracks.at(t)->id;
            if (!session->multitrackService()->insertFile(item, track, paths.at(t), 0).ok)
                return;
            model.setTrackHeight(track, 60);
            media.append(*model.data()->mediaRef(model.data()->clipsOnTrack(track).front()->media));
        }
        rate = model.data()->settings.sampleRate;
        area = std::make_unique<ui::multitrack::ClipArea>(controller.get());
        area->resize(kWidth, kHeight);
        controller->setZoom(kLongFramesPerPixel, 0.0);
        controller->setScrollX(0.0);
        ok = true;
    }

    ~FreshView()
    {
        area.reset();
        controller.reset();
        session.reset();
    }

    // Tiles holding their final columns, of those the view shows: the whole of every file.
    int finalTiles(int *wanted)
    {
        ui::multitrack::WaveformCache *cache = controller->waveformCache();
        const qint64 tiles = (kWidth + ui::multitrack::WaveformCache::kTileColumns - 1)
                           / ui::multitrack::WaveformCache::kTileColumns;
        *wanted = int(tiles) * int(media.size());
        int done = 0;
        for (const model::MediaRef &medium : std::as_const(media)) {
            for (qint64 index = 0; index < tiles; ++index) {
                const auto *tile = cache->tile(medium, rate, kLongFramesPerPixel, index, false);
                done += tile && tile->hasData && tile->final ? 1 : 0;
            }
        }
        return done;
    }

    // Shows the view and lets it paint until every tile it shows is final; the seconds taken,
    // or a negative number when that did not happen within two minutes.
    double secondsUntilFilled(int *tiles)
    {
        QElapsedTimer clock;
        clock.start();
        area->show();
        int wanted = 0;
        while (clock.elapsed() < 120000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            *tiles = finalTiles(&wanted);
            if (*tiles == wanted)
                return double(clock.nsecsElapsed()) / 1e9;
            QThread::msleep(1);
        }
        return -1.0;
    }
};

void BM_ClipAreaFreshViewTiles(benchmark::State &state)
{
    QTemporaryDir dir;
    QStringList paths;
    for (int t = 0; t < kLongTracks; ++t) {
        paths.append(dir.filePath(QStringLiteral("long%1.wav").arg(t)));
        if (!dir.isValid() || !writeLongTone(paths.back(), kLongSeconds, 100.0 + 37.0 * t)) {
            state.SkipWithError("the ten-minute files could not be written");
            return;
        }
    }
    int round = 0;
    double reopen = 0.0;
    int tiles = 0;
    for (auto _ : state) {
        // A settings folder of its own: an empty cache folder, so the peaks come from the audio.
        const QString settings = dir.filePath(QStringLiteral("settings%1").arg(round++));
        double first = -1.0;
        {
            FreshView view(settings, paths);
            if (!view.ok) {
                state.SkipWithError("the sessions could not be made");
                return;
            }
            first = view.secondsUntilFilled(&tiles);
        }
        double again = -1.0;
        {
            FreshView view(settings, paths);
            again = view.ok ? view.secondsUntilFilled(&tiles) : -1.0;
        }
        if (first < 0.0 || again < 0.0) {
            state.SkipWithError("the tiles were not all filled within two minutes");
            return;
        }
        state.SetIterationTime(first);
        reopen += again;
        QDir(settings).removeRecursively();
    }
    state.counters["reopen_ms"] = reopen * 1000.0 / double(std::max(round, 1));
    state.counters["tiles"] = tiles;
    state.counters["load"] = bench::loadAverage();
}

} // namespace

BENCHMARK(BM_ClipAreaPaintCachedTiles)->Iterations(50)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ClipAreaScroll)->Arg(0)->Arg(1)->Iterations(200)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ClipAreaFreshViewTiles)->Iterations(3)->Unit(benchmark::kMillisecond)->UseManualTime();
