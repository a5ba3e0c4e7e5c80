#include "OwnHome.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

// Every test binary gets a core application so translation, file and settings code behaves as in the programs,
// and a home of its own, made before the application, so nothing it writes reaches the user's.
int main(int argc, char **argv)
{
    cv::test::OwnHome home;
    if (!home.isValid())
        return 1;
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
