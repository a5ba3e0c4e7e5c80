#pragma once

#include "services/OpResult.h"

#include <QJsonObject>
#include <QString>

namespace cv::services {

// One JSON file that a store of the program's own (presets, favorites) reads once and
// rewrites whole after every change: {"format": ..., "version": 1, ...the store's keys}.
// It remembers what the file was when read, so that nothing the program cannot read back
// is lost: an unreadable or foreign file is moved aside before the first write, and a
// file written by a newer version is never replaced. Main thread only.
class StoreFile
{
public:
    enum class State {
        Absent,     // nothing there: a write makes a new file
        Ours,       // our format and a version we know: a write replaces it
        Unreadable, // not openable, not JSON or another format: moved aside before a write
        Newer,      // our format from a newer version: never replaced
    };

    // How the store words the outcomes; %1 is the file, %2 the name the old file was kept as.
    struct Texts {
        QString newer;      // the write refused
        QString stuck;      // an unreadable file that could not be moved aside
        QString movedAside; // the notice of a success
    };

    StoreFile() = default;
    StoreFile(const QString &path, const char *format);

    // Reads and classifies the file; its top-level object whatever its format (empty when
    // it is no JSON object).
    QJsonObject read();
    // Readies the file for a write: refused for a newer version's file; an unreadable one is
    // moved aside first, with the notice for the success that follows.
    OpResult makeWritable(const Texts &texts, QString *notice);
    // Writes the format, the version and the content's keys atomically; the failure names
    // the file, the success carries the notice.
    OpResult write(const QJsonObject &content, const QString &notice);

    const QString &path() const { return m_path; }
    State state() const { return m_state; }

private:
    QString m_path;
    const char *m_format = nullptr;
    State m_state = State::Absent;
};

} // namespace cv::services
