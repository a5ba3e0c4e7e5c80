/*
 * Reads a folder's listing at once, lets a probe fill in the audio details later, and plays
 * decoded file starts through the session's engine. setFolder rebuilds the entries and starts the
 * probe, whose queued signals end in fileProbed and probeDone. A preview first stops the previous
 * one, then decodes in a job whose completion callback hands the buffer to the engine. Path, job
 * id and generation counter together describe the preview: a path with a job id means decoding, a
 * path with job 0 means handed to the engine. The callback acts only if the generation is still
 * its own.
 */
#include "services/MediaBrowserService.h"

#include "media/FolderProbe.h"
#include "services/JobQueue.h"
#include "services/OpResult.h"
#include "services/Preferences.h"
#include "services/PreviewEngine.h"
#include "services/Session.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace cv::services {

namespace {

const QString kVolumeKey = QStringLiteral("mediaBrowser/volume");
constexpr double kPreviewSeconds = 30.0;
constexpr double kMaxVolume = 2.0;
constexpr double kSilentDb = -144.0;
// The linear gain of -144 dB: at and below it a preview is silent.
constexpr double kSilentGain = 6.3095734448e-8;

double gainToDb(double gain)
{
    return gain <= kSilentGain ? kSilentDb : 20.0 * std::log10(gain);
}

double clampVolume(double volume)
{
    // NaN needs its own test because std::clamp would pass it through. So NaN gives 1.0, 3.5 gives
    // 2.0 and -1.0 gives 0.0.
    return std::isnan(volume) ? 1.0 : std::clamp(volume, 0.0, kMaxVolume);
}

// Whether two paths name one file: through links and differently spelt paths alike.
bool sameFile(const QString &a, const QString &b)
{
    const QString ca = QFileInfo(a).canonicalFilePath();
    const QString cb = QFileInfo(b).canonicalFilePath();
    // A canonical path is empty for a file that does not exist, so it decides only when both paths
    // resolve; otherwise the absolute spellings are compared, without following links.
    if (!ca.isEmpty() && !cb.isEmpty())
        return ca == cb;
    return QDir::cleanPath(QFileInfo(a).absoluteFilePath()) == QDir::cleanPath(QFileInfo(b).absoluteFilePath());
}

} // namespace

struct MediaBrowserService::Private {
    // Not owned, and used without a null check.
    Session *session = nullptr;
    QString folder;
    QList<Entry> entries;
    std::unique_ptr<media::FolderProbe> probe;
    // Receives the probe's notifications alone, so that those of an old folder can be
    // dropped from the event queue without touching anything else.
    QObject probeReceiver;
    // True from the start of a probe with at least one file until probeDone runs.
    bool probing = false;
    QString previewPath;
    // 0 when no decode is under way.
    int previewJob = 0;
    // Stepped by each preview and each stop; a decode keeps the value it started with and compares
    // it at its end.
    qint64 previewGeneration = 0;
    double volume = 1.0;

    // Looked up at each use and possibly null, so callers test it.
    PreviewEngine *engine() const { return session->engineLinks().preview; }
};

MediaBrowserService::MediaBrowserService(Session *session, QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    d->session = session;
    d->probe = std::make_unique<media::FolderProbe>();
    const QVariant stored = session->preferences()->value(kVolumeKey, 1.0);
    bool numeric = false;
    const double volume = stored.toDouble(&numeric);
    // A stored value that is not a number falls back to unity gain, and one out of range is
    // clamped.
    d->volume = numeric ? clampVolume(volume) : 1.0;
    // Queued, so the slots run in the event loop of the receiver's thread and the entries are not
    // touched from the probe's thread.
    connect(d->probe.get(), &media::FolderProbe::fileProbed, &d->probeReceiver,
            [this](const media::AudioFileInfo &info) { fileProbed(info); }, Qt::QueuedConnection);
    connect(d->probe.get(), &media::FolderProbe::finished, &d->probeReceiver, [this] { probeDone(); },
            Qt::QueuedConnection);
}

MediaBrowserService::~MediaBrowserService()
{
    d->previewGeneration++;
    // Members are destroyed in reverse order, so without this reset the receiver would go before
    // the probe connected to it.
    d->probe.reset();
}

QString MediaBrowserService::folder() const
{
    return d->folder;
}

const QList<MediaBrowserService::Entry> &MediaBrowserService::entries() const
{
    return d->entries;
}

bool MediaBrowserService::isProbing() const
{
    return d->probing;
}

void MediaBrowserService::setFolder(const QString &path)
{
    d->folder = QDir::cleanPath(path);
    // Stopped before the purge below; the other way round, a result could still be posted after
    // the queue was emptied. Queued signals travel as MetaCall events.
    d->probe->stop();
    QCoreApplication::removePostedEvents(&d->probeReceiver, QEvent::MetaCall);
    d->entries.clear();

    const QDir dir(d->folder);
    const QFileInfoList folders =
        dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo &info : folders)
        d->entries.append(Entry{QDir::cleanPath(info.absoluteFilePath()), info.fileName(), true, false, {}});
    const QStringList files = media::listAudioFiles(d->folder, false);
    for (const QString &file : files) {
        // The same cleaned absolute form that sameFile falls back to.
        const QString cleaned = QDir::cleanPath(QFileInfo(file).absoluteFilePath());
        d->entries.append(Entry{cleaned, QFileInfo(file).fileName(), false, false, {}});
    }

    emit folderChanged(d->folder);
    // A folder without audio files has nothing to wait for, so the finish is signalled from within
    // this call.
    d->probing = !files.isEmpty();
    if (d->probing)
        d->probe->start(files);
    else
        emit probeFinished();
}

void MediaBrowserService::fileProbed(const media::AudioFileInfo &info)
{
    for (int i = 0; i < d->entries.size(); ++i) {
        Entry &entry = d->entries[i];
        // Skipping probed entries lets two links to one file each take one result: the first
        // result fills the first entry, the second the next. It also saves the file system lookups
        // of sameFile. A result that matches no entry is dropped.
        if (entry.isFolder || entry.probed || !sameFile(entry.path, info.path))
            continue;
        entry.info = info;
        entry.probed = true;
        emit entryProbed(i);
        return;
    }
}

void MediaBrowserService::probeDone()
{
    // Cleared before the signal, so a listener that asks isProbing gets false.
    d->probing = false;
    emit probeFinished();
}

void MediaBrowserService::preview(const QString &path, bool loop)
{
    stopPreview();
    if (!d->engine()) {
        emit previewFailed(path, tr("Audio playback is not available."));
        return;
    }
    d->previewPath = path;
    const qint64 generation = ++d->previewGeneration;
    // Shared by both lambdas: the job fills it and the completion callback takes the audio out.
    auto decoded = std::make_shared<media::PreviewAudio>();
    auto job = [path, decoded](JobContext &context) {
        *decoded = media::readPreviewAudio(path, 0.0, kPreviewSeconds);
        // Tested only after the decode, because the reader is not given the cancel flag.
        if (context.cancelled.load())
            return JobResult::cancelledResult();
        if (!decoded->ok)
            return JobResult{false, false, decoded->error, {}};
        return JobResult::success();
    };
    const QPointer<MediaBrowserService> self(this);
    auto done = [self, path, loop, generation, decoded](const JobResult &result) -> OpResult {
        // A newer request, a stop or the service's end came in between: this decode is stale.
        if (!self || self->d->previewGeneration != generation)
            return OpResult{result.ok, result.message};
        Private &p = *self->d;
        // From here on stopPreview has no job to cancel and volume changes go straight to the
        // engine.
        p.previewJob = 0;
        QString message = result.message;
        PreviewEngine *engine = p.engine();
        if (result.ok && engine) {
            BufferPreview request;
            request.audio = std::make_shared<const core::AudioBuffer>(std::move(decoded->audio));
            request.sampleRate = decoded->sampleRate;
            request.loop = loop;
            // Read now and not when the preview was requested, so a volume set during the decode
            // counts.
            request.gainDb = gainToDb(p.volume);
            if (engine->playBuffer(request, &message)) {
                emit self->previewStarted(path);
                return OpResult::success();
            }
        } else if (result.ok) {
            message = tr("Audio playback is not available.");
        }
        p.previewPath.clear();
        emit self->previewFailed(path, message);
        return OpResult{false, message};
    };
    d->previewJob = d->session->startJob(tr("Preview"), job, done, JobMode::Parallel, nullptr);
}

void MediaBrowserService::stopPreview()
{
    // Stepped before the cancel, so the callback of the cancelled job finds itself stale and emits
    // no failure.
    ++d->previewGeneration;
    if (d->previewJob != 0)
        d->session->cancelOperation(std::exchange(d->previewJob, 0));
    // Without a preview of its own the service leaves the engine alone.
    if (!d->previewPath.isEmpty()) {
        if (PreviewEngine *engine = d->engine())
            engine->stop();
    }
    d->previewPath.clear();
}

QString MediaBrowserService::previewPath() const
{
    return d->previewPath;
}

double MediaBrowserService::previewVolume() const
{
    return d->volume;
}

void MediaBrowserService::setPreviewVolume(double volume)
{
    const double clamped = clampVolume(volume);
    // A relative comparison, shifted by 1 so that it also works around zero. From 0.5, a change of
    // 1e-13 is ignored (limit about 1.5e-12), while one of 1e-11 is applied.
    if (std::fabs((clamped + 1.0) - (d->volume + 1.0)) <= 1e-12 * std::max(clamped + 1.0, d->volume + 1.0))
        return;
    d->volume = clamped;
    d->session->preferences()->setValue(kVolumeKey, clamped);
    // During a decode the new gain is only stored; the completion callback picks it up.
    if (!d->previewPath.isEmpty() && d->previewJob == 0) {
        if (PreviewEngine *engine = d->engine())
            engine->setGainDb(gainToDb(clamped));
    }
    emit previewVolumeChanged(clamped);
}

} // namespace cv::services
