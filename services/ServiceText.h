#pragma once

#include <QCoreApplication>
#include <QString>

namespace cv::services {

// Messages of the render and operation functions, translated in the namespace's context.
inline QString serviceText(const char *text)
{
    return QCoreApplication::translate("cv::services", text);
}

} // namespace cv::services
