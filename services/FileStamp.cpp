/*
 * Reads a file's identity and modification time with one stat call, which follows symbolic links,
 * so the stamp describes the target.
 */
#include "services/FileStamp.h"

#include "media/NativeFile.h"

#include <sys/stat.h>

namespace cv::services {

FileStamp fileStampOf(const QString &path)
{
    struct stat st {};
    // A failed stat gives the default stamp, so two unreadable paths compare equal.
    if (path.isEmpty() || ::stat(media::nativePath(path).constData(), &st) != 0)
        return FileStamp();
    FileStamp stamp;
    stamp.exists = true;
    stamp.size = qint64(st.st_size);
    stamp.modifiedNs = qint64(st.st_mtim.tv_sec) * 1000000000 + qint64(st.st_mtim.tv_nsec);
    stamp.node = quint64(st.st_ino);
    stamp.device = quint64(st.st_dev);
    return stamp;
}

} // namespace cv::services
