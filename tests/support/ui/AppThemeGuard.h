#pragma once

#include "ui/kit/Theme.h"

#include <QApplication>
#include <QFont>
#include <QPalette>
#include <QString>
#include <QStyle>
#include <QStyleFactory>
#include <gtest/gtest.h>

namespace cv::test {

// The program paints in its theme, dark unless the user chose otherwise (main() applies it
// before the first window): a test that shows a window as users see it applies it too, and
// the tests after it find the application, and the theme's mode, as they were.
class AppThemeGuard
{
public:
    AppThemeGuard()
        : m_sheet(qApp->styleSheet())
        , m_style(QApplication::style()->name())
        , m_palette(QApplication::palette())
        , m_font(QApplication::font())
        , m_light(ui::Theme::isLight())
    {
        ui::Theme::apply(qApp, false);
    }

    ~AppThemeGuard()
    {
        qApp->setStyleSheet(m_sheet);
        // A style under a style sheet has no name of its own: the theme's stays then.
        if (QStyle *style = QStyleFactory::create(m_style))
            QApplication::setStyle(style);
        QApplication::setPalette(m_palette);
        QApplication::setFont(m_font);
        ui::Theme::apply(nullptr, m_light);
    }

    AppThemeGuard(const AppThemeGuard &) = delete;
    AppThemeGuard &operator=(const AppThemeGuard &) = delete;

private:
    QString m_sheet;
    QString m_style;
    QPalette m_palette;
    QFont m_font;
    bool m_light;
};

// A test whose windows are shown as users see them: its suites name it (`using Suite =
// ThemedTest;`) where they need no fixture of their own.
class ThemedTest : public ::testing::Test
{
protected:
    AppThemeGuard theme;
};

} // namespace cv::test
