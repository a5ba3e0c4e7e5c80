#include "core/ArgumentText.h"
#include "dsp/fx/BuiltinEffects.h"
#include "core/DetachedThreads.h"
#include "engine/live/QtAudioDevice.h"
#include "media/EncoderProbe.h"
#include "services/AppFolders.h"
#include "ui/kit/Theme.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/SingleInstance.h"
#include "ui/shell/Startup.h"

#include <QApplication>
#include <QGuiApplication>
#include <QSettings>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ui = cv::ui;

namespace {
constexpr int kEncoderProbeDelayMs = 3000;
// The argument that makes this program the export probe's helper (followed by the id of the
// program that asked), a process without windows that ends with its answer.
constexpr char kProbeHelperArgument[] = "--probe-encoders";
}

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], kProbeHelperArgument) == 0) {
        char *end = nullptr;
        const long long parent = std::strtoll(argv[2], &end, 10);
        return end != argv[2] && *end == '\0' ? cv::media::serveEncoderProbe(parent) : 2;
    }
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    QCoreApplication::setOrganizationName(QStringLiteral("Corvane"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("corvane.com"));
    QCoreApplication::setApplicationName(QStringLiteral("Wavelark"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));
    ui::applySettingsFolderOverride();

    QApplication app(argc, argv);
    ui::Theme::registerResources();
    QApplication::setWindowIcon(ui::Theme::appIcon());

    // An argument that is not UTF-8 would name another file than the one meant: it is left
    // out, with the reason, before any is used or handed to a running instance.
    QStringList given = QCoreApplication::arguments();
    for (int i = argc - 1; i >= 1; --i) {
        const char *const one[] = {argv[0], argv[i]};
        if (cv::core::firstArgumentNotUtf8(2, one) != 0 && i < given.size()) {
            std::fprintf(stderr, "%s\n", cv::core::argumentNotUtf8Text(argv[i]).toLocal8Bit().constData());
            given.removeAt(i);
        }
    }
    const QStringList arguments = ui::absoluteArguments(given);
    const bool exitAfterStart = arguments.contains(QStringLiteral("--exit-after-start"));
    // A start that only checks that the program comes up neither hands over nor listens.
    std::unique_ptr<ui::SingleInstance> instance;
    if (!exitAfterStart) {
        instance = std::make_unique<ui::SingleInstance>(ui::singleInstanceName());
        if (instance->forwardOrListen(arguments))
            return 0;
    }

    cv::dsp::fx::registerBuiltinEffects();
    {
        const std::unique_ptr<QSettings> settings = cv::services::appSettings();
        const QString theme = settings->value(QStringLiteral("appearance/theme"), QStringLiteral("dark")).toString();
        ui::Theme::apply(&app, theme == QLatin1String("light"));
    }

    ui::DeviceFactory factory;
    if (!exitAfterStart)
        factory = [] { return std::unique_ptr<cv::engine::AudioDevice>(new cv::engine::QtAudioDevice()); };

    int exitCode = 0;
    {
        ui::MainWindow window(factory);
        if (instance)
            QObject::connect(instance.get(), &ui::SingleInstance::messageReceived, &window,
                             &ui::MainWindow::handleInstanceMessage);
        if (!exitAfterStart)
            window.setUpdateChecksAllowed(true);
        window.show();
        const QStringList files = ui::fileArguments(arguments);
        QTimer::singleShot(0, &window, [&window, files, exitAfterStart] {
            if (exitAfterStart) {
                // The files given are opened as in a real start, and the title they gave the
                // window is reported, so a run under a virtual display can be checked.
                if (!files.isEmpty())
                    window.openFiles(files);
                std::fputs(qPrintable(window.windowTitle() + QLatin1Char('\n')), stdout);
                std::fflush(stdout);
                window.close();
                QCoreApplication::quit();
                return;
            }
            window.offerRecovery();
            if (!files.isEmpty())
                window.openFiles(files);
        });
        // The export formats' probe encodes a test file with every encoder: on a machine with
        // few cores it would take the time the first window is built in, which does not need
        // it; an export that comes first measures what it needs itself.
        if (!exitAfterStart)
            QTimer::singleShot(kEncoderProbeDelayMs, &window, [] {
                cv::media::startEncoderProbe(QCoreApplication::applicationFilePath(),
                                             {QString::fromLatin1(kProbeHelperArgument)});
            });
        exitCode = QApplication::exec();
    }
    instance.reset();
    // A thread still in a call to a slow disk (an opening cancelled by the quit, a compile
    // the player left) could wake among the destructors of the program's statics: the
    // window's own steps are done, so the process ends here, without them.
    if (cv::core::detachedThreads::running() > 0) {
        std::fflush(nullptr);
        std::_Exit(exitCode);
    }
    return exitCode;
}
