#pragma once

#include "core/Types.h"
#include "model/LoadResult.h"
#include "model/SessionChange.h"
#include "model/SessionData.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace cv::model {

// One open multitrack session: the current immutable SessionData snapshot, at most
// 500 undo steps before it, grouped edits (gestures, which nest), the clean state
// against the last save, the read-only state of a session written by a newer version
// and the counter that numbers every new entity. Main thread only; other threads
// read the snapshots they took from data().
//
// Every command copies the current snapshot, checks, changes the copy and commits
// it with its undo text; a refusal returns false (or 0) with the reason in
// lastError() and changes nothing, and a result equal to the current state succeeds
// without a step or a signal.
class Session : public QObject
{
    Q_OBJECT
public:
    static constexpr int HistoryLimit = 500;

    explicit Session(QObject *parent = nullptr);
    ~Session() override;

    std::shared_ptr<const SessionData> data() const;
    quint64 revision() const;
    QString lastError() const;
    bool isReadOnly() const;
    bool isClean() const;

    bool inGesture() const;
    int historyIndex() const;
    bool canUndo() const;
    bool canRedo() const;
    QString undoText() const;
    QString redoText() const;
    QStringList historyTexts() const;
    bool undo();
    bool redo();
    bool setHistoryIndex(int index);
    void clearHistory();
    // Joins the last `count` steps into one with `undoText`; no redo step may exist.
    bool mergeUndoSteps(int count, const QString &undoText);
    // Runs `edit`; while it runs, its commits replace the last step instead of adding
    // steps. True when the last step took a new state.
    bool amendLastStep(const std::function<void()> &edit);

    void beginGesture(const QString &undoText);
    // True when the outermost level recorded a step.
    bool endGesture();
    void cancelGesture();

    // The current snapshot becomes the saved state.
    void markClean();
    // Replaces the whole session (repaired) and its history; an empty text reads "Open".
    void reset(const SessionData &data, const QString &undoText = {});
    // Reads a session file and resets to it; a file of a newer version leaves the
    // session read-only. `report` may be null. On failure nothing changes.
    bool load(const QByteArray &json, LoadResult *report = nullptr, const QString &baseFolder = {});
    // The session file text of the current snapshot.
    QByteArray toJson(const QString &baseFolder) const;
    // Writes the session file atomically (the old file stays whole until the new one
    // is complete) and marks the session clean. Refuses a read-only session and a
    // target file written by a newer version.
    bool save(const QString &path, QString *error = nullptr);

signals:
    void sessionReset();
    void changed(const cv::model::SessionChange &change);
    void undoStateChanged();
    void cleanChanged(bool clean);

protected:
    // The building blocks of every command.
    bool checkWritable();
    void commit(const QString &undoText, const SessionData &data);
    bool commitIfChanged(const QString &undoText, const SessionData &data);
    bool applyClipEdit(core::Id clipId, const QString &undoText,
                       const std::function<bool(Clip &, SessionData &)> &edit);
    bool applyClipsEdit(const QList<core::Id> &clipIds, const QString &undoText,
                        const std::function<void(Clip &)> &edit);
    bool applyTrackEdit(core::Id trackId, const QString &undoText,
                        const std::function<bool(Track &, SessionData &)> &edit);
    Track *trackForEdit(SessionData &data, core::Id trackId);
    Clip *clipForEdit(SessionData &data, core::Id clipId);
    void assignTrackIds(Track &track);
    // The next id of the session's counter, taken.
    core::Id takeId();
    void setLastError(const QString &message);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace cv::model
