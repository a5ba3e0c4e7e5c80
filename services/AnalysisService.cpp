/*
 * Runs measurements and scans over audio as background jobs and turns their findings into edits. A
 * measurement takes a snapshot of the open file on the calling thread, reads only that in the job,
 * and on success stores its result under the job id and emits a signal; the matching take function
 * then hands the result out once. Deleting and marking findings change the document at once inside
 * a gesture, repairs go through the effect applier, and matching loudness is a serial job of its
 * own.
 */
#include "services/AnalysisService.h"

#include "dsp/ClickDetection.h"
#include "dsp/SilenceDetection.h"
#include "media/AudioReader.h"
#include "model/DocumentSource.h"
#include "services/BlockStoreImpl.h"
#include "services/DocOp.h"
#include "services/EffectApplier.h"
#include "services/Preferences.h"
#include "services/SelectionSource.h"
#include "services/ServiceText.h"
#include "services/Session.h"
#include "services/WaveItem.h"

#include <QCoreApplication>
#include <QHash>
#include <QPointer>

#include <algorithm>

namespace cv::services {

namespace {

QString analysisText(const char *text)
{
    return QCoreApplication::translate("cv::services::AnalysisService", text);
}

QString notAnalysedText()
{
    return serviceText("The audio could not be analysed.");
}

// Shared by loudness() and loudnessOfFile(), so an open document and a file on disk are measured
// with the same settings.
dsp::LoudnessMeterOptions loudnessOptions()
{
    dsp::LoudnessMeterOptions options;
    options.truePeak = true;
    options.history = true;
    options.historySeconds = 0;
    return options;
}

// Maps the progress of one pass into its share of the job: 0.5 within 0.5 to 1.0 reports 0.75. The
// function returns false once the job is cancelled, which is how a cancel reaches the measuring
// code. It holds the context by reference, so it must not outlive the run.
core::ProgressFn reporting(JobContext &context, double from = 0.0, double to = 1.0)
{
    return [&context, from, to](double fraction) {
        context.progress(from + (to - from) * fraction);
        return !context.cancelled.load();
    };
}

// What a job over an open file reads: its snapshot (with the blocks held), the store and
// the resolved range.
struct SnapshotRead {
    std::shared_ptr<const model::WaveData> snapshot;
    // The job's lambda holds a copy of this struct, so the lease lasts as long as the work does.
    std::shared_ptr<model::BlockLease> lease;
    BlockStoreImpl *store = nullptr;
    // Already resolved against the snapshot's length, so the job needs nothing from the document.
    model::FrameRange range;
};

// `failed` tells a scan that could not run from one that found nothing, as both return an empty
// list. Only the silence scan writes to `audio`.
QList<dsp::Finding> runScan(model::DocumentSource &source, ScanKind kind, model::FrameRange range,
                            const ScanOptions &options, const core::ProgressFn &progress, QList<dsp::Finding> *audio,
                            bool *failed)
{
    switch (kind) {
    case ScanKind::Clipping:
        return dsp::scanClipping(source, range.start, range.length, options.clipping, progress, failed);
    case ScanKind::Clicks:
        return dsp::scanClicks(source, range.start, range.length, options.clicks, progress, failed);
    case ScanKind::Silence: {
        // The detector returns two lists: the silences become the findings, and the second list
        // goes out through `audio`.
        auto [silences, stretches] =
            dsp::detectSilence(source, range.start, range.length, options.silence, progress, failed);
        *audio = stretches;
        return silences;
    }
    case ScanKind::DcOffset:
        return dsp::scanDcOffset(source, range.start, range.length, options.dcOffset, progress, failed);
    case ScanKind::Phase:
        return dsp::scanPhase(source, range.start, range.length, options.phase, progress, failed);
    case ScanKind::Dropouts:
        return dsp::scanDropouts(source, range.start, range.length, options.dropouts, progress, failed);
    }
    // Reached only for a value outside the enum. The switch has no default, so a compiler can warn
    // when a new kind is not handled.
    return {};
}

// The silences as sorted ranges, overlapping or touching ones joined, so that deleting
// them from the last to the first removes each frame once.
QList<model::FrameRange> silenceRanges(const QList<dsp::Finding> &findings)
{
    QList<model::FrameRange> ranges;
    for (const dsp::Finding &finding : findings) {
        // Other kinds are left out, so a mixed list never deletes audible damage such as clicks,
        // and empty silences are dropped.
        if (finding.kind == dsp::FindingKind::Silence && finding.length > 0)
            ranges.append({finding.start, finding.length});
    }
    std::sort(ranges.begin(), ranges.end(),
              [](const model::FrameRange &a, const model::FrameRange &b) { return a.start < b.start; });
    QList<model::FrameRange> merged;
    for (const model::FrameRange &range : std::as_const(ranges)) {
        // Start 0 length 100, start 50 length 100 and start 150 length 10 join into start 0 length
        // 160; a range starting at 300 stays separate. The test uses <= so that touching ranges
        // join as well.
        if (!merged.isEmpty() && range.start <= merged.last().start + merged.last().length) {
            model::FrameRange &last = merged.last();
            // The larger of the two ends is kept, because a range may lie wholly inside the one
            // before it.
            last.length = std::max(last.start + last.length, range.start + range.length) - last.start;
        } else {
            merged.append(range);
        }
    }
    return merged;
}

} // namespace

struct AnalysisService::Private {
    Session *owner = nullptr;
    // The tables are keyed by job id and filled when a job has ended, not by the job itself. An
    // entry stays until its take function is called.
    QHash<int, dsp::AmplitudeStatistics> statisticsTable;
    QHash<int, dsp::LoudnessResult> loudnessTable;
    QHash<int, ScanResult> scanTable;
    QHash<int, SpectrumScan> spectrumTable;
    QHash<int, QList<MatchLoudnessFile>> matchTable;

    // The pointer is only compared with the open items, not followed, so one that is not in the
    // list just gives false.
    bool isOpen(WaveItem *item) const { return item && owner->waveItems().contains(item); }
    // Records the failure with the session and returns its number in place of a job id.
    int refuse(const QString &message) const { return owner->setLastResult(OpResult::failure(message)); }
    SnapshotRead readOf(WaveItem *item, model::FrameRange range) const;
    // Runs work(context, result, error) as a parallel job; on success publish(id, result) on
    // the main thread.
    template <typename T>
    int analyse(const QString &title, std::function<bool(JobContext &, T &, QString *)> work,
                std::function<void(int, const T &)> publish);
    // Ends an edit group that failed: only this level inside an outer group, else all of it.
    static OpResult abandon(model::WaveDocument *document, bool wasInGesture);
};

// Expects an item that passed isOpen. The range is resolved against the snapshot rather than the
// live document, so range and audio still match if the user edits while the job runs.
SnapshotRead AnalysisService::Private::readOf(WaveItem *item, model::FrameRange range) const
{
    SnapshotRead read;
    read.snapshot = item->document()->data();
    read.store = owner->blockStore();
    read.lease = leaseSnapshot(read.store, *read.snapshot);
    read.range = resolveRange(range, read.snapshot->length());
    return read;
}

template <typename T>
int AnalysisService::Private::analyse(const QString &title, std::function<bool(JobContext &, T &, QString *)> work,
                                      std::function<void(int, const T &)> publish)
{
    // Owned jointly by the job, which fills it, and the end handler, which reads it after the job
    // is over.
    auto result = std::make_shared<T>();
    // The id is known only after startJob returns, but the end handler is built before that. The
    // shared int passes it on, which relies on the handler running after the assignment below.
    auto jobId = std::make_shared<int>(0);
    auto job = [work = std::move(work), result](JobContext &context) {
        QString error;
        // Success is tested before the cancel flag, so work that completed despite a late cancel
        // still counts. The error text is used only for a failure that was not a cancel.
        if (work(context, *result, &error))
            return JobResult::success();
        if (context.cancelled.load())
            return JobResult::cancelledResult();
        return JobResult{false, false, error, QVariant()};
    };
    auto done = [publish = std::move(publish), result, jobId](const JobResult &ended) {
        // Nothing is published for a failed or cancelled job, so no ready signal comes and no
        // table entry is made. A cancel is not reported as a failure.
        if (!ended.ok)
            return ended.cancelled ? OpResult() : OpResult::failure(ended.message);
        publish(*jobId, *result);
        return OpResult::success();
    };
    *jobId = owner->startJob(title, std::move(job), std::move(done), JobMode::Parallel, nullptr);
    return *jobId;
}

OpResult AnalysisService::Private::abandon(model::WaveDocument *document, bool wasInGesture)
{
    // Read before the gesture is closed, so the message is the one of the edit that was refused.
    const QString error = document->lastError();
    // Cancelling inside an outer gesture would also undo work the caller did before this call.
    // Ending only this level leaves the decision to the outer one.
    if (wasInGesture)
        document->endGesture();
    else
        document->cancelGesture();
    return OpResult::failure(error);
}

AnalysisService::AnalysisService(Session *session) : d(std::make_unique<Private>())
{
    d->owner = session;
    // Registered so that the result types can travel through queued signal connections, which look
    // a type up at run time.
    qRegisterMetaType<dsp::AmplitudeStatistics>("cv::dsp::AmplitudeStatistics");
    qRegisterMetaType<dsp::LoudnessResult>("cv::dsp::LoudnessResult");
    qRegisterMetaType<ScanResult>("cv::services::ScanResult");
    qRegisterMetaType<SpectrumScan>("cv::services::SpectrumScan");
}

// Defined here because unique_ptr needs the complete Private to delete it, and that type is known
// only in this file.
AnalysisService::~AnalysisService() = default;

int AnalysisService::statistics(WaveItem *item, model::FrameRange range, const dsp::StatisticsOptions &options)
{
    if (!d->isOpen(item))
        return d->refuse(analysisText("No audio file is open."));
    const SnapshotRead read = d->readOf(item, range);
    return d->analyse<dsp::AmplitudeStatistics>(
        analysisText("Amplitude Statistics"),
        [read, options](JobContext &context, dsp::AmplitudeStatistics &result, QString *error) {
            // Created inside the job, so the reader belongs to the thread that uses it. The
            // captured `read` keeps the snapshot and its blocks alive.
            model::DocumentSource source(read.snapshot, read.store);
            result = dsp::computeStatistics(source, read.range.start, read.range.length, options, reporting(context));
            // Validity decides whether the job succeeded. A cancelled run may set this text too,
            // but analyse ignores it then.
            if (!result.valid)
                *error = notAnalysedText();
            return result.valid;
        },
        [this](int id, const dsp::AmplitudeStatistics &result) {
            // Stored before the signal, so a slot can call takeStatistics with the id straight
            // away. The other measurements keep the same order.
            d->statisticsTable.insert(id, result);
            emit statisticsReady(id, result);
        });
}

int AnalysisService::loudness(WaveItem *item, model::FrameRange range)
{
    if (!d->isOpen(item))
        return d->refuse(analysisText("No audio file is open."));
    const SnapshotRead read = d->readOf(item, range);
    return d->analyse<dsp::LoudnessResult>(
        analysisText("Measure Loudness"),
        [read](JobContext &context, dsp::LoudnessResult &result, QString *error) {
            model::DocumentSource source(read.snapshot, read.store);
            result = dsp::measureLoudness(source, read.range.start, read.range.length, loudnessOptions(),
                                          reporting(context));
            if (!result.valid)
                *error = notAnalysedText();
            return result.valid;
        },
        [this](int id, const dsp::LoudnessResult &result) {
            // Shares its table and signal with loudnessOfFile; the job id tells the results apart.
            d->loudnessTable.insert(id, result);
            emit loudnessReady(id, result);
        });
}

int AnalysisService::loudnessOfFile(const QString &path)
{
    // Needs no open item and no snapshot. The file is opened inside the job, so slow storage does
    // not hold up the caller.
    return d->analyse<dsp::LoudnessResult>(
        analysisText("Measure Loudness"),
        [path](JobContext &context, dsp::LoudnessResult &result, QString *error) {
            std::unique_ptr<media::AudioReader> source = media::openSource(path, media::RateRequest{}, error);
            // openSource was given `error`, so its own message is passed on unchanged.
            if (!source)
                return false;
            // Measures the whole file, from frame 0 to the reader's frame count.
            result = dsp::measureLoudness(*source, 0, source->frameCount(), loudnessOptions(), reporting(context));
            if (!result.valid)
                *error = notAnalysedText();
            return result.valid;
        },
        [this](int id, const dsp::LoudnessResult &result) {
            d->loudnessTable.insert(id, result);
            emit loudnessReady(id, result);
        });
}

int AnalysisService::scan(WaveItem *item, ScanKind kind, model::FrameRange range, const ScanOptions &options)
{
    if (!d->isOpen(item))
        return d->refuse(analysisText("No audio file is open."));
    const SnapshotRead read = d->readOf(item, range);
    return d->analyse<ScanResult>(
        analysisText("Diagnostics Scan"),
        [read, kind, options](JobContext &context, ScanResult &result, QString *error) {
            result.kind = kind;
            // Tells the receiver which state of the document the findings belong to, since their
            // positions are frames of that snapshot.
            result.revision = read.snapshot->revision;
            model::DocumentSource source(read.snapshot, read.store);
            // When this is set, the source's own message is preferred and the general text is used
            // only if it has none. After a cancel the message stays empty.
            bool failed = false;
            result.findings = runScan(source, kind, read.range, options, reporting(context), &result.audio, &failed);
            // Finding nothing is a result; a scan that could not read the audio is not.
            if (failed && !context.cancelled.load())
                *error = source.errorString().isEmpty() ? notAnalysedText() : source.errorString();
            return !failed;
        },
        [this](int id, const ScanResult &result) {
            d->scanTable.insert(id, result);
            emit scanReady(id, result);
        });
}

int AnalysisService::spectrum(WaveItem *item, model::FrameRange range, int channel,
                              const dsp::SpectrumSettings &settings)
{
    if (!d->isOpen(item))
        return d->refuse(analysisText("No audio file is open."));
    // Only the upper end is checked, because a negative channel is accepted and shows up as -1 in
    // the result. A stereo file takes 0 and 1 and refuses 2.
    if (channel >= item->document()->channelCount())
        return d->refuse(analysisText("The file has no such channel."));
    const SnapshotRead read = d->readOf(item, range);
    return d->analyse<SpectrumScan>(
        analysisText("Frequency Analysis"),
        [read, channel, settings](JobContext &context, SpectrumScan &result, QString *error) {
            result.channel = channel < 0 ? -1 : channel;
            result.range = read.range;
            result.revision = read.snapshot->revision;
            model::DocumentSource source(read.snapshot, read.store);
            // Two passes over the same range share the progress bar: the average takes the first
            // half and the peak the second.
            result.average = dsp::averageSpectrum(source, channel, read.range.start, read.range.length, settings,
                                                  reporting(context, 0.0, 0.5));
            // An empty level list is the sign of failure or cancel. The result is published only
            // when both passes delivered levels.
            if (result.average.levels.empty()) {
                *error = context.cancelled.load() ? QString() : notAnalysedText();
                return false;
            }
            result.peak = dsp::peakSpectrum(source, channel, read.range.start, read.range.length, settings,
                                            reporting(context, 0.5, 1.0));
            if (result.peak.levels.empty()) {
                *error = context.cancelled.load() ? QString() : source.errorString();
                return false;
            }
            return true;
        },
        [this](int id, const SpectrumScan &result) {
            d->spectrumTable.insert(id, result);
            emit spectrumReady(id, result);
        });
}

OpResult AnalysisService::deleteFindings(WaveItem *item, const QList<dsp::Finding> &findings)
{
    if (!d->isOpen(item))
        return OpResult::failure(analysisText("No audio file is open."));
    // The deletion happens right here and not in a job, so a busy item has to be refused first.
    if (item->isBusy())
        return OpResult::failure(busyText(*item));
    // Only silences with a length count; a list without any is a success that leaves the document
    // and its history alone.
    const QList<model::FrameRange> ranges = silenceRanges(findings);
    if (ranges.isEmpty())
        return OpResult::success();
    model::WaveDocument *document = item->document();
    // Must be asked before beginGesture, as afterwards the answer would be true in any case.
    // abandon needs it to choose between ending and cancelling.
    const bool wasInGesture = document->inGesture();
    document->beginGesture(analysisText("Delete Silence"));
    // From the last to the first, so the ranges still to delete keep their positions.
    for (auto it = ranges.crbegin(); it != ranges.crend(); ++it) {
        // With silences of 100 frames at 0 and 50 frames at 300, the second goes first. Taken the
        // other way round, it would have moved to 200 and the wrong audio would be cut. The first
        // refusal ends the whole run.
        if (!document->deleteAudio(*it))
            return Private::abandon(document, wasInGesture);
    }
    document->endGesture();
    return OpResult::success();
}

// Takes findings of every kind and makes one marker for each, all in one gesture so that they form
// a single step.
OpResult AnalysisService::markFindings(WaveItem *item, const QList<dsp::Finding> &findings, const QString &name)
{
    if (!d->isOpen(item))
        return OpResult::failure(analysisText("No audio file is open."));
    if (findings.isEmpty())
        return OpResult::success();
    model::WaveDocument *document = item->document();
    const bool wasInGesture = document->inGesture();
    document->beginGesture(analysisText("Add Markers"));
    const QString base = name.isEmpty() ? analysisText("Marker") : name;
    int number = 0;
    for (const dsp::Finding &finding : findings) {
        model::Marker marker;
        marker.start = finding.start;
        marker.length = finding.length;
        // Numbers start at 1 and follow the order of the list: "Marker 1", "Marker 2". Both values
        // go in through one arg() call, so a name that itself contains "%2" is not filled in.
        marker.name = QStringLiteral("%1 %2").arg(base, QString::number(++number));
        // An id of 0 means the document refused the marker.
        if (document->addMarker(marker) == 0)
            return Private::abandon(document, wasInGesture);
    }
    document->endGesture();
    return OpResult::success();
}

int AnalysisService::repairFindings(WaveItem *item, const QList<dsp::Finding> &findings)
{
    if (!d->isOpen(item))
        return d->refuse(analysisText("No audio file is open."));
    if (findings.isEmpty())
        return d->refuse(analysisText("There is nothing to repair."));
    // The first finding sets the kind for the whole call; the loop below passes over findings of
    // another kind.
    const dsp::FindingKind kind = findings.first().kind;
    if (kind != dsp::FindingKind::Clipping && kind != dsp::FindingKind::Click)
        return d->refuse(analysisText("This kind of finding has no automatic repair."));
    const bool clipping = kind == dsp::FindingKind::Clipping;
    // Context around the damage for the repair to work from.
    const double marginMs = clipping ? 20.0 : 50.0;

    // Start at the opposite extremes so that any finding replaces them. The first finding always
    // matches the kind, so both are set after the loop.
    core::Frames first = std::numeric_limits<core::Frames>::max();
    core::Frames last = std::numeric_limits<core::Frames>::min();
    unsigned mask = 0;
    for (const dsp::Finding &finding : findings) {
        if (finding.kind != kind)
            continue;
        first = std::min(first, finding.start);
        last = std::max(last, finding.start + finding.length);
        // Collects one bit per channel: channel 2 adds 4. A negative channel selects all of them,
        // and one from 32 up has no bit and adds nothing.
        mask |= finding.channel < 0 ? ~0u : (finding.channel < 32 ? 1u << finding.channel : 0u);
    }
    model::WaveDocument *document = item->document();
    // At 48000 Hz the margin is about 960 frames for clipping and 2400 for clicks.
    const core::Frames margin = core::Frames(marginMs * 0.001 * document->sampleRate());
    // A finding close to either end gets less context there: damage starting at frame 500 with a
    // margin of 960 begins the range at 0.
    const core::Frames from = std::max<core::Frames>(0, first - margin);
    const core::Frames to = std::min(document->length(), last + margin);
    model::WaveSelectionState selection;
    // One effect run covers the whole span from the first to the last finding, including the audio
    // between them. The smaller end becomes the start, so the length cannot be negative.
    selection.range = {std::min(from, to), std::abs(to - from)};
    selection.channelMask = mask;
    EffectRequest request = EffectRequest::forEffect(clipping ? QStringLiteral("deClip") : QStringLiteral("deClicker"),
                                                     {}, TailCut);
    request.name = clipping ? analysisText("Repair Clipping") : analysisText("Repair Clicks");
    return d->owner->effectApplier()->apply(item, request, selection);
}

// Uses the list form, so the same kind check and margins apply.
int AnalysisService::repairFinding(WaveItem *item, const dsp::Finding &finding)
{
    return repairFindings(item, {finding});
}

int AnalysisService::matchLoudness(const MatchLoudnessSpec &spec)
{
    if (spec.files.isEmpty())
        return d->refuse(analysisText("Add the files to match first."));
    // Collected before the job starts, so the run works from its own list and does not have to ask
    // the session.
    QStringList openFiles;
    for (OpenItem *item : d->owner->items())
        openFiles.append(item->filePath());
    // Widened to 64 bits before the multiplication: 2048 MB is already 2^31 bytes and would
    // overflow an int.
    const qint64 preserveLimit = qint64(d->owner->preferences()->undoPreserveLimitMb()) * 1048576;
    // Shared by the job, which does the work, and the end handler, which reads the outcomes
    // afterwards.
    auto run = std::make_shared<MatchLoudnessRun>(spec, d->owner->blockStore(), openFiles, preserveLimit);
    auto jobId = std::make_shared<int>(0);
    auto job = [run](JobContext &context) { return run->run(context); };
    auto done = [this, run, jobId](const JobResult &ended) {
        const QList<MatchLoudnessFile> outcomes = run->outcomes();
        // Stored before the result is tested, so the outcomes can be fetched after a failed or
        // cancelled run as well. The measurements through analyse differ here.
        d->matchTable.insert(*jobId, outcomes);
        if (!ended.ok)
            return ended.cancelled ? OpResult() : OpResult::failure(ended.message);
        // Files that could not be matched do not fail the job: it ends as a success with a message
        // that gives their number.
        const int failed = int(std::count_if(outcomes.cbegin(), outcomes.cend(),
                                             [](const MatchLoudnessFile &file) { return !file.ok; }));
        if (failed == 0)
            return OpResult::success();
        // Calls translate directly because the plural form needs the count, which analysisText
        // does not take.
        return OpResult::success(
            QCoreApplication::translate("cv::services::AnalysisService", "%n file(s) could not be matched.", nullptr,
                                        failed));
    };
    *jobId = d->owner->startJob(analysisText("Match Loudness"), std::move(job), std::move(done), JobMode::Serial,
                                nullptr);
    return *jobId;
}

// Removes the entry as it returns it. A second call, or an id without a result, gives a default
// value; the other take functions behave the same way.
dsp::AmplitudeStatistics AnalysisService::takeStatistics(int jobId)
{
    return d->statisticsTable.take(jobId);
}

dsp::LoudnessResult AnalysisService::takeLoudness(int jobId)
{
    return d->loudnessTable.take(jobId);
}

ScanResult AnalysisService::takeScan(int jobId)
{
    return d->scanTable.take(jobId);
}

SpectrumScan AnalysisService::takeSpectrum(int jobId)
{
    return d->spectrumTable.take(jobId);
}

// No signal is emitted for this table, so the caller asks with the id that matchLoudness returned
// once the job has ended.
QList<MatchLoudnessFile> AnalysisService::takeMatchResults(int jobId)
{
    return d->matchTable.take(jobId);
}

} // namespace cv::services
