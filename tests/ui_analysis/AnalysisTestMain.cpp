#include <QApplication>
#include <QLocale>
#include <gtest/gtest.h>

// The panels run offscreen (or on a virtual display for the real-window tests) under an
// English locale; each fixture gives the services a settings folder of its own.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
