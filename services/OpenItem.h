#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

namespace cv::services {

// One file or session open in a tab: its path (or its name while untitled), whether work
// runs on it, whether it counts as modified, and its recovery bookkeeping. Created,
// listed and destroyed by the services Session, which is its parent. Main thread only:
// background jobs hold snapshots and a guarded pointer, never the item itself.
class OpenItem : public QObject
{
    Q_OBJECT
public:
    enum class Kind { Wave = 0, Session = 1 };

    OpenItem(Kind kind, QObject *parent);

    Kind kind() const { return m_kind; }
    // A random UUID without braces: names the item's unsaved-media folder and recovery files.
    const QString &id() const { return m_id; }

    const QString &filePath() const { return m_filePath; }
    // Stores the cleaned absolute path (an empty path stays empty); emits filePathChanged
    // when it differs from the stored one.
    void setFilePath(const QString &path);
    const QString &untitledName() const { return m_untitledName; }
    void setUntitledName(const QString &name) { m_untitledName = name; }
    // The file name with its extension, or the untitled name while there is no file.
    QString displayName() const;
    // The absolute folder of the file; empty while untitled.
    QString folder() const;

    // Notes gathered while opening or restoring the item, for the UI to show.
    const QStringList &warnings() const { return m_warnings; }
    void setWarnings(const QStringList &warnings) { m_warnings = warnings; }

    int busyCount() const { return m_busyCount; }
    bool isBusy() const { return m_busyCount > 0; }
    // One more or one fewer running operation; busyChanged only when the busy state flips.
    void setBusy(bool busy);

    // Counts as modified whatever its document says (restored from a recovery snapshot).
    bool forcedModified() const { return m_forcedModified; }
    void setForcedModified(bool forced) { m_forcedModified = forced; }
    quint64 recoveryRevision() const { return m_recoveryRevision; }
    void setRecoveryRevision(quint64 revision) { m_recoveryRevision = revision; }
    bool hasRecoverySnapshot() const { return m_hasRecoverySnapshot; }
    void setHasRecoverySnapshot(bool has) { m_hasRecoverySnapshot = has; }

    virtual bool isModified() const = 0;

signals:
    void filePathChanged(const QString &path);
    void modifiedChanged(bool modified);
    void busyChanged(bool busy);

protected:
    // Connected to the document's or session's cleanChanged by the derived constructors.
    void announceModified();

private:
    Kind m_kind;
    QString m_id;
    QString m_filePath;
    QString m_untitledName;
    QStringList m_warnings;
    int m_busyCount = 0;
    bool m_forcedModified = false;
    quint64 m_recoveryRevision = 0;
    bool m_hasRecoverySnapshot = false;
};

// The refusal of every call, in either program, that would change or start work on an item
// while an operation runs on it.
QString busyText(const OpenItem &item);

} // namespace cv::services
