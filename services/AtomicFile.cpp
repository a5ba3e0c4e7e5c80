#include "services/AtomicFile.h"

#include "media/AtomicWrite.h"

#include <QDir>
#include <QFileInfo>

namespace cv::services {

bool writeFileAtomic(const QString &path, const QByteArray &data, QString *error)
{
    return makeFoldersOnTheWay(path, error) && media::writeFileAtomically(path, data, error);
}

bool makeFoldersOnTheWay(const QString &path, QString *error)
{
    // Checked first: folders made on the way would be made where a planted link leads.
    if (!media::checkSharedFolderLinks(path, error))
        return false;
    QDir().mkpath(QFileInfo(path).absolutePath());
    return true;
}

} // namespace cv::services
