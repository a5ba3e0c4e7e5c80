#pragma once

#include <QDir>
#include <QDirIterator>
#include <QString>
#include <QStringList>

namespace cv::test {

// Everything under `folder`, hidden entries too, relative to it, sorted and joined by ", ":
// links are listed as names, never followed.
inline QString folderEntries(const QString &folder)
{
    QStringList found;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        found.append(QDir(folder).relativeFilePath(it.next()));
    found.sort();
    return found.join(QStringLiteral(", "));
}

} // namespace cv::test
