/*
 * Makes a path absolute and cleans it as text, without resolving links; an empty path has an empty
 * key.
 */
#include "services/PathKey.h"

#include <QDir>
#include <QFileInfo>

namespace cv::services {

QString pathKey(const QString &path)
{
    if (path.isEmpty())
        return QString();
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

bool samePath(const QString &a, const QString &b)
{
    return pathKey(a) == pathKey(b);
}

} // namespace cv::services
