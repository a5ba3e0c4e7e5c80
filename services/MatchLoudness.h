#pragma once

#include "core/Progress.h"
#include "dsp/LoudnessMeter.h"
#include "media/ExportSpec.h"
#include "model/WaveDocument.h"
#include "services/EffectRequest.h"
#include "services/JobQueue.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <memory>

namespace cv::services {

class BlockStoreImpl;

// What loudness matching is asked to do: bring every file to one integrated loudness
// with its true peak under a ceiling and write each result as a new file.
struct MatchLoudnessSpec {
    QStringList files;
    double targetLufs = -16.0;
    double truePeakDb = -1.0;
    // false: one gain, lowered when the ceiling requires; true: gain into a true-peak limiter.
    bool limiter = false;
    QString folder; // empty: each source's own folder
    QString nameTemplate = QStringLiteral("{name}_matched");
    // An empty format is completed from each source, as is a sample type of SampleNone;
    // any other sample type is written as asked, whatever the format.
    media::ExportSpec format;
    bool overwrite = false;
};

// The outcome of one file. Levels of -200 stand for "not measured".
struct MatchLoudnessFile {
    QString source; // cleaned absolute path
    QString output; // set only when the file was written
    bool ok = false;
    QString message; // why it failed, or a note on a written file
    double measuredLufs = -200.0;
    double gainDb = 0.0;
    double resultLufs = -200.0;
    double resultTruePeakDb = -200.0;
};

// The amplify-then-true-peak-limiter rack that the limiter mode renders, titled "Match Loudness".
EffectRequest matchLoudnessRequest(double gainDb, double ceilingDb);
// The loudness and true peak of the document's whole current state.
dsp::LoudnessResult measureDocumentLoudness(model::WaveDocument *document, BlockStoreImpl *store,
                                            const core::ProgressFn &progress);

// One run of loudness matching: the body of its job. Each file is loaded into a private
// document over the block store, measured, changed, named and written; the sources and the
// files open in tabs are never written over (their names get a number instead). Files are
// worked on side by side on the queue's free threads, but their output names are chosen
// in input order, so a run names its files as one taken one after another would. Made on
// the main thread; `run` on the job's thread; `outcomes` after the job has ended.
class MatchLoudnessRun
{
public:
    // Audio that blocks read from a file an output replaces is kept up to preserveLimitBytes.
    MatchLoudnessRun(const MatchLoudnessSpec &spec, BlockStoreImpl *store, const QStringList &openFiles,
                     qint64 preserveLimitBytes);
    ~MatchLoudnessRun();
    MatchLoudnessRun(const MatchLoudnessRun &) = delete;
    MatchLoudnessRun &operator=(const MatchLoudnessRun &) = delete;

    // Succeeds whatever the single files did; cancelled when the job was.
    JobResult run(JobContext &context);
    // The files that came to an end (written or failed), in input order; those a cancel
    // interrupted or never reached are left out.
    QList<MatchLoudnessFile> outcomes() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace cv::services

Q_DECLARE_METATYPE(cv::services::MatchLoudnessFile)
