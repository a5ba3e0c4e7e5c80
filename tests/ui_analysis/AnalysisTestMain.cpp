#include "AnalysisRig.h"

#include "dsp/fx/BuiltinEffects.h"
#include "ui/kit/Theme.h"

#include <QApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// The panels make menus, dialogs and windows, which need a full application object; the run
// keeps its settings and favorites in a folder of its own; the repairs need the effect
// catalog; a modal step no test answers fails instead of waiting for a user.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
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
