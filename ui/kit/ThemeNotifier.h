#pragma once

#include <QObject>

namespace cv::ui {

// Announces a switch of the theme to every widget that paints with its colours. One
// instance per process, created on first use and never destroyed. Main thread only.
class ThemeNotifier : public QObject
{
    Q_OBJECT
public:
    static ThemeNotifier *instance();

signals:
    void changed();

private:
    ThemeNotifier() = default;
};

} // namespace cv::ui
