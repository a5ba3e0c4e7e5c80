#pragma once

#include "core/Progress.h"
#include "model/WaveDocument.h"
#include "model/WaveSelection.h"
#include "services/DocOp.h"
#include "services/FavoriteStep.h"
#include "services/OpResult.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>

namespace cv::services {

class BlockStoreImpl;
class Session;
class WaveItem;

// A named list of recorded processing steps.
struct Favorite {
    QString id; // a UUID without braces
    QString name;
    QList<FavoriteStep> steps;

    bool operator==(const Favorite &) const = default;
};

// The user's favorites: kept in "favorites.json" of the Favorites folder, recorded from
// the edits and effects applied while recording is on. A file that could not be read, or
// one of another format, is moved aside (with a notice) before the first write, and one
// written by a newer version is never replaced; the list in memory keeps every change
// even when writing fails, and saveReported says what happened to the file. Created and
// owned by the services Session. Main thread only.
class Favorites : public QObject
{
    Q_OBJECT
public:
    // Over the application's favorites file.
    explicit Favorites(Session *session);
    Favorites(Session *session, const QString &filePath);
    ~Favorites() override;

    QList<Favorite> favorites() const;
    // By id first, then by name; exact comparisons.
    bool find(const QString &key, Favorite *out = nullptr) const;

    // Each change that changes something rewrites the file, then emits changed.
    // Adds a favorite under a unique name made from `name` ("Favorite" when blank); its id.
    QString add(const QString &name, const QList<FavoriteStep> &steps);
    bool remove(const QString &key);
    bool rename(const QString &key, const QString &newName);
    bool move(int from, int to);
    bool setSteps(const QString &key, const QList<FavoriteStep> &steps);

    bool isRecording() const;
    QList<FavoriteStep> recordedSteps() const;
    void startRecording();
    // Kept only while recording is on.
    void recordStep(const FavoriteStep &step);
    // Ends recording; the id of the favorite made from the recorded steps, empty when none.
    QString stopRecording(const QString &name);
    void cancelRecording();

    // Starts the favorite on an open file, one document operation (and undo step) per step,
    // each on the selection as it is when the step starts: the session operation's id, or 0
    // with the reason in the session's last result. The file stays busy until the run ends.
    int run(const QString &key, WaveItem *item);

    // The outcome of the last write of the file: a failure names the file and the reason, a
    // success may carry the notice that an unreadable file was kept under another name.
    OpResult lastSaveResult() const;
    QString filePath() const;

signals:
    void changed();
    void recordingChanged(bool recording);
    void recordedStepsChanged();
    // A write failed or moved an unreadable file aside.
    void saveReported(const cv::services::OpResult &result);

private:
    struct Run;

    // Writes the file, reports a failure or a notice, then emits changed.
    void saveAndAnnounce();
    void runNextStep(const std::shared_ptr<Run> &run);

    struct Private;
    std::unique_ptr<Private> d;
};

// "favorites.json" in the application's Favorites folder.
QString favoritesFilePath();
QJsonObject favoriteToJson(const Favorite &favorite);
// False when the object has no name.
bool favoriteFromJson(const QJsonObject &object, Favorite *out);
// "cut", "extend" or "mix".
QString tailModeName(int tailMode);

// The document operation of one step over a selection: edits work on the selection as it
// resolves when the step runs (the whole file when empty). An empty operation, with the
// reason in `error`, for a step this version does not know.
DocOp opForStep(const FavoriteStep &step, const model::WaveSelectionState &selection, QString *error = nullptr);
// Applies every step to the whole document and every channel inside a job that already
// runs, on its thread; steps applied before a failure stay. The error names the step.
bool runFavoriteSync(const Favorite &favorite, model::WaveDocument *document, BlockStoreImpl *store,
                     const core::ProgressFn &progress, QString *error = nullptr);
// "Gain -3.0 dB", "Effects Rack (3)", an effect's name...
QString describeStep(const FavoriteStep &step);

} // namespace cv::services
