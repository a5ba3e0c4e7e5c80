#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <utility>

namespace cv::services {

// A set of files that a run writing many outputs must not write over. A path belongs to it
// when it names one of them by its cleaned absolute path or as the same file-system entry
// (another spelling, a link, a second hard link), so no way of writing the path reaches
// the bytes of a member. Any thread, once filled.
class FileSet
{
public:
    FileSet() = default;
    explicit FileSet(const QStringList &paths);

    void add(const QString &path);
    bool contains(const QString &path) const;
    bool isEmpty() const { return m_keys.isEmpty(); }

private:
    QSet<QString> m_keys;
    QSet<std::pair<quint64, quint64>> m_entries; // device and node of the members that exist
};

// True when both paths name the same file: the same cleaned path, or one existing entry.
bool sameFileEntry(const QString &a, const QString &b);

// "name (n).suffix" beside the path, cleaned and absolute.
QString numberedPath(const QString &path, int n);

// Chooses the output files of one batch or loudness-matching run, one file at a time, in
// the order of its inputs. A candidate is taken as it is when this run did not choose it
// before, it is not a file the run must keep (its sources, the files open in tabs) and
// either nothing is there or overwriting is allowed; otherwise the first free
// "name (n).suffix" beside it from n = 2 is taken, free meaning none of those and no file
// there. Not thread-safe: the run serialises its calls.
class OutputPathChooser
{
public:
    OutputPathChooser(FileSet sources, FileSet openFiles);

    // `replaceable` (may be empty) is the one source that this output may replace.
    QString choose(const QString &candidate, bool overwrite, const QString &replaceable = QString());
    bool isSource(const QString &path) const { return m_sources.contains(path); }

private:
    bool isKept(const QString &path, const QString &replaceable) const;

    FileSet m_sources;
    FileSet m_openFiles;
    QSet<QString> m_chosen;
};

// The output path a template gives a source: the folder (the source's own when empty), the
// template expanded with "name" (the source's file name without its last suffix), "ext"
// (that suffix) and the 1-based number, then "." and the extension; cleaned and absolute.
// The source's name is a value, never a template of its own.
QString templatedOutputPath(const QString &folder, const QString &nameTemplate, const QString &source, int number,
                            const QString &extension);

class BlockStoreImpl;

// Before an output is written over an existing file: the audio that blocks still read from
// it moves to preserved copies, so no document, clipboard or undo step reads the new
// bytes. False with the reason when that audio cannot be kept (a larger file than the
// limit allows, a block file).
bool keepReadersOf(BlockStoreImpl *store, const QString &path, qint64 limitBytes, QString *error);

// "the result would replace the source file (choose another folder or name)": why a file of
// a batch, or of a loudness match, is not written.
QString replacesSourceText();

} // namespace cv::services
