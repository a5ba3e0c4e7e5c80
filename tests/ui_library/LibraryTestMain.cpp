#include "LibraryFixture.h"

#include "ui/kit/Theme.h"

#include <QApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// The panels are widgets over a full application; the services keep their settings and
// files in a folder of the run's own; a modal step no test answers fails the test instead
// of waiting for a user.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QTemporaryDir settings;
    if (!settings.isValid())
        return 1;
    qputenv("WAVELARK_SETTINGS_DIR", settings.path().toUtf8());
    cv::ui::Theme::registerResources();
    ::testing::InitGoogleTest(&argc, argv);
    cv::test::ModalScript::failUnanswered();
    return RUN_ALL_TESTS();
}
