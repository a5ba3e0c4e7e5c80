#include "support/OwnHome.h"

#include <QApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// The pages are widgets and need a full application object; whatever a test without a
// fixture of its own keeps in settings goes to a folder of the run's own.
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
    return RUN_ALL_TESTS();
}
