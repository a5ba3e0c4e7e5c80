#include "ui/kit/ThemeNotifier.h"

namespace cv::ui {

ThemeNotifier *ThemeNotifier::instance()
{
    // Leaked on purpose: widgets disconnect from it while static destruction runs.
    static ThemeNotifier *notifier = new ThemeNotifier;
    return notifier;
}

} // namespace cv::ui
