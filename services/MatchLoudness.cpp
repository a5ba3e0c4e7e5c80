/*
 * Brings audio files to a target loudness and writes each result as a new file, working on several
 * files in parallel. For each one, matchFile loads a document, measures it, changes it in place by
 * plain gain or by repeated limiter passes, picks an output name and exports. Outcomes land in one
 * slot per input file, guarded by a mutex, and outcomes() collects the filled slots. A cancelled
 * file leaves its slot empty, whereas a failed one records its reason. The context and progress
 * that the workers share are set in run() before the first of them starts.
 */
#include "services/MatchLoudness.h"

#include "core/NumberText.h"
#include "media/AudioReader.h"
#include "model/DocumentSource.h"
#include "services/BlockStoreImpl.h"
#include "services/FileDocument.h"
#include "services/FileRunSupport.h"
#include "services/Operations.h"
#include "services/OutputPaths.h"
#include "services/PathKey.h"
#include "services/ServiceText.h"

#include <QFileInfo>

#include <cmath>
#include <mutex>
#include <optional>

namespace cv::services {

namespace {

// An integrated loudness at or below this is a file with nothing to measure.
constexpr double kSilentLufs = -199.0;
// Each attempt renders and measures the whole file again, so this bounds the time spent on a file
// that never settles.
constexpr int kLimiterAttempts = 8;
// Applies to loudness only; the true peak gets no tolerance and must be at or under the ceiling.
constexpr double kToleranceLu = 0.03;
// The lowest ceiling the limiter offers; a loop lowering its ceiling stops there.
constexpr double kLowestCeilingDb = -24.0;
// Taken off on top of the measured overshoot, so the next attempt aims slightly under the ceiling
// instead of exactly at it.
constexpr double kCeilingMarginDb = 0.05;

// Shared by the measurements before and after a change, so their figures can be compared. True
// peak is switched on because both modes hold it against the ceiling.
dsp::LoudnessMeterOptions measuringOptions()
{
    dsp::LoudnessMeterOptions options;
    options.truePeak = true;
    options.history = true;
    options.historySeconds = 0;
    return options;
}

model::EffectInstance instanceOf(core::Id id, const char *effect, const QList<QPair<const char *, double>> &numbers)
{
    model::EffectInstance instance;
    instance.id = id;
    instance.effect = QLatin1String(effect);
    for (const auto &[name, value] : numbers)
        instance.params.numbers.insert(QLatin1String(name), value);
    return instance;
}

QString levelFigure(double value, int decimals)
{
    return core::fixedText(value, decimals);
}

} // namespace

EffectRequest matchLoudnessRequest(double gainDb, double ceilingDb)
{
    model::EffectRack rack;
    // The gain has to come first: the limiter must see the raised signal, or the gain would lift
    // peaks back over the ceiling.
    rack.effects.append(instanceOf(1, "amplify", {{"gain", gainDb}}));
    rack.effects.append(instanceOf(2, "limiter", {{"ceiling", ceilingDb}, {"truePeak", 1.0}}));
    EffectRequest request = EffectRequest::forRack(rack, TailCut);
    request.name = serviceText("Match Loudness");
    return request;
}

dsp::LoudnessResult measureDocumentLoudness(model::WaveDocument *document, BlockStoreImpl *store,
                                            const core::ProgressFn &progress)
{
    // Built from the document's data on each call, so a measurement after an edit reads the edited
    // audio.
    model::DocumentSource source(document->data(), store);
    return dsp::measureLoudness(source, 0, source.frameCount(), measuringOptions(), progress);
}

struct MatchLoudnessRun::Private {
    Private(const MatchLoudnessSpec &s, BlockStoreImpl *st, const QStringList &openFiles, qint64 limit)
        : spec(s), store(st), preserveLimit(limit), order(int(s.files.size())), chooser(FileSet(s.files), FileSet(openFiles)),
          results(s.files.size())
    {
    }

    MatchLoudnessSpec spec;
    // Not owned; it must outlive the run.
    BlockStoreImpl *store;
    qint64 preserveLimit;
    InputOrder order;
    OutputPathChooser chooser; // used only in a file's turn
    std::unique_ptr<FilesProgress> progress;
    // Null until run() sets it; matchFile dereferences it unchecked.
    JobContext *context = nullptr;

    mutable std::mutex mutex; // guards results
    // One slot per input file, sized up front so that workers finishing in any order only assign
    // to their own index.
    QList<std::optional<MatchLoudnessFile>> results;

    void matchFile(int index);
    // Each returns false with the reason in `error`; notes on a success go to `notes`.
    bool applyPlainGain(FileDocument &file, const dsp::LoudnessResult &measured, MatchLoudnessFile *outcome,
                        QStringList *notes, QString *error);
    bool applyLimiter(FileDocument &file, int index, const dsp::LoudnessResult &measured,
                      MatchLoudnessFile *outcome, QStringList *notes, QString *error);
    QString outputCandidate(int index, const QString &source, const media::ExportSpec &format) const;
    void record(int index, const MatchLoudnessFile &outcome);
};

MatchLoudnessRun::MatchLoudnessRun(const MatchLoudnessSpec &spec, BlockStoreImpl *store,
                                   const QStringList &openFiles, qint64 preserveLimitBytes)
    : d(std::make_unique<Private>(spec, store, openFiles, preserveLimitBytes))
{
}

// Defined here because the unique_ptr needs the complete Private type to delete it.
MatchLoudnessRun::~MatchLoudnessRun() = default;

JobResult MatchLoudnessRun::run(JobContext &context)
{
    d->context = &context;
    d->progress = std::make_unique<FilesProgress>(&context, int(d->spec.files.size()));
    // Returns only once every matchFile call has returned, so no worker still uses the context
    // afterwards.
    context.forEachInParallel(int(d->spec.files.size()), 0, [this](int index) { d->matchFile(index); });
    if (context.cancelled.load())
        return JobResult::cancelledResult();
    return JobResult::success();
}

QList<MatchLoudnessFile> MatchLoudnessRun::outcomes() const
{
    std::lock_guard lock(d->mutex);
    QList<MatchLoudnessFile> list;
    // Slots are in input order, but empty ones are skipped, so a position in the list need not
    // match one in spec.files: with the second of three files interrupted, the third comes out
    // second.
    for (const auto &result : d->results) {
        if (result)
            list.append(*result);
    }
    return list;
}

void MatchLoudnessRun::Private::record(int index, const MatchLoudnessFile &outcome)
{
    progress->finish(index);
    std::lock_guard lock(mutex);
    results[index] = outcome;
}

void MatchLoudnessRun::Private::matchFile(int index)
{
    // Declared first so that it spans every early return below; only the path that chooses a name
    // waits for its turn and ends it explicitly.
    InputOrder::Turn turn(order, index);
    if (progress->cancelled())
        return;
    MatchLoudnessFile outcome;
    outcome.source = pathKey(spec.files.at(index));
    progress->start(index, QFileInfo(outcome.source).fileName());

    FileDocument file(store, &context->cancelled);
    if (!file.load(outcome.source, &outcome.message))
        return record(index, outcome);
    // Named before any work: a result that would land on a source of the run (by any
    // spelling or link) fails instead of taking another name the user did not choose.
    const media::ExportSpec format = completeExportSpec(*file.document()->data(), file.source(), spec.format);
    const QString candidate = outputCandidate(index, outcome.source, format);
    if (chooser.isSource(candidate)) {
        outcome.message = replacesSourceText();
        return record(index, outcome);
    }
    const dsp::LoudnessResult measured =
        measureDocumentLoudness(file.document(), store, progress->step(index, 0.0, 0.3));
    if (progress->cancelled())
        return;
    // Stops before a gain is derived from a meaningless level: a reading of -200 against a target
    // of -16 would make the limiter mode ask for 184 dB.
    if (!measured.valid || measured.integratedLufs <= kSilentLufs) {
        outcome.message = serviceText("the file is silent or too short to measure");
        return record(index, outcome);
    }
    outcome.measuredLufs = measured.integratedLufs;

    QStringList notes;
    if (const QString early = media::endsEarlyNotice(file.source()); !early.isEmpty())
        notes.append(early.chopped(1)); // a note among notes, without its full stop
    QString error;
    const bool changed = spec.limiter ? applyLimiter(file, index, measured, &outcome, &notes, &error)
                                      : applyPlainGain(file, measured, &outcome, &notes, &error);
    // Checked before `changed`, because applyLimiter also returns false on a cancel, without
    // setting an error; that must not be recorded as a failure.
    if (progress->cancelled())
        return;
    if (!changed) {
        outcome.message = error;
        return record(index, outcome);
    }

    // The slow work above ran side by side; only the choice of name is serialised. The turn ends
    // before the export, so writes can overlap again.
    turn.wait();
    const QString path = chooser.choose(candidate, spec.overwrite);
    turn.end();
    // Must come before the export, which may replace a file that stored blocks still read from.
    if (!keepReadersOf(store, path, preserveLimit, &outcome.message))
        return record(index, outcome);
    const core::ProgressFn writing = progress->step(index, 0.7, 1.0);
    const media::WriteResult written =
        file.exportTo(path, format, [&writing](double x) { writing(x); }, context);
    if (written.cancelled || progress->cancelled())
        return;
    // The gain and result levels are already filled in here, so a failed write carries them too;
    // `ok` and `output` tell whether a file exists.
    if (!written.ok) {
        outcome.message = written.message;
        return record(index, outcome);
    }
    outcome.ok = true;
    outcome.output = path;
    if (written.clippedSamples > 0)
        notes.append(serviceText("%1 samples were clipped").arg(written.clippedSamples));
    outcome.message = notes.join(QStringLiteral("; "));
    record(index, outcome);
}

bool MatchLoudnessRun::Private::applyPlainGain(FileDocument &file, const dsp::LoudnessResult &measured,
                                               MatchLoudnessFile *outcome, QStringList *notes, QString *error)
{
    const double gain = measured.gainToTarget(spec.targetLufs, spec.truePeakDb);
    outcome->gainDb = gain;
    // Decibels to a linear factor: 6 dB gives about 2, -20 dB gives 0.1, and -144 dB or less
    // becomes exact silence.
    const double factor = gain <= -144.0 ? 0.0 : std::pow(10.0, gain / 20.0);
    model::WaveDocument *document = file.document();
    if (!document->amplify({0, document->length()}, factor, model::WaveDocument::AllChannels,
                           serviceText("Match Loudness"))) {
        *error = document->lastError();
        return false;
    }
    // Calculated, not measured again, since one gain shifts both levels equally: 2 dB on a file at
    // -20 LUFS with a -3 dB peak gives -18 and -1.
    outcome->resultLufs = measured.integratedLufs + gain;
    outcome->resultTruePeakDb = measured.truePeakDb + gain;
    if (const QString shortfall = measured.ceilingShortfallText(spec.targetLufs, spec.truePeakDb); !shortfall.isEmpty())
        notes->append(shortfall);
    return true;
}

// Searches for a gain and ceiling by trial, since limiting itself changes the loudness. Every
// attempt starts from the loaded audio and corrects the settings by the last measured error.
// Returns false on an error or a cancel, but true when the attempts run out.
bool MatchLoudnessRun::Private::applyLimiter(FileDocument &file, int index, const dsp::LoudnessResult &measured,
                                             MatchLoudnessFile *outcome, QStringList *notes, QString *error)
{
    model::WaveDocument *document = file.document();
    double gain = spec.targetLufs - measured.integratedLufs;
    double ceiling = spec.truePeakDb;
    double miss = 0.0;
    double over = 0.0;
    for (int attempt = 0; attempt < kLimiterAttempts; ++attempt) {
        // Only the last attempt may stay in the document that is written.
        if (attempt > 0)
            document->undo();
        const DocOp op = ops::effect(matchLoudnessRequest(gain, ceiling), model::WaveSelectionState());
        if (!runDocOpSync(document, store, op, progress->step(index, 0.3, 0.6), error))
            return false;
        const dsp::LoudnessResult result = measureDocumentLoudness(document, store, progress->step(index, 0.6, 0.7));
        if (progress->cancelled())
            return false;
        if (!result.valid) {
            *error = serviceText("the result could not be measured");
            return false;
        }
        // Stored before the corrections below, so the outcome describes the attempt that is in the
        // document, not the settings for a next one.
        outcome->gainDb = gain;
        outcome->resultLufs = result.integratedLufs;
        outcome->resultTruePeakDb = result.truePeakDb;
        // A positive miss means too quiet, a positive over means too loud a peak.
        miss = spec.targetLufs - result.integratedLufs;
        over = result.truePeakDb - spec.truePeakDb;
        if (std::abs(miss) < kToleranceLu && over <= 0.0)
            return true;
        // With a ceiling of -1 and a measured peak of -0.7, over is 0.3 and the next ceiling is
        // -1.35. Both corrections may apply in one round.
        if (over > 0.0)
            ceiling = std::max(ceiling - over - kCeilingMarginDb, kLowestCeilingDb);
        // The error is added to the gain already used: 7 dB that ends 0.5 LU short becomes 7.5 dB.
        if (std::abs(miss) >= kToleranceLu)
            gain += miss;
    }
    // The last attempt stays; the note says how far it is from what was asked.
    if (miss >= kToleranceLu)
        notes->append(serviceText("the result is %1 LU below the target").arg(levelFigure(miss, 2)));
    else if (miss <= -kToleranceLu)
        notes->append(serviceText("the result is %1 LU above the target").arg(levelFigure(-miss, 2)));
    if (over > 0.0)
        notes->append(serviceText("the true peak is %1 dB above the ceiling").arg(levelFigure(over, 2)));
    // Missing the target is not a failure: the file is still written, with the notes attached.
    return true;
}

QString MatchLoudnessRun::Private::outputCandidate(int index, const QString &source,
                                                  const media::ExportSpec &format) const
{
    // The index is passed from 1, so the first file counts as 1 in the template.
    return templatedOutputPath(spec.folder, spec.nameTemplate, source, index + 1, formatExtension(format.format));
}

} // namespace cv::services
