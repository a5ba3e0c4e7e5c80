/*
 * Tells which files the program opens and words the file chooser's filter, both from one list of
 * suffixes, so the check and the chooser agree.
 */
#include "ui/panels/framework/OpenableFiles.h"

#include "media/FolderProbe.h"

#include <QFileInfo>
#include <QObject>

namespace cv::ui::panels {

bool isOpenableFile(const QString &path)
{
    // Lowered before the lookup: "Take.WAV" is looked up as "wav".
    const QString suffix = QFileInfo(path).suffix().toLower();
    return !suffix.isEmpty() && media::audioExtensions().contains(suffix);
}

QString audioFilePatterns()
{
    QStringList patterns;
    for (const QString &suffix : media::audioExtensions())
        patterns.append(QStringLiteral("*.") + suffix);
    return patterns.join(QLatin1Char(' '));
}

QString audioFileFilter()
{
    return QObject::tr("Audio and video files (%1);;All files (*)").arg(audioFilePatterns());
}

} // namespace cv::ui::panels
