#include <QCoreApplication>
#include <gtest/gtest.h>

// Every test binary gets a core application so translation, file and settings code behaves as in the programs.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
