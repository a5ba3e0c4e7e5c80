#include "support/OwnHome.h"

#include <QApplication>
#include <gtest/gtest.h>

// The kit's widgets need a full application object; the platform comes from QT_QPA_PLATFORM
// (offscreen for the widget tests, a virtual X display for the gallery).
int main(int argc, char **argv)
{
    cv::test::OwnHome home;
    if (!home.isValid())
        return 1;
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
