#include "LibraryFixture.h"
#include "LibraryRig.h"

#include "ui/kit/Theme.h"
#include "support/OwnHome.h"

#include <QApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// The panels make menus, dialogs and docks, which need a full application object; every
// run keeps its settings and files in a folder of its own (each rig in a further one), and
// a modal step no test answers fails the test instead of waiting for a user.
int main(int argc, char **argv)
{
    cv::test::OwnHome home;
    if (!home.isValid())
        return 1;
    QCoreApplication::setOrganizationName(QStringLiteral("Corvane"));
    QCoreApplication::setApplicationName(QStringLiteral("Wavelark"));
    QApplication app(argc, argv);
    QTemporaryDir settings;
    if (!settings.isValid())
        return 1;
    qputenv("WAVELARK_SETTINGS_DIR", settings.path().toUtf8());
    cv::ui::Theme::registerResources();
    ::testing::InitGoogleTest(&argc, argv);
    cv::test::HookGuard::install();
    cv::test::ModalScript::failUnanswered();
    return RUN_ALL_TESTS();
}
