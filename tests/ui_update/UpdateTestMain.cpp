#include "support/OwnHome.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// The checker compares feeds with the application's version and keeps its last check in the
// settings, which live in a folder of the run's own.
int main(int argc, char **argv)
{
    cv::test::OwnHome home;
    if (!home.isValid())
        return 1;
    QCoreApplication::setOrganizationName(QStringLiteral("Corvane"));
    QCoreApplication::setApplicationName(QStringLiteral("Wavelark"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));
    QCoreApplication app(argc, argv);
    QTemporaryDir settings;
    if (!settings.isValid())
        return 1;
    qputenv("WAVELARK_SETTINGS_DIR", settings.path().toUtf8());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
