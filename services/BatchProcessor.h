#pragma once

#include "media/ExportSpec.h"
#include "model/EffectRack.h"

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

namespace cv::services {

class Session;

// What to do to many files on disk.
struct BatchSpec {
    enum Kind : int { ExportOnly = 0, RunFavorite = 1, RackPreset = 2, Effects = 3 };

    QStringList files;
    int kind = ExportOnly;
    QString favorite;   // RunFavorite: its id or name
    QString rackPreset; // RackPreset: its name
    model::EffectRack rack; // Effects
    // An empty format keeps each source's own (lossy sources: WAV); a sample type of
    // SampleNone is the one the format written gives each source; any other is written as
    // asked, or the file fails where its format cannot hold it.
    media::ExportSpec exportSpec;
    QString folder;               // empty: each source's own folder
    QString nameTemplate = QStringLiteral("{name}");
    bool overwrite = false;      // an existing file of the output name is replaced
    bool replaceSources = false; // an output may be its own source
    bool stopOnError = false;    // after a failed file the rest are skipped
};

// The state of one file of a batch.
struct BatchFileStatus {
    enum State : int { Pending = 0, Running = 1, Done = 2, Failed = 3, Skipped = 4, Cancelled = 5 };

    QString source; // cleaned absolute path
    QString output; // set once written
    int state = Pending;
    QString message; // why it failed or was skipped or not started, or a note on a written file
};

struct BatchReport {
    QList<BatchFileStatus> files; // in input order
    QStringList log;              // in the order of events
    int succeeded = 0;
    int failed = 0;
    bool cancelled = false;
};

// Applies one treatment (a favorite, a rack preset, a list of effects, or none) to many
// files and writes each result as a new file, without opening any as an item. A batch is
// one job of the serial pool; inside it files are worked on side by side on the free
// threads of the parallel pool (one after another when it stops at the first error), each
// in a private document whose audio stays on disk, and outputs are named in input order.
// No output replaces another source of the batch or a file open in a tab (it is numbered
// instead), nor its own source unless the batch allows it, and then only once the audio
// that still reads the source is kept. Every file fails or succeeds alone. Created and
// owned by the services Session; main thread only (reports may be read while a batch runs).
class BatchProcessor : public QObject
{
    Q_OBJECT
public:
    explicit BatchProcessor(Session *session);
    ~BatchProcessor() override;

    // The job id, or 0 with the reason in the session's last result.
    int start(const BatchSpec &spec);
    // A copy of a batch's report; an empty one for an id no batch has.
    BatchReport report(int jobId) const;
    // The output path a file gets before any renaming (index from 0).
    static QString batchOutputPath(const BatchSpec &spec, const QString &source, int index);

signals:
    void fileChanged(int jobId, int index, const cv::services::BatchFileStatus &status);

private:
    struct Private;
    class Run;
    std::shared_ptr<Private> d;
};

} // namespace cv::services

Q_DECLARE_METATYPE(cv::services::BatchFileStatus)
