#include "ui/panels/framework/OpenableFiles.h"

#include <QFileInfo>
#include <QObject>

namespace cv::ui::panels {

const QStringList &openableExtensions()
{
    static const QStringList extensions{
        QStringLiteral("wav"), QStringLiteral("wave"), QStringLiteral("bwf"), QStringLiteral("w64"),
        QStringLiteral("rf64"), QStringLiteral("aif"), QStringLiteral("aiff"), QStringLiteral("aifc"),
        QStringLiteral("flac"), QStringLiteral("mp3"), QStringLiteral("m4a"), QStringLiteral("aac"),
        QStringLiteral("ogg"), QStringLiteral("oga"), QStringLiteral("opus"), QStringLiteral("wma"),
        QStringLiteral("mp4"), QStringLiteral("m4v"), QStringLiteral("mov"), QStringLiteral("mkv"),
        QStringLiteral("webm"), QStringLiteral("avi"), QStringLiteral("ac3"), QStringLiteral("caf"),
        QStringLiteral("au"), QStringLiteral("mka"), QStringLiteral("wv"), QStringLiteral("ape"),
        QStringLiteral("mp2")};
    return extensions;
}

bool isOpenableFile(const QString &path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    return !suffix.isEmpty() && openableExtensions().contains(suffix);
}

QString audioFileFilter()
{
    QStringList patterns;
    for (const QString &suffix : openableExtensions())
        patterns.append(QStringLiteral("*.") + suffix);
    return QObject::tr("Audio and video files (%1);;All files (*)").arg(patterns.join(QLatin1Char(' ')));
}

} // namespace cv::ui::panels
