#include "support/ui/HookGuard.h"
#include "support/OwnHome.h"

#include <QApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// Commands make actions and menus, which need a full application object; the services a
// state rule reads keep their settings and files in a folder of the run's own; a modal step
// no test answers fails instead of waiting for a user.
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
    ::testing::InitGoogleTest(&argc, argv);
    cv::test::HookGuard::install();
    return RUN_ALL_TESTS();
}
