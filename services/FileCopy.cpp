#include "services/FileCopy.h"

#include "media/NativeFile.h"

#include <QFile>

#include <unistd.h>

namespace cv::services {

bool linkOrCopyFile(const QString &source, const QString &target)
{
    if (::link(media::nativePath(source).constData(), media::nativePath(target).constData()) == 0)
        return true;
    if (QFile::copy(source, target))
        return true;
    QFile::remove(target);
    return false;
}

} // namespace cv::services
