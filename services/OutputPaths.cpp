/*
 * Decides where results may be written so that files which must survive are left alone. A FileSet
 * holds a member in two forms, its cleaned path and, if it exists, its device and node, and a
 * match on either counts. The chooser tests a candidate against its own earlier choices, the open
 * files, the sources and the disk, then remembers its answer, so results depend on the order of
 * calls.
 */
#include "services/OutputPaths.h"

#include "services/BlockStoreImpl.h"
#include "services/FileStamp.h"
#include "services/NameTemplate.h"
#include "services/PathKey.h"
#include "services/ServiceText.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

namespace cv::services {

namespace {

// exists() follows a link and is false when its target is gone, so the link itself is tested too;
// otherwise a dangling link would pass for a free name.
bool somethingAt(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

} // namespace

QString numberedPath(const QString &path, int n)
{
    const QFileInfo file(path);
    // Only the last suffix moves behind the number: "a.tar.gz" with n = 2 becomes "a.tar (2).gz".
    // A name without a suffix gets no dot.
    const QString suffix = file.suffix().isEmpty() ? QString() : QLatin1Char('.') + file.suffix();
    // One substitution pass: a name holding "%1" stays as it is.
    return QDir::cleanPath(file.absoluteDir().filePath(
        QStringLiteral("%1 (%2)%3").arg(file.completeBaseName(), QString::number(n), suffix)));
}

FileSet::FileSet(const QStringList &paths)
{
    for (const QString &path : paths)
        add(path);
}

void FileSet::add(const QString &path)
{
    if (path.isEmpty())
        return;
    // The key goes in even when no file is there yet, so a member that does not exist can still be
    // matched by its path.
    m_keys.insert(pathKey(path));
    const FileStamp stamp = fileStampOf(path);
    if (stamp.exists)
        m_entries.insert({stamp.device, stamp.node});
}

bool FileSet::contains(const QString &path) const
{
    if (path.isEmpty())
        return false;
    if (m_keys.contains(pathKey(path)))
        return true;
    const FileStamp stamp = fileStampOf(path);
    return stamp.exists && m_entries.contains({stamp.device, stamp.node});
}

bool sameFileEntry(const QString &a, const QString &b)
{
    if (a.isEmpty() || b.isEmpty())
        return false;
    return FileSet({a}).contains(b);
}

OutputPathChooser::OutputPathChooser(FileSet sources, FileSet openFiles)
    : m_sources(std::move(sources)), m_openFiles(std::move(openFiles))
{
}

bool OutputPathChooser::isKept(const QString &path, const QString &replaceable) const
{
    if (m_openFiles.contains(path))
        return true;
    // The exemption covers sources only: a file open in a tab is kept even when it is the
    // replaceable one, because that test comes first.
    return m_sources.contains(path) && !sameFileEntry(path, replaceable);
}

QString OutputPathChooser::choose(const QString &candidate, bool overwrite, const QString &replaceable)
{
    QString path = QDir::cleanPath(candidate);
    const bool replacing = sameFileEntry(path, replaceable);
    const bool free = !m_chosen.contains(pathKey(path)) && !isKept(path, replaceable)
                      && (overwrite || replacing || !somethingAt(path));
    if (!free) {
        const QString first = path;
        // Numbers are put on the first path, giving "a (2).wav" then "a (3).wav", not "a (2)
        // (3).wav". Neither overwriting nor the replaceable source applies here.
        for (int n = 2;; ++n) {
            path = numberedPath(first, n);
            if (!m_chosen.contains(pathKey(path)) && !isKept(path, QString()) && !somethingAt(path))
                break;
        }
    }
    // Recorded before any file is written, so a second "a.wav" in the run becomes "a (2).wav" even
    // when overwriting is allowed.
    m_chosen.insert(pathKey(path));
    return path;
}

QString templatedOutputPath(const QString &folder, const QString &nameTemplate, const QString &source, int number,
                            const QString &extension)
{
    const QFileInfo file(source);
    const QHash<QString, QString> values{{QStringLiteral("name"), file.completeBaseName()},
                                         {QStringLiteral("ext"), file.suffix()}};
    const QString base = expandNameTemplate(nameTemplate, &values, number);
    const QString where = folder.isEmpty() ? file.absolutePath() : QFileInfo(folder).absoluteFilePath();
    return QDir::cleanPath(QDir(where).filePath(base + QLatin1Char('.') + extension));
}

bool keepReadersOf(BlockStoreImpl *store, const QString &path, qint64 limitBytes, QString *error)
{
    // With nothing at the path the store is not asked. The error text is set only on failure.
    if (!somethingAt(path) || store->preserveReaders(path, limitBytes))
        return true;
    *error = serviceText("\"%1\" is still in use and could not be kept for undo: choose another folder or name.")
                 .arg(QFileInfo(path).fileName());
    return false;
}

QString replacesSourceText()
{
    return serviceText("the result would replace the source file (choose another folder or name)");
}

} // namespace cv::services
