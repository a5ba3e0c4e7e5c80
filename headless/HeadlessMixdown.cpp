// The headless session: rendering a session into a file or into itself (mixdown, bounce).

#include "headless/HeadlessSession.h"

#include "headless/ArgReader.h"
#include "headless/ResultJson.h"
#include "headless/SessionLookup.h"
#include "headless/SessionRecords.h"
#include "media/AtomicWrite.h"
#include "media/ExportSpec.h"
#include "model/Session.h"
#include "services/ExportSettings.h"
#include "services/FileStamp.h"
#include "services/MultitrackService.h"
#include "services/Session.h"
#include "services/SessionItem.h"
#include "services/WaveItem.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>

namespace cv::headless {

namespace {

// A range named by a marker ends at the session's end at the latest: a marker may lie far
// past the last clip, and nothing there is worth hours of silence (tails ring out after it).
void clipMarkerRange(const QJsonValue &value, const model::SessionData &data, model::FrameRange *range)
{
    const QString word = value.toString().trimmed();
    if (!value.isString() || word == QLatin1String("all") || word == QLatin1String("selection"))
        return;
    const core::Frames end = std::min(range->start + range->length, data.length());
    range->length = std::max<core::Frames>(end - range->start, 0);
}

// "range", "tracks", "clips", "tail" and "quality" of a mixdown or bounce.
bool readMixdownScope(const model::SessionData &data, const QJsonObject &args, services::MixdownScope *scope,
                      QString *error)
{
    if (args.contains(QLatin1String("range"))) {
        const QJsonValue value = args.value(QLatin1String("range"));
        if (!parseRange(value, sessionTimeContext(data), {}, &scope->range, QStringLiteral("\"range\""), error))
            return false;
        clipMarkerRange(value, data, &scope->range);
        if (scope->range.length <= 0) {
            *error = QStringLiteral("\"range\" is empty.");
            return false;
        }
    }
    if (!readTrackList(data, args.value(QLatin1String("tracks")), &scope->trackIds, error))
        return false;
    if (args.contains(QLatin1String("clips")) && !readClipList(data, QJsonObject{{QStringLiteral("clips"), args.value(QLatin1String("clips"))}}, false, &scope->clipIds, error))
        return false;
    ArgReader reader(args, QStringLiteral("the scope"));
    reader.readBool("tail", &scope->tail);
    if (reader.ok() && args.contains(QLatin1String("quality"))
        && !services::parseRenderQuality(args.value(QLatin1String("quality")).toString(), &scope->quality)) {
        reader.fail(QStringLiteral("\"quality\" must be one of: %1, %2.").arg(QStringLiteral("asPlayed"), QStringLiteral("best")));
    }
    *error = reader.error();
    return reader.ok();
}

// The "path" of the call made absolute ("-": standard output); empty stays empty, for the
// service to refuse.
bool readTargetPath(ArgReader &reader, QString *target)
{
    QString path;
    if (!reader.readString("path", &path))
        return false;
    path = media::targetPath(path);
    *target = path.isEmpty() ? path : QFileInfo(path).absoluteFilePath();
    return true;
}

bool sameFile(const QString &a, const QString &b)
{
    const services::FileStamp first = services::fileStampOf(a);
    const services::FileStamp second = services::fileStampOf(b);
    return first.exists && second.exists && first.device == second.device && first.node == second.node;
}

bool isSessionMedium(const model::SessionData &data, const QString &path)
{
    for (const model::MediaRef &medium : data.media) {
        if (medium.kind == model::MediaKind::File && sameFile(medium.path, path))
            return true;
    }
    return false;
}

// What a render writes in `format` (the one named, else the target's suffix's) unless told
// otherwise: the sample type of `bitDepth` (16, 24, else 32-bit float) where that format
// holds it, else the nearest it holds (24 bits for FLAC from float), for the codec named or
// else the format's first. No format for an id this computer cannot write.
media::ExportSpec renderDefaults(int bitDepth, const QString &format, const QString &codec)
{
    model::WaveData state;
    state.floatSamples = bitDepth != 16 && bitDepth != 24;
    state.bitDepth = state.floatSamples ? 32 : bitDepth;
    return services::specForCodec(state, media::AudioFileInfo(), format, codec, 0);
}

QJsonArray createdClipsJson(const model::SessionData &before, const model::SessionData &after)
{
    QJsonArray created;
    for (const std::shared_ptr<model::Clip> &clip : after.clips) {
        if (!before.clip(clip->id))
            created.append(clipJson(after, *clip));
    }
    return created;
}

// The job's notice, followed by a word on a tail asked for that a bounce into the session
// does not render: its new clip keeps to what it replaces or to the range.
QString bounceNotice(const QString &jobNotice, bool tailAsked, bool inPlace)
{
    if (!tailAsked)
        return jobNotice;
    const QString tail = inPlace
        ? QStringLiteral("The tail is not used for a bounce in place: the new clip spans the bounced clips only.")
        : QStringLiteral("The tail is not used for a bounce to a new track: the new clip holds the range only.");
    return jobNotice.isEmpty() ? tail : jobNotice + QLatin1Char('\n') + tail;
}

} // namespace

HeadlessSession::Result HeadlessSession::mixdown(const QJsonObject &args)
{
    if (std::optional<Result> refused = refuseFileWrite())
        return *refused;
    QString error;
    services::SessionItem *item = resolveSession(args, &error);
    if (!item)
        return Result::failure(error);
    const std::shared_ptr<const model::SessionData> data = item->session()->data();
    services::MixdownScope scope;
    if (!readMixdownScope(*data, args, &scope, &error))
        return Result::failure(error);
    ArgReader reader(args, QStringLiteral("mixdown"));
    QString target;
    bool overwrite = false;
    if (!readTargetPath(reader, &target) || !reader.readBool("overwrite", &overwrite))
        return Result::failure(reader.error());
    const QString shown = QDir::toNativeSeparators(target);
    if (!target.isEmpty() && QFileInfo(target).isDir())
        return Result::failure(QStringLiteral("%1 is a folder: give the path of a file to write.").arg(shown));
    if (const QString descriptor = media::refusedDescriptorText(target); !descriptor.isEmpty())
        return Result::failure(descriptor);
    // A stream has nothing to replace: the mix goes into it.
    if (QFileInfo::exists(target) && !overwrite && !media::writePlaces(target).stream)
        return Result::failure(QStringLiteral("%1 exists already: pass \"overwrite\": true to replace it.").arg(shown));
    if (QFileInfo::exists(target) && isSessionMedium(*data, target))
        return Result::failure(QStringLiteral("%1 is a media file of the session and cannot be the mixdown's target.").arg(shown));
    if (services::renderRange(*data, scope).length <= 0)
        return Result::failure(QStringLiteral("There is nothing to mix down: the session (or that scope) has no clips."));
    media::ExportSpec spec;
    Result failure;
    const media::ExportSpec defaults = renderDefaults(data->settings.bitDepth, exportFormatNamed(args, target),
                                                      exportCodecNamed(args));
    if (!readExportSpec(args, target, defaults, &spec, &failure))
        return failure;
    // A mix with silent or wrong parts is not the session's: it fails before the target is
    // touched, so an earlier good mixdown there stays, whoever asks for it. Media that are
    // missing but not heard in the scope do not count.
    scope.completeMediaOnly = true;
    auto notes = std::make_shared<services::RenderNotes>();
    const int job = m_session->multitrackService()->mixdown(item, scope, target, spec, notes);
    if (!awaitJob(job, &failure))
        return failure;
    QJsonObject json = writtenFileJson(target, spec.format, m_session->writtenBy(job));
    json.insert(QStringLiteral("quality"), services::renderQualityName(scope.quality));
    if (const QString notice = m_session->resultOf(job).message; !notice.isEmpty())
        json.insert(QStringLiteral("notice"), notice);
    return Result::success(json);
}

HeadlessSession::Result HeadlessSession::bounce(const QJsonObject &args)
{
    if (std::optional<Result> refused = refuseFileWrite())
        return *refused;
    QString error;
    services::SessionItem *item = resolveSession(args, &error);
    if (!item)
        return Result::failure(error);
    if (item->session()->isReadOnly())
        return Result::failure(QStringLiteral("%1 is read-only.").arg(item->displayName()));
    const std::shared_ptr<const model::SessionData> before = item->session()->data();
    ArgReader reader(args, QStringLiteral("bounce"));
    int kind = 0;
    if (!reader.readChoice("to", &kind, {QStringLiteral("new_track"), QStringLiteral("in_place"), QStringLiteral("file")}))
        return Result::failure(reader.error());
    services::MixdownScope scope;
    if (!readMixdownScope(*before, args, &scope, &error))
        return Result::failure(error);
    // As a mixdown: a medium that would be heard and cannot be read fails the bounce, one
    // that is not heard leaves it alone.
    scope.completeMediaOnly = true;
    services::MultitrackService *multitrack = m_session->multitrackService();
    const QString quality = services::renderQualityName(scope.quality);
    Result failure;
    int job = 0;
    if (kind == 2) {
        if (!args.contains(QLatin1String("path")))
            return Result::failure(QStringLiteral("bounce to \"file\" needs \"path\"."));
        QString target;
        if (!readTargetPath(reader, &target))
            return Result::failure(reader.error());
        if (const QString descriptor = media::refusedDescriptorText(target); !descriptor.isEmpty())
            return Result::failure(descriptor);
        // The bounced file is opened as a document, read back from where it was written.
        if (media::writePlaces(target).stream)
            return Result::failure(QStringLiteral("%1 is a stream: a bounced file is opened as a document, which needs "
                                                  "a file it can be read back from. Use mixdown to write into a stream.")
                                       .arg(QDir::toNativeSeparators(target)));
        if (QFileInfo::exists(target))
            return Result::failure(QStringLiteral("%1 exists already.").arg(QDir::toNativeSeparators(target)));
        media::ExportSpec spec;
        const media::ExportSpec defaults = renderDefaults(32, exportFormatNamed(args, target), exportCodecNamed(args));
        if (!readExportSpec(args, target, defaults, &spec, &failure))
            return failure;
        scope.bounceToFile = true;
        job = multitrack->mixdownToNewFile(item, scope, target, spec);
        if (!awaitJob(job, &failure))
            return failure;
        QJsonObject json{{QStringLiteral("session"), handleOf(item)},
                         {QStringLiteral("path"), QDir::toNativeSeparators(target)},
                         {QStringLiteral("quality"), quality}};
        if (auto *file = qobject_cast<services::WaveItem *>(m_session->itemForPath(target))) {
            ensureHandle(file);
            json.insert(QStringLiteral("file"), fileInfoJson(file, true));
        }
        if (const QString notice = m_session->resultOf(job).message; !notice.isEmpty())
            json.insert(QStringLiteral("notice"), notice);
        m_session->setActiveItem(item);
        return Result::success(json);
    }
    if (kind == 1) {
        if (scope.clipIds.isEmpty())
            return Result::failure(QStringLiteral("bounce in_place needs \"clips\" (clips of one track)."));
        job = multitrack->bounceInPlace(item, scope.clipIds, scope.quality, scope.completeMediaOnly);
    } else {
        if (args.contains(QLatin1String("path")))
            return Result::failure(QStringLiteral("\"path\" belongs to bounce to \"file\"."));
        if (services::renderRange(*before, scope).length <= 0)
            return Result::failure(QStringLiteral("There is nothing to bounce."));
        job = multitrack->bounceToNewTrack(item, scope);
    }
    if (!awaitJob(job, &failure))
        return failure;
    const std::shared_ptr<const model::SessionData> after = item->session()->data();
    QJsonObject json{{QStringLiteral("session"), handleOf(item)},
                     {QStringLiteral("tracks"), tracksJson(*after)},
                     {QStringLiteral("created_clips"), createdClipsJson(*before, *after)},
                     {QStringLiteral("quality"), quality}};
    if (const QString notice = bounceNotice(m_session->resultOf(job).message, scope.tail, kind == 1); !notice.isEmpty())
        json.insert(QStringLiteral("notice"), notice);
    return Result::success(json);
}

} // namespace cv::headless
