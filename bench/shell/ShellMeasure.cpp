// The whole desktop program's figures, on the fake audio device in whatever display
// QT_QPA_PLATFORM names (a virtual X display for figures that count): the main window's
// start to its first exposed frame, a one-hour file from Open to its complete waveform, the
// waveform's scrolling frame time, and the resident memory at rest with a session of 16
// ten-minute tracks open. Prints one JSON object. The audio files are made by sox in a
// temporary folder, which also holds the settings. With --at-rest it prints the start and
// at-rest figures beside a bare window's instead (AtRest.cpp); with --hand-over the single-
// instance channel's times (HandOver.cpp).
#include "AtRest.h"
#include "HandOver.h"
#include "ShellBench.h"
#include "dsp/fx/BuiltinEffects.h"
#include "model/Session.h"
#include "services/JobQueue.h"
#include "services/MultitrackService.h"
#include "services/PeakView.h"
#include "services/Session.h"
#include "services/SessionItem.h"
#include "services/WaveItem.h"
#include "ui/editor/WaveView.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/Startup.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace cv;

namespace {

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    return values[size_t(std::min<double>(double(values.size() - 1), p * double(values.size())))];
}

} // namespace

int main(int argc, char **argv)
{
    if (bench::isAtRestChild(argc, argv))
        return bench::atRestChild(argc, argv);
    if (bench::isProbeHelper(argc, argv))
        return bench::probeHelper(argc, argv);
    if (argc > 1 && QByteArray(argv[1]) == "--at-rest")
        return bench::atRest(argc, argv);
    if (bench::isHandOver(argc, argv))
        return bench::handOver(argc, argv);
    QTemporaryDir folder;
    qputenv("WAVELARK_SETTINGS_DIR", folder.filePath(QStringLiteral("settings")).toUtf8());
    QCoreApplication::setOrganizationName(QStringLiteral("Corvane"));
    QCoreApplication::setApplicationName(QStringLiteral("Wavelark"));
    QApplication app(argc, argv);
    ui::applySettingsFolderOverride();
    dsp::fx::registerBuiltinEffects();
    QJsonObject figures;
    const auto fail = [&](const char *what) {
        std::fprintf(stderr, "%s\n", what);
        return 1;
    };

    // Start: the window made and shown until the platform exposes it.
    QElapsedTimer timer;
    timer.start();
    auto window = std::make_unique<ui::MainWindow>();
    window->resize(1440, 900);
    window->show();
    if (!bench::waitFor([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }, 10000))
        return fail("the window was never exposed");
    figures.insert(QStringLiteral("startToFirstWindowMs"), double(timer.nsecsElapsed()) / 1e6);
    figures.insert(QStringLiteral("emptyWindowResidentMiB"), bench::residentMiB(QStringLiteral("self")));

    // A one-hour file: Open to its waveform complete and painted.
    const QString hour = folder.filePath(QStringLiteral("hour.wav"));
    if (!bench::makeTone(hour, 3600))
        return fail("sox could not make the hour file");
    timer.restart();
    if (!window->openFiles({hour}))
        return fail("the hour file did not open");
    services::WaveItem *item = window->session()->activeWaveItem();
    auto *view = window->findChild<ui::editor::WaveView *>(QStringLiteral("editor.waveView"));
    if (!item || !view || !bench::waitFor([&] { return item->peakView() && item->peakView()->isComplete(); }, 600000))
        return fail("the hour file's waveform never completed");
    view->repaint();
    figures.insert(QStringLiteral("hourFileOpenToFullWaveformMs"), double(timer.nsecsElapsed()) / 1e6);

    // Scrolling: zoomed to about ten seconds across, a tenth of the view a frame, each frame
    // painted at once; the time from the scroll to the painted frame.
    view->zoomToRange(0, 480000);
    bench::runEventsFor(300);
    std::vector<double> frames;
    const qint64 step = qint64(view->range().framesPerPixel * view->width() / 10.0);
    for (int i = 0; i < 200; ++i) {
        QElapsedTimer frame;
        frame.start();
        view->zoomToRange(qint64(i + 1) * step, qint64(i + 1) * step + 480000);
        view->repaint();
        frames.push_back(double(frame.nsecsElapsed()) / 1e6);
    }
    figures.insert(QStringLiteral("scrollFrameMedianMs"), percentile(frames, 0.5));
    figures.insert(QStringLiteral("scrollFrameP95Ms"), percentile(frames, 0.95));
    window->closeAllItems();

    // Sixteen ten-minute tracks (one file on each track), the session opened in the window
    // and left at rest for two seconds.
    const QString tenMinutes = folder.filePath(QStringLiteral("ten.wav"));
    if (!bench::makeTone(tenMinutes, 600))
        return fail("sox could not make the ten-minute file");
    const QString sessionFile = folder.filePath(QStringLiteral("sixteen.cvaudio"));
    {
        services::Session maker;
        services::SessionItem *made = nullptr;
        services::NewSessionSettings settings;
        settings.trackCount = 16;
        if (!maker.newSession(settings, &made).ok)
            return fail("no session");
        for (const auto &track : made->session()->data()->tracks)
            if (track->kind == model::TrackKind::Audio
                && !maker.multitrackService()->insertFiles(made, track->id, {tenMinutes}, 0).ok)
                return fail("the file did not go on a track");
        if (!maker.saveSessionAs(made, sessionFile).ok)
            return fail("the session was not saved");
        maker.close(made);
    }
    const double before = bench::residentMiB(QStringLiteral("self"));
    if (!window->openFiles({sessionFile}))
        return fail("the session did not open");
    window->session()->jobQueue()->waitForIdle(600000);
    bench::runEventsFor(2000);
    figures.insert(QStringLiteral("sixteenTenMinuteTracksResidentMiB"), bench::residentMiB(QStringLiteral("self")));
    figures.insert(QStringLiteral("residentBeforeSessionMiB"), before);
    window->closeAllItems();
    window.reset();
    std::printf("%s\n", QJsonDocument(figures).toJson(QJsonDocument::Indented).constData());
    return 0;
}
