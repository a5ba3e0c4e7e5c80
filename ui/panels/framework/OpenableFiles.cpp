#include "ui/panels/framework/OpenableFiles.h"

#include "media/FolderProbe.h"

#include <QFileInfo>
#include <QObject>

namespace cv::ui::panels {

bool isOpenableFile(const QString &path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    return !suffix.isEmpty() && media::audioExtensions().contains(suffix);
}

QString audioFileFilter()
{
    QStringList patterns;
    for (const QString &suffix : media::audioExtensions())
        patterns.append(QStringLiteral("*.") + suffix);
    return QObject::tr("Audio and video files (%1);;All files (*)").arg(patterns.join(QLatin1Char(' ')));
}

} // namespace cv::ui::panels
