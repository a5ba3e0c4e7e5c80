// The headless session: the tools that work on files on disk without opening them,
// "match_loudness" and "batch_process". Each checks its arguments, hands one job to the
// services, waits for it and reports every file; no source and no open item changes.

#include "headless/HeadlessSession.h"

#include "headless/AnalysisValues.h"
#include "headless/ArgReader.h"
#include "headless/EffectArguments.h"
#include "headless/ToolSchema.h"
#include "headless/WaveTarget.h"
#include "media/AtomicWrite.h"
#include "media/ExportWriter.h"
#include "services/AnalysisService.h"
#include "services/BatchProcessor.h"
#include "services/Favorites.h"
#include "services/PresetStore.h"
#include "services/Session.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>

#include <algorithm>

namespace cv::headless {

namespace {

// "files" of `tool`: one path or a list of paths, each an existing file, made absolute
// against the current folder; false with the message of the first that is none. A value
// that is no path is said as such, never looked for as an empty name.
bool readSourceFiles(const QJsonObject &args, const QString &tool, QStringList *files, QString *error)
{
    const QJsonValue given = args.value(QLatin1String("files"));
    const QJsonArray entries = asArray(given);
    if ((!given.isArray() && !given.isString())
        || std::any_of(entries.begin(), entries.end(), [](const QJsonValue &entry) { return !entry.isString(); })) {
        *error = QStringLiteral("\"files\" of %1 must be a path or a list of paths.").arg(tool);
        return false;
    }
    for (const QJsonValue &entry : entries) {
        const QString text = entry.toString();
        const QFileInfo file(text);
        if (text.isEmpty() || !file.isFile()) {
            *error = QStringLiteral("\"files\": there is no file at %1").arg(QDir::toNativeSeparators(text));
            return false;
        }
        files->append(QDir::cleanPath(file.absoluteFilePath()));
    }
    if (files->isEmpty()) {
        *error = QStringLiteral("\"files\" must list at least one file.");
        return false;
    }
    return true;
}

// What the export options of a run over files lay themselves over: neither a format nor a
// sample type, so that each file gets its own. A format named alone then writes each file
// in the sample type the format gives that source, as convert does: one 16-bit default
// would cut a 24-bit or float source to 16 bits without a word. "bits" or "float" alone
// keep each file's format and give it the type asked.
media::ExportSpec perSourceExportSpec()
{
    media::ExportSpec spec;
    spec.format.clear();
    spec.sampleFormat = media::SampleNone;
    return spec;
}

// "-" names standard output, as for every writer: no folder, and refused as such.
QString absoluteFolder(const QString &given)
{
    const QString folder = media::targetPath(given);
    return folder.isEmpty() ? folder : QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
}

QJsonObject matchedFileJson(const services::MatchLoudnessFile &file)
{
    QJsonObject json{{QStringLiteral("source"), QDir::toNativeSeparators(file.source)}, {QStringLiteral("ok"), file.ok}};
    if (file.ok) {
        json.insert(QStringLiteral("output"), QDir::toNativeSeparators(file.output));
        json.insert(QStringLiteral("measured_lufs"), lufsValue(file.measuredLufs));
        json.insert(QStringLiteral("gain_db"), dbValue(file.gainDb));
        json.insert(QStringLiteral("result_lufs"), lufsValue(file.resultLufs));
        json.insert(QStringLiteral("result_true_peak_db"), lufsValue(file.resultTruePeakDb));
    }
    if (!file.message.isEmpty())
        json.insert(QStringLiteral("message"), file.message);
    return json;
}

const char *stateWord(int state)
{
    static const char *const words[] = {"pending", "running", "done", "failed", "skipped", "cancelled"};
    return state >= 0 && state < 6 ? words[state] : "pending";
}

QJsonObject batchReportJson(const services::BatchReport &report)
{
    QJsonArray files;
    for (const services::BatchFileStatus &file : report.files) {
        QJsonObject json{{QStringLiteral("source"), QDir::toNativeSeparators(file.source)},
                         {QStringLiteral("state"), QLatin1String(stateWord(file.state))}};
        if (!file.output.isEmpty())
            json.insert(QStringLiteral("output"), QDir::toNativeSeparators(file.output));
        if (!file.message.isEmpty())
            json.insert(QStringLiteral("message"), file.message);
        files.append(json);
    }
    return QJsonObject{{QStringLiteral("done"), report.succeeded},
                       {QStringLiteral("failed"), report.failed},
                       {QStringLiteral("files"), files},
                       {QStringLiteral("log"), QJsonArray::fromStringList(report.log)}};
}

// A run in which no file came through wrote nothing: that is a failure, which still
// carries the report of every file.
HeadlessSession::Result everyFileFailed(int count, const QJsonObject &report)
{
    HeadlessSession::Result failure = HeadlessSession::Result::failure(
        count == 1 ? QStringLiteral("No file was written: the file failed (\"files\" says why).")
                   : QStringLiteral("No file was written: %1 files failed (\"files\" says why for each).").arg(count));
    failure.json = report;
    return failure;
}

} // namespace

HeadlessSession::Result HeadlessSession::matchLoudness(const QJsonObject &args)
{
    if (const std::optional<Result> refusal = refuseFileWrite())
        return *refusal;
    services::MatchLoudnessSpec spec;
    QString error;
    if (!readSourceFiles(args, QStringLiteral("match_loudness"), &spec.files, &error))
        return Result::failure(error);
    ArgReader reader(args, QStringLiteral("match_loudness"), ArgRows::ofTool(QStringLiteral("match_loudness")));
    reader.readNumber("target_lufs", &spec.targetLufs);
    reader.readNumber("true_peak_db", &spec.truePeakDb);
    reader.readBool("limiter", &spec.limiter);
    reader.readString("folder", &spec.folder);
    reader.readString("name_template", &spec.nameTemplate);
    reader.readBool("overwrite", &spec.overwrite);
    if (!reader.ok())
        return Result::failure(reader.error());
    spec.folder = absoluteFolder(spec.folder);
    if (const QString stream = media::streamFolderText(spec.folder); !stream.isEmpty())
        return Result::failure(stream);
    Result failure;
    if (!readExportSpec(args, QString(), perSourceExportSpec(), &spec.format, &failure))
        return failure;

    services::AnalysisService *analysis = m_session->analysisService();
    const int id = analysis->matchLoudness(spec);
    if (!awaitJob(id, &failure))
        return failure;
    QJsonArray files;
    int done = 0;
    const QList<services::MatchLoudnessFile> outcomes = analysis->takeMatchResults(id);
    for (const services::MatchLoudnessFile &file : outcomes) {
        done += file.ok ? 1 : 0;
        files.append(matchedFileJson(file));
    }
    const QJsonObject report{{QStringLiteral("target_lufs"), spec.targetLufs},
                             {QStringLiteral("done"), done},
                             {QStringLiteral("failed"), int(outcomes.size()) - done},
                             {QStringLiteral("files"), files}};
    if (done == 0 && !outcomes.isEmpty())
        return everyFileFailed(int(outcomes.size()), report);
    return Result::success(report);
}

bool HeadlessSession::readBatchTreatment(const QJsonObject &args, services::BatchSpec *spec, QString *error) const
{
    const bool hasFavorite = args.contains(QLatin1String("favorite"));
    const bool hasPreset = args.contains(QLatin1String("rack_preset"));
    const bool hasEffects = args.contains(QLatin1String("effects"));
    if (int(hasFavorite) + int(hasPreset) + int(hasEffects) >= 2) {
        *error = QStringLiteral("batch_process takes one of \"favorite\", \"rack_preset\", \"effects\" (or none: only "
                                "the export options apply).");
        return false;
    }
    if (hasFavorite) {
        const QString name = args.value(QLatin1String("favorite")).toString();
        services::Favorite found;
        if (!m_session->favorites()->find(name, &found)) {
            QStringList names;
            for (const services::Favorite &favorite : m_session->favorites()->favorites())
                names.append(QStringLiteral("\"%1\"").arg(favorite.name));
            *error = QStringLiteral("There is no favorite \"%1\". Favorites: %2.")
                         .arg(name, names.isEmpty() ? QStringLiteral("none") : joinList(names));
            return false;
        }
        spec->kind = services::BatchSpec::RunFavorite;
        spec->favorite = found.id;
    } else if (hasPreset) {
        const QString name = args.value(QLatin1String("rack_preset")).toString();
        if (!m_session->presetStore()->findRackPreset(name, nullptr)) {
            *error = QStringLiteral("There is no rack preset \"%1\" (presets lists them).").arg(name);
            return false;
        }
        spec->kind = services::BatchSpec::RackPreset;
        spec->rackPreset = name;
    } else if (hasEffects) {
        spec->rack = model::EffectRack();
        spec->rack.preFader = true;
        if (!readRackEffects(*this, args.value(QLatin1String("effects")), QStringLiteral("\"effects\""),
                             &spec->rack.effects, error))
            return false;
        spec->kind = services::BatchSpec::Effects;
    }
    return true;
}

HeadlessSession::Result HeadlessSession::batchProcess(const QJsonObject &args)
{
    if (const std::optional<Result> refusal = refuseFileWrite())
        return *refusal;
    services::BatchSpec spec;
    QString error;
    if (!readSourceFiles(args, QStringLiteral("batch_process"), &spec.files, &error) || !readBatchTreatment(args, &spec, &error))
        return Result::failure(error);
    ArgReader reader(args, QStringLiteral("batch_process"));
    reader.readString("folder", &spec.folder);
    reader.readString("name_template", &spec.nameTemplate);
    reader.readBool("overwrite", &spec.overwrite);
    reader.readBool("stop_on_error", &spec.stopOnError);
    if (!reader.ok())
        return Result::failure(reader.error());
    spec.folder = absoluteFolder(spec.folder);
    if (const QString stream = media::streamFolderText(spec.folder); !stream.isEmpty())
        return Result::failure(stream);
    // Sources are never written over from here, whatever the names come to.
    spec.replaceSources = false;
    Result failure;
    if (!readExportSpec(args, QString(), perSourceExportSpec(), &spec.exportSpec, &failure))
        return failure;

    services::BatchProcessor *batch = m_session->batchProcessor();
    const int id = batch->start(spec);
    if (awaitJob(id, &failure)) {
        const services::BatchReport report = batch->report(id);
        if (report.succeeded == 0 && report.failed > 0)
            return everyFileFailed(report.failed, batchReportJson(report));
        return Result::success(batchReportJson(report));
    }
    // A batch that was refused, failed as a whole, was cancelled or ran out of time is
    // no success, but what it did is still told: the failure carries the report.
    if (id != 0)
        failure.json = batchReportJson(batch->report(id));
    return failure;
}

} // namespace cv::headless

