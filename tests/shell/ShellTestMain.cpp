#include "ShellFixture.h"

#include "dsp/fx/BuiltinEffects.h"
#include "support/OwnHome.h"

#include <QApplication>
#include <gtest/gtest.h>

// The shell needs a full application object under the program's own identity; the platform
// comes from QT_QPA_PLATFORM (offscreen for most tests, a virtual X display for the real window).
int main(int argc, char **argv)
{
    cv::test::OwnHome home;
    if (!home.isValid())
        return 1;
    QCoreApplication::setOrganizationName(QStringLiteral("Corvane"));
    QCoreApplication::setApplicationName(QStringLiteral("Wavelark"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));
    QApplication app(argc, argv);
    cv::dsp::fx::registerBuiltinEffects();
    if (qEnvironmentVariableIsSet("WL_SHELL_EDIT_AND_HANG"))
        return cv::test::editAndHang(qEnvironmentVariable("WL_SHELL_EDIT_AND_HANG"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
