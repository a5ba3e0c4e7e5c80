#include "services/AtomicFile.h"

#include "media/AtomicWrite.h"

#include <QDir>
#include <QFileInfo>

namespace cv::services {

bool writeFileAtomic(const QString &path, const QByteArray &data, QString *error)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    return media::writeFileAtomically(path, data, error);
}

} // namespace cv::services
