#include "services/FileCopy.h"

#include "media/NativeFile.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

namespace cv::services {

bool linkOrCopyFile(const QString &source, const QString &target)
{
    // Following a link: a copy of the link itself would lead to the file about to change.
    if (::linkat(AT_FDCWD, media::nativePath(source).constData(), AT_FDCWD, media::nativePath(target).constData(),
                 AT_SYMLINK_FOLLOW) == 0)
        return true;
    if (QFile::copy(source, target))
        return true;
    QFile::remove(target);
    return false;
}

} // namespace cv::services
