#include "services/AtomicFile.h"

#include "media/AtomicWrite.h"
#include "media/NativeFile.h"
#include "services/AppFolders.h"
#include "services/ServiceText.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>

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
    // Through the record of the folders the program makes, so that none stays behind a run
    // and none is made once the process ends.
    if (const int code = makeFolder(QFileInfo(path).absolutePath()); code == ECANCELED) {
        if (error)
            *error = serviceText("Cannot write %1: %2").arg(QFileInfo(path).fileName(), media::systemErrorText(code));
        return false;
    }
    return true;
}

} // namespace cv::services
