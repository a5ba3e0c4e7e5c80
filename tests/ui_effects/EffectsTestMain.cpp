#include "EffectsFixture.h"

#include "dsp/fx/BuiltinEffects.h"
#include "ui/kit/Theme.h"
#include "support/OwnHome.h"

#include <QApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// Widgets need a full application object; the services keep their settings and presets in
// a folder of the run's own; every modal step no test answers fails instead of waiting.
int main(int argc, char **argv)
{
    cv::test::OwnHome home;
    if (!home.isValid())
        return 1;
    QApplication app(argc, argv);
    QTemporaryDir settings;
    if (!settings.isValid())
        return 1;
    qputenv("WAVELARK_SETTINGS_DIR", settings.path().toUtf8());
    cv::dsp::fx::registerBuiltinEffects();
    cv::test::registerTestEffects();
    cv::test::registerTestEditors();
    cv::ui::Theme::registerResources();
    // As the program starts: the dark theme's palette and style sheet.
    cv::ui::Theme::apply(&app, false);
    ::testing::InitGoogleTest(&argc, argv);
    cv::test::EffectsHooks::install();
    return RUN_ALL_TESTS();
}
