#include "ui/shell/SingleInstance.h"

namespace cv::ui {

SingleInstance::SingleInstance(const QString &name, QObject *parent)
    : QObject(parent)
    , m_name(name)
{
}

bool SingleInstance::forward(const QStringList &arguments)
{
    Q_UNUSED(arguments);
    return false;
}

} // namespace cv::ui
