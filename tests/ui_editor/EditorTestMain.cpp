#include "support/OwnHome.h"

#include <QApplication>
#include <gtest/gtest.h>

// Painting and the editor's dialogs need a full application object; each fixture keeps its
// settings and files in folders of its own.
int main(int argc, char **argv)
{
    cv::test::OwnHome home;
    if (!home.isValid())
        return 1;
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
