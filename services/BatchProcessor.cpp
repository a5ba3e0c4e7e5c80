/*
 * Runs one operation over a list of files as a job and keeps a report of how each file ended.
 * start checks the request, gathers what the job needs from the session into a Run and hands over
 * two closures: one works through the files, the other closes the report. A file is loaded,
 * processed, given an output name in input order and exported. Once the job is handed over, its
 * threads and the main thread share the BatchReport under Private's mutex, and Sync settles
 * whether the job ran before the report is closed.
 */
#include "services/BatchProcessor.h"

#include "media/AudioReader.h"
#include "services/BlockStoreImpl.h"
#include "services/FileDocument.h"
#include "services/FileRunSupport.h"
#include "services/Favorites.h"
#include "services/JobQueue.h"
#include "services/Operations.h"
#include "services/OutputPaths.h"
#include "services/PathKey.h"
#include "services/Preferences.h"
#include "services/PresetStore.h"
#include "services/ServiceText.h"
#include "services/Session.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QPointer>

#include <condition_variable>
#include <mutex>

namespace cv::services {

namespace {

// 64-bit, since a limit of 2048 MB is 2147483648 bytes, one more than a 32-bit int holds.
constexpr qint64 kBytesPerMb = 1048576;

QString batchText(const char *text)
{
    return QCoreApplication::translate("cv::services::BatchProcessor", text);
}

// The log line for a state a file ends in; empty for Pending and Running, which setFileState takes
// as nothing to log.
QString logLine(const BatchFileStatus &status)
{
    const QString name = QFileInfo(status.source).fileName();
    switch (status.state) {
    case BatchFileStatus::Done:
        // Both values go in with one arg call, so a file name that itself contains "%2" is not
        // filled in.
        return QStringLiteral("%1 -> %2").arg(name, QDir::toNativeSeparators(status.output));
    case BatchFileStatus::Failed:
        return QStringLiteral("%1: FAILED - %2").arg(name, status.message);
    case BatchFileStatus::Skipped:
        return QStringLiteral("%1: skipped - %2").arg(name, status.message);
    case BatchFileStatus::Cancelled:
        return status.message.isEmpty() ? QStringLiteral("%1: cancelled").arg(name)
                                        : QStringLiteral("%1: cancelled - %2").arg(name, status.message);
    default:
        return QString();
    }
}

QString notStartedText()
{
    return serviceText("not started: the batch was cancelled");
}

// Whether the job ran, so that the end of a batch cancelled before it started can keep it
// from ever running, and the end of a running one waits for it.
struct Sync {
    std::mutex mutex;
    std::condition_variable changed;
    // Never true together with abandoned: each is set under the mutex and only while the other is
    // false, so either the job or the batch's end wins.
    bool started = false;
    bool finished = false;
    bool abandoned = false;
};

} // namespace

// Held by shared_ptr from the processor, the Run and the finish closure, so the mutex and the
// reports outlive a processor destroyed during a batch.
struct BatchProcessor::Private {
    Session *session = nullptr;
    // Guards every report: the job changes them while the main thread reads them.
    mutable std::mutex mutex;
    QHash<int, std::shared_ptr<BatchReport>> reports;

    // Changes a file's state and log under the lock, then has the main thread announce it.
    void setFileState(const std::shared_ptr<BatchReport> &report, int jobId, QPointer<BatchProcessor> processor,
                      int index, int state, const QString &message, const QString &output);
};

// Called from the job's threads. The counters go up on each call with Done or Failed, so a file
// must be given such a state only once. The message is replaced every time, but an empty output
// leaves the earlier one in place.
void BatchProcessor::Private::setFileState(const std::shared_ptr<BatchReport> &report, int jobId,
                                           QPointer<BatchProcessor> processor, int index, int state,
                                           const QString &message, const QString &output)
{
    BatchFileStatus copy;
    {
        std::lock_guard lock(mutex);
        BatchFileStatus &status = report->files[index];
        status.state = state;
        status.message = message;
        if (!output.isEmpty())
            status.output = output;
        if (const QString line = logLine(status); !line.isEmpty())
            report->log.append(line);
        report->succeeded += state == BatchFileStatus::Done ? 1 : 0;
        report->failed += state == BatchFileStatus::Failed ? 1 : 0;
        // Copied under the lock, so the signal carries the state of this very change even if the
        // report has moved on when it is delivered.
        copy = status;
    }
    // Queued on the application object rather than the processor, which may be gone by then; the
    // QPointer is tested only when the call is delivered.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [processor, jobId, index, copy] {
            if (processor)
                emit processor->fileChanged(jobId, index, copy);
        },
        Qt::QueuedConnection);
}

// The work of one batch on the job's threads.
class BatchProcessor::Run
{
public:
    BatchSpec spec;
    Favorite favorite;
    model::EffectRack rack;
    BlockStoreImpl *store = nullptr;
    qint64 preserveLimit = 0;
    std::shared_ptr<Private> shared;
    std::shared_ptr<BatchReport> report;
    std::shared_ptr<int> jobId;
    QPointer<BatchProcessor> processor;
    std::unique_ptr<OutputPathChooser> chooser;

    JobResult run(JobContext &context);

private:
    void processFile(int index);
    bool process(FileDocument &file, int index, QString *error);
    void mark(int index, int state, const QString &message = QString(), const QString &output = QString())
    {
        shared->setFileState(report, *jobId, processor, index, state, message, output);
    }
    // A failure; with stopOnError the files after it are skipped.
    void fail(int index, const QString &message)
    {
        mark(index, BatchFileStatus::Failed, message);
        if (spec.stopOnError)
            stopped = true;
    }

    JobContext *context = nullptr;
    std::unique_ptr<FilesProgress> progress;
    std::unique_ptr<InputOrder> order;
    // Set only with stopOnError, by the first file that fails. Cancelled files do not set it.
    std::atomic<bool> stopped{false};
};

JobResult BatchProcessor::Run::run(JobContext &jobContext)
{
    // Points into this call's argument, so it holds only while run lasts, and must be set before
    // the parallel loop because processFile reads it.
    context = &jobContext;
    const int count = int(spec.files.size());
    progress = std::make_unique<FilesProgress>(context, count);
    order = std::make_unique<InputOrder>(count);
    // Stopping at the first error needs the files in order, one at a time.
    jobContext.forEachInParallel(count, spec.stopOnError ? 1 : 0, [this](int index) { processFile(index); });
    const bool cancelled = jobContext.cancelled.load();
    int succeeded = 0;
    {
        std::lock_guard lock(shared->mutex);
        report->cancelled = cancelled;
        succeeded = report->succeeded;
    }
    // Failed files do not fail the job: with 10 files of which 2 fail this is still a success
    // carrying 8, and the finish closure tells the user about the other 2.
    return cancelled ? JobResult::cancelledResult() : JobResult::success(succeeded);
}

// Takes one file from Pending to its final state. Each return after a problem marks the file
// first, so the report says why it went no further.
void BatchProcessor::Run::processFile(int index)
{
    // Declared ahead of the first return, so its lifetime covers every way out of the function.
    InputOrder::Turn turn(*order, index);
    const QString source = pathKey(spec.files.at(index));
    // Tested before stopped, so after a cancel the remaining files read as cancelled even if an
    // earlier error had also stopped the batch.
    if (progress->cancelled())
        return mark(index, BatchFileStatus::Cancelled, notStartedText());
    if (stopped)
        return mark(index, BatchFileStatus::Skipped, serviceText("the batch stopped at an earlier error"));
    mark(index, BatchFileStatus::Running);
    progress->start(index, QFileInfo(source).fileName());

    FileDocument file(store, &context->cancelled);
    QString error;
    if (!file.load(source, &error))
        return fail(index, error);
    const bool processed = process(file, index, &error);
    // Comes before the test of processed: an operation broken off by the cancel may report
    // failure, and the file must not count as failed or set stopped.
    if (progress->cancelled())
        return mark(index, BatchFileStatus::Cancelled);
    if (!processed)
        return fail(index, error);

    // A copy for this file alone: spec is shared by the threads, and the export settings are
    // completed from this file's own audio.
    BatchSpec effective = spec;
    effective.exportSpec = completeExportSpec(*file.document()->data(), file.source(), spec.exportSpec);
    const QString candidate = BatchProcessor::batchOutputPath(effective, source, index);
    const bool ownSource = sameFileEntry(candidate, source);
    // Another source of the batch is never written over, not even under a new name the
    // user did not choose.
    if (ownSource ? !spec.replaceSources : chooser->isSource(candidate))
        return fail(index, replacesSourceText());
    // Only the choice of the name is done in turn. Loading and processing come before it and
    // writing after it, so these can overlap between files while the names still follow the input
    // order.
    turn.wait();
    const QString path = chooser->choose(candidate, spec.overwrite, spec.replaceSources ? source : QString());
    turn.end();
    // Needs the final path and must come before exportTo; when it fails, nothing has been written.
    if (!keepReadersOf(store, path, preserveLimit, &error))
        return fail(index, error);
    // Writing takes the last 30 % of the file's progress, after the 70 % that process uses.
    const core::ProgressFn writing = progress->step(index, 0.7, 1.0);
    const media::WriteResult written =
        file.exportTo(path, effective.exportSpec, [&writing](double x) { writing(x); }, context);
    progress->finish(index);
    if (written.cancelled)
        return mark(index, BatchFileStatus::Cancelled);
    if (!written.ok)
        return fail(index, written.message);
    QStringList notes;
    if (const QString early = media::endsEarlyNotice(file.source()); !early.isEmpty())
        notes.append(early.chopped(1)); // a note among notes, without its full stop
    if (written.clippedSamples > 0)
        notes.append(serviceText("%1 samples were clipped").arg(written.clippedSamples));
    // The notes travel in the status message only; the log line of a Done file gives its name and
    // output.
    mark(index, BatchFileStatus::Done, notes.join(QStringLiteral("; ")), path);
}

bool BatchProcessor::Run::process(FileDocument &file, int index, QString *error)
{
    const core::ProgressFn processing = progress->step(index, 0.0, 0.7);
    switch (spec.kind) {
    case BatchSpec::RunFavorite:
        return runFavoriteSync(favorite, file.document(), store, processing, error);
    case BatchSpec::RackPreset:
    case BatchSpec::Effects:
        // Both kinds use the same rack, because start has already put either the given effects or
        // the preset's into it.
        return runDocOpSync(file.document(), store,
                            ops::effect(EffectRequest::forRack(rack, TailCut), model::WaveSelectionState()),
                            processing, error);
    // Any other kind changes nothing in the audio, so the file is just loaded and exported, as for
    // a format conversion.
    default:
        return true;
    }
}

BatchProcessor::BatchProcessor(Session *session) : d(std::make_shared<Private>())
{
    d->session = session;
    qRegisterMetaType<BatchFileStatus>();
}

BatchProcessor::~BatchProcessor() = default;

// Refuses a batch without files or with an unknown favorite or preset before any job exists; the
// reason goes into the session's last result.
int BatchProcessor::start(const BatchSpec &spec)
{
    Session *session = d->session;
    const auto refuse = [session](const QString &message) { return session->setLastResult(OpResult::failure(message)); };
    if (spec.files.isEmpty())
        return refuse(batchText("Add the files to process first."));
    auto run = std::make_shared<Run>();
    run->spec = spec;
    // Stands for Effects; for RackPreset the lookup below fills the same field.
    run->rack = spec.rack;
    if (spec.kind == BatchSpec::RunFavorite && !session->favorites()->find(spec.favorite, &run->favorite))
        return refuse(batchText("There is no favorite named \"%1\".").arg(spec.favorite));
    if (spec.kind == BatchSpec::RackPreset && !session->presetStore()->findRackPreset(spec.rackPreset, &run->rack))
        return refuse(batchText("There is no rack preset named \"%1\".").arg(spec.rackPreset));

    auto report = std::make_shared<BatchReport>();
    for (const QString &file : spec.files)
        report->files.append(BatchFileStatus{pathKey(file), QString(), BatchFileStatus::Pending, QString()});
    // Taken once, here: the Run does not ask the session again, so files opened later are not in
    // this list.
    QStringList openFiles;
    for (OpenItem *item : session->items())
        openFiles.append(item->filePath());
    run->store = session->blockStore();
    run->preserveLimit = qint64(session->preferences()->undoPreserveLimitMb()) * kBytesPerMb;
    run->shared = d;
    run->report = report;
    run->jobId = std::make_shared<int>(0);
    run->processor = this;
    run->chooser = std::make_unique<OutputPathChooser>(FileSet(spec.files), FileSet(openFiles));

    auto sync = std::make_shared<Sync>();
    auto job = [run, sync](JobContext &context) {
        {
            std::lock_guard lock(sync->mutex);
            if (sync->abandoned)
                return JobResult::cancelledResult();
            sync->started = true;
        }
        JobResult result;
        try {
            result = run->run(context);
        } catch (...) {
            // Without this, finish would wait for ever on a job that started and then threw.
            std::lock_guard lock(sync->mutex);
            sync->finished = true;
            sync->changed.notify_all();
            throw;
        }
        std::lock_guard lock(sync->mutex);
        sync->finished = true;
        sync->changed.notify_all();
        return result;
    };
    auto finish = [shared = d, report, sync, jobId = run->jobId,
                   processor = QPointer<BatchProcessor>(this)](const JobResult &result) {
        {
            std::unique_lock lock(sync->mutex);
            if (!sync->started)
                sync->abandoned = true;
            // Returns at once when the job never started. Otherwise it blocks until the job's
            // threads are done, so nothing changes the report behind the loop below.
            sync->changed.wait(lock, [&] { return !sync->started || sync->finished; });
        }
        QList<QPair<int, BatchFileStatus>> changed;
        int failed = 0;
        {
            std::lock_guard lock(shared->mutex);
            for (int i = 0; i < report->files.size(); ++i) {
                BatchFileStatus &status = report->files[i];
                // What is left was never reached (Pending) or was broken off by an exception
                // (Running); files with a final state keep it.
                if (status.state != BatchFileStatus::Pending && status.state != BatchFileStatus::Running)
                    continue;
                // Must precede the change of state, which it reads: a Pending file logs "a.wav:
                // cancelled - not started: ...", a Running one just "a.wav: cancelled".
                status.message = status.state == BatchFileStatus::Pending ? notStartedText() : QString();
                status.state = BatchFileStatus::Cancelled;
                report->log.append(logLine(status));
                report->cancelled = true;
                changed.append({i, status});
            }
            report->cancelled = report->cancelled || result.cancelled;
            failed = report->failed;
        }
        // Announced after the lock is released: a slot that calls report() would otherwise lock
        // the same mutex again and hang.
        if (processor) {
            for (const auto &[index, status] : std::as_const(changed))
                emit processor->fileChanged(*jobId, index, status);
        }
        if (result.cancelled)
            return OpResult();
        if (!result.ok)
            return OpResult::failure(result.message);
        if (failed == 0)
            return OpResult::success();
        // Calls translate directly because batchText passes no count, which %n needs: 2 failed
        // files give "2 file(s) could not be processed."
        return OpResult::success(QCoreApplication::translate(
            "cv::services::BatchProcessor", "%n file(s) could not be processed. See the log.", nullptr, failed));
    };
    const int id = session->startJob(batchText("Batch Process"), std::move(job), std::move(finish), JobMode::Serial,
                                     nullptr);
    *run->jobId = id;
    std::lock_guard lock(d->mutex);
    d->reports.insert(id, report);
    return id;
}

// Returns a copy made under the lock, so the caller can read it while the batch goes on; an
// unknown id gives an empty report.
BatchReport BatchProcessor::report(int jobId) const
{
    std::lock_guard lock(d->mutex);
    const std::shared_ptr<BatchReport> report = d->reports.value(jobId);
    return report ? *report : BatchReport();
}

// With no format set, the source's suffix is kept. The template counts from 1: "a.wav" at index 0
// gets number 1 and extension "wav".
QString BatchProcessor::batchOutputPath(const BatchSpec &spec, const QString &source, int index)
{
    const QString format = spec.exportSpec.format;
    const QString extension = format.isEmpty() ? QFileInfo(source).suffix() : formatExtension(format);
    return templatedOutputPath(spec.folder, spec.nameTemplate, source, index + 1, extension);
}

} // namespace cv::services
