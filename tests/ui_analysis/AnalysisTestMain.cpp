#include "AnalysisRig.h"

#include "dsp/fx/BuiltinEffects.h"
#include "ui/kit/Theme.h"
#include "support/OwnHome.h"

#include <QApplication>
#include <QLocale>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// The panels make menus, dialogs and windows, which need a full application object; they run
// offscreen (or on a virtual display for the real-window tests) under an English locale; the run
// keeps its settings and favorites in a folder of its own (the batch fixtures give the services
// one each); the repairs need the effect catalog; a modal step no test answers fails instead of
// waiting for a user.
int main(int argc, char **argv)
{
    cv::test::OwnHome home;
    if (!home.isValid())
        return 1;
    QApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QTemporaryDir settings;
    if (!settings.isValid())
        return 1;
    qputenv("WAVELARK_SETTINGS_DIR", settings.path().toUtf8());
    cv::ui::Theme::registerResources();
    cv::dsp::fx::registerBuiltinEffects();
    ::testing::InitGoogleTest(&argc, argv);
    cv::test::AnswerHooks::install();
    return RUN_ALL_TESTS();
}
