// The services Session: range markers written out as audio files of their own.

#include "services/SessionPrivate.h"

#include "media/ExportWriter.h"
#include "model/DocumentSource.h"
#include "services/FileDocument.h"
#include "services/ImportedAudio.h"
#include "services/AtomicFile.h"
#include "services/NameTemplate.h"
#include "services/PathKey.h"

#include <QDir>
#include <QFileInfo>

namespace cv::services {

namespace {

// One file of a marker export: the marker's range, its cues and where it goes.
struct MarkerFile {
    model::Marker marker;
    QString path;
};

// Point markers (length 0) never qualify, even when their id is asked for. The result keeps the
// document's order, not that of the ids, and an id that matches nothing is passed over.
QList<model::Marker> chosenMarkers(const model::MarkerList &markers, const QList<core::Id> &ids)
{
    QList<model::Marker> chosen;
    for (const model::Marker &marker : markers) {
        if (marker.length >= 1 && (ids.isEmpty() || ids.contains(marker.id)))
            chosen.append(marker);
    }
    return chosen;
}

// The cues of the markers inside one exported marker: relative to its start, cut at its
// end, without the marker itself.
media::FileMarkers cuesInside(const model::MarkerList &markers, const model::Marker &outer)
{
    media::FileMarkers cues = markersToCues(markers, {outer.start, outer.length});
    // Cues count from the start of the range, so the outer marker itself comes back as start 0
    // with its full length: one at 48000 of 24000 frames is the cue 0, 24000. It is recognised by
    // range, not by id.
    cues.removeIf([&outer](const media::FileMarker &cue) { return cue.start == 0 && cue.length == outer.length; });
    return cues;
}

// Needs at least one file, which exportMarkers ensures by refusing an empty choice. The first
// failure or cancel ends the run, and files finished by then are not removed here.
JobResult writeMarkerFiles(JobContext &context, BlockStoreImpl *store, model::DocumentSource &source,
                           const model::WaveData &snapshot, const QList<MarkerFile> &files,
                           const media::ExportSpec &format)
{
    // Refused here or not, each write gives the message of a refused way.
    makeFoldersOnTheWay(files.front().path);
    QStringList written;
    const double count = double(files.size());
    for (qsizetype n = 0; n < files.size(); ++n) {
        if (context.cancelled.load())
            return JobResult::cancelledResult();
        const MarkerFile &file = files[n];
        media::ExportSpec spec = format;
        spec.markers = cuesInside(snapshot.markers, file.marker);
        // Text tags given with the format go into every file alike; without them each file takes
        // the document's metadata, titled with its own marker's name.
        if (!hasTextTags(spec.metadata)) {
            spec.metadata = snapshot.metadata;
            spec.metadata.title = file.marker.name;
        }
        const QString name = QFileInfo(file.path).fileName();
        // Progress runs over the whole batch: halfway through the third of four files it is (2 +
        // 0.5) / 4 = 0.625.
        const media::WriteResult result = media::writeAudioFile(
            source, file.marker.start, file.marker.length, spec, file.path,
            [&context, n, count, name](double fraction) { context.progress((double(n) + fraction) / count, name); },
            &context.cancelled, store->laterRelease(), [&context] { return context.mayCommit(); });
        if (!result.ok)
            return result.cancelled ? JobResult::cancelledResult() : JobResult{false, false, result.message, {}};
        written.append(file.path);
    }
    return JobResult::success(written);
}

} // namespace

int Session::exportMarkers(WaveItem *item, const MarkerExportSpec &spec)
{
    if (!d->isOpenWave(item))
        return setLastResult(OpResult::failure(sessionText("No audio file is open.")));
    if (spec.format.format.isEmpty() || spec.folder.isEmpty())
        return setLastResult(OpResult::failure(sessionText("Choose a folder and a format.")));
    // Names, ranges and audio all come from this one snapshot, so the job works on the state at
    // the call.
    const std::shared_ptr<const model::WaveData> snapshot = item->document()->data();
    const QList<model::Marker> markers = chosenMarkers(snapshot->markers, spec.markerIds);
    if (markers.isEmpty())
        return setLastResult(OpResult::failure(sessionText("There are no range markers to export.")));

    const QString extension = formatExtension(spec.format.format);
    const QString base = QFileInfo(item->displayName()).completeBaseName();
    const QDir folder(pathKey(spec.folder));
    // Nothing is written while names are chosen, so a look at the disk cannot show that two
    // markers want the same file; this set does, also when overwriting is allowed.
    QSet<QString> taken;
    QList<MarkerFile> files;
    for (qsizetype i = 0; i < markers.size(); ++i) {
        const int n = int(i) + 1;
        // An unnamed marker is numbered by its place among the chosen ones, not among all markers
        // of the document.
        const QHash<QString, QString> values{
            {QStringLiteral("name"), base},
            {QStringLiteral("marker"),
             markers[i].name.isEmpty() ? sessionText("Marker %1").arg(n) : markers[i].name}};
        const QString candidate =
            pathKey(folder.filePath(expandNameTemplate(spec.nameTemplate, &values, n) + QLatin1Char('.') + extension));
        const QFileInfo info(candidate);
        // A file open in a tab is avoided even when overwriting is allowed. The link test is
        // separate because exists() follows links and is false for a dangling one.
        const auto usable = [&](const QString &path) {
            return !itemForPath(path) && !taken.contains(path)
                   && (spec.overwrite || (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink()));
        };
        QString path = candidate;
        // Each try starts from the first candidate, so numbers do not pile up: "a.wav" is followed
        // by "a (2).wav", then "a (3).wav".
        for (int k = 2; !usable(path); ++k) {
            const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
            path = pathKey(info.absoluteDir().filePath(
                QStringLiteral("%1 (%2)%3").arg(info.completeBaseName(), QString::number(k), suffix)));
        }
        taken.insert(path);
        files.append({markers[i], path});
    }

    BlockStoreImpl *store = d->blockStore.get();
    // Widened before multiplying: 4096 MB is 4294967296 bytes, more than a 32-bit int holds.
    const qint64 preserveLimit = qint64(d->preferences->undoPreserveLimitMb()) * 1048576;
    auto source = std::make_shared<model::DocumentSource>(snapshot, store);
    auto job = [store, source, snapshot, files, format = spec.format, preserveLimit](JobContext &context) {
        // A file written over must first let go of the blocks that still read it.
        for (const MarkerFile &file : files) {
            // Every target is dealt with before the first write, so a refusal here leaves no part
            // of the batch written.
            if (!store->preserveReaders(file.path, preserveLimit)) {
                return JobResult{false, false, stillInUseText(file.path), QVariant()};
            }
        }
        JobResult result = writeMarkerFiles(context, store, *source, *snapshot, files, format);
        // Done after a failure or cancel too, since some of the files may already have been
        // replaced by then.
        for (const MarkerFile &file : files)
            store->forgetFile(file.path);
        return result;
    };
    auto done = [this](const JobResult &result) {
        if (!result.ok)
            return result.cancelled ? OpResult() : OpResult::failure(result.message);
        // The value is the list of paths that writeMarkerFiles returns on success.
        for (const QString &path : result.value.toStringList())
            d->mediaFileChanged(path);
        return OpResult::success();
    };
    return startJob(sessionText("Export Markers"), std::move(job), std::move(done), JobMode::Serial, item);
}

} // namespace cv::services
