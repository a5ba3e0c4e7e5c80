// The multitrack clip area at 1920 x 1000 over 64 stereo tracks of 20 clips each, all
// playing four ten-second WAV files: the time of one full paint of the background and the
// overlay once the waveform tiles are in the cache (goal under 8 ms a frame), with the number
// of tiles that view keeps.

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
#include <QFile>
#include <QImage>
#include <QThread>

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

// A stereo 32-bit float WAV of a decaying tone, so every column has a different peak.
bool writeTone(const QString &path, double hz)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const quint32 bytes = quint32(kFileFrames * 2 * 4);
    const auto u32 = [&](quint32 v) { file.write(reinterpret_cast<const char *>(&v), 4); };
    const auto u16 = [&](quint16 v) { file.write(reinterpret_cast<const char *>(&v), 2); };
    file.write("RIFF");
    u32(36 + bytes);
    file.write("WAVEfmt ");
    u32(16);
    u16(3);
    u16(2);
    u32(48000);
    u32(48000 * 8);
    u16(8);
    u16(32);
    file.write("data");
    u32(bytes);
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
        ui::panels::EditorServices services;
        services.session = session.get();
        controller->attach(services);
        services::SessionItem *item = nullptr;
        if (!session->newSession(services::NewSessionSettings{QString(), 48000, 32, core::fromChannelCount(2),
                                                              kTracks, {}},
                                 &item)
                 .ok)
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
};

void BM_ClipAreaPaintCachedTiles(benchmark::State &state)
{
    ArrangementRig rig;
    if (!rig.ok) {
        state.SkipWithError("the arrangement could not be made");
        return;
    }
    QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    // Paint until no new tile arrives for half a second: every visible column is cached.
    int tiles = -1;
    for (int round = 0; round < 100 && tiles != rig.controller->waveformCache()->tileCount(); ++round) {
        tiles = rig.controller->waveformCache()->tileCount();
        rig.paint(&image);
        for (int i = 0; i < 50; ++i) {
            QThread::msleep(10);
            QCoreApplication::processEvents();
        }
    }
    for (auto _ : state)
        rig.paint(&image);
    state.counters["tiles"] = rig.controller->waveformCache()->tileCount();
    state.counters["load"] = bench::loadAverage();
}

} // namespace

BENCHMARK(BM_ClipAreaPaintCachedTiles)->Iterations(50)->Unit(benchmark::kMillisecond)->UseRealTime();
