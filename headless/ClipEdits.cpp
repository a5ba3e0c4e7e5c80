/*
 * Carries out one named edit on the clips of a multitrack session and reports which clips it
 * touched. editClips fills a ClipAction with the session, a snapshot of its data and the
 * arguments, then hands it by reference to the function for that action. Positions are worked out
 * from the snapshot, while changes go through the session, whose data has to be fetched again to
 * see their result. An empty string means success and other text is the message for the caller.
 * The affected list starts as the selected clips, and the actions that create or remove clips
 * replace it.
 */
#include "headless/ClipEdits.h"
#include "headless/InputPaths.h"

#include "headless/ArgReader.h"
#include "headless/ClipSettings.h"
#include "headless/SessionLookup.h"
#include "headless/SessionRecords.h"
#include "model/Session.h"
#include "services/MultitrackService.h"
#include "services/SessionItem.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>

#include <algorithm>

namespace cv::headless {

namespace {

// Everything an action reads: the session, the snapshot and time context at the start of
// the call, the clips it names and what it leaves for the answer.
struct ClipAction {
    model::Session *session = nullptr;
    // Taken before any edit. moveClips compares the new positions with it, so it must not be
    // refreshed halfway through an action.
    std::shared_ptr<const model::SessionData> data;
    TimeContext context;
    const QJsonObject *args = nullptr;
    // Stays empty for add and ripple_delete, which run before the clip list is read. Functions
    // that call front() on it need at least one clip.
    QList<core::Id> selected;
    // Owned by the caller of editClips, and must outlive the action.
    ClipEditOutcome *outcome = nullptr;

    bool has(const char *key) const { return args->contains(QLatin1String(key)); }
    QJsonValue value(const char *key) const { return args->value(QLatin1String(key)); }
    // A time of the call under its key in double quotes.
    bool readTime(const char *key, core::Frames *frame, QString *error, bool allowNegative = false) const
    {
        // The key goes into the message in its quotes, so an error names the argument as the
        // caller wrote it. Negative times have to be asked for, as the delta readers do.
        return parseTime(value(key), context, frame, QStringLiteral("\"%1\"").arg(QLatin1String(key)), error,
                         allowNegative);
    }
    QString lastError() const { return session->lastError(); }
};

QJsonArray idArray(const QList<core::Id> &ids)
{
    QJsonArray array;
    for (core::Id id : ids)
        array.append(qint64(id));
    return array;
}

// "start", "source_offset" and "length" cut the new clip from its file.
QString cutInsertedClip(ClipAction &a, core::Id clipId, core::Frames offset, core::Frames length)
{
    // The clip was inserted after the snapshot in the action was taken, so it can only be looked
    // up in the session's current data.
    const std::shared_ptr<const model::SessionData> data = a.session->data();
    const model::Clip *clip = data->clip(clipId);
    const core::Frames total = data->mediaLength(clip->media);
    if (offset >= total)
        return QStringLiteral("\"source_offset\" is past the end of the file (%1 frames at the session rate).").arg(total);
    // A negative length means none was given and passes this test; an explicit 0 is refused. With
    // 1000 frames in total and an offset of 200, the largest length accepted is 800.
    if (length == 0 || (length > 0 && offset + length > total))
        return QStringLiteral("\"length\" must fit the file: at most %1 frames from that offset.").arg(total - offset);
    // Without a length the clip keeps the rest of the file: 1000 frames from offset 200 leave 800.
    const core::Frames kept = length > 0 ? length : total - offset;
    return a.session->replaceClipSource(clipId, clip->media, offset, kept) ? QString() : a.lastError();
}

QString addClip(ClipAction &a, services::MultitrackService *multitrack, services::SessionItem *item)
{
    ArgReader reader(*a.args, QStringLiteral("clips add"));
    // Both keys are required before either is used, so a call lacking one is refused before the
    // track lookup and the file check.
    if (!reader.require("track") || !reader.require("path"))
        return reader.error();
    QString error;
    const model::Track *track = findTrack(*a.data, a.value("track"), &error);
    if (!track)
        return error;
    if (track->kind != model::TrackKind::Audio)
        return QStringLiteral("Clips go on audio tracks; \"%1\" is a %2 track.").arg(track->name, trackKindWord(track->kind));
    QString given;
    if (!reader.readString("path", &given))
        return reader.error();
    // A relative path is resolved against the process's current directory, and the check and the
    // insertion then use the same absolute path.
    const QString path = QFileInfo(given).absoluteFilePath();
    if (const QString problem = inputFileProblem(path); !problem.isEmpty())
        return problem;
    core::Frames at = 0;
    core::Frames offset = 0;
    // -1 marks "not given", which keeps it apart from a length of 0 written by the caller.
    core::Frames length = -1;
    // The times are parsed before the file is inserted, so a malformed one is refused while the
    // session is still unchanged.
    if ((a.has("at") && !a.readTime("at", &at, &error)) || (a.has("source_offset") && !a.readTime("source_offset", &offset, &error))
        || (a.has("length") && !a.readTime("length", &length, &error)))
        return error;
    core::Id clipId = 0;
    const services::OpResult inserted = multitrack->insertFile(item, track->id, path, at, &clipId);
    // Success needs a clip id as well as the ok flag. A result without a message is reported as a
    // cancellation.
    if (!inserted.ok || clipId == 0)
        return inserted.message.isEmpty() ? QStringLiteral("The operation was cancelled.") : inserted.message;
    // The test is length >= 0 and not > 0, so that an explicit 0 reaches the refusal in
    // cutInsertedClip.
    if (offset > 0 || length >= 0) {
        if (QString failed = cutInsertedClip(a, clipId, offset, length); !failed.isEmpty())
            return failed;
    }
    a.outcome->affected = {clipId};
    // The whole argument object is passed on with the new clip as the only target, so settings
    // given with add are applied in the same call.
    return modifyClips(a.session, *a.args, a.outcome->affected);
}

QString moveClips(ClipAction &a)
{
    core::Frames shift = 0;
    QString error;
    // "to" wins when "delta" is given as well; the delta is then not read.
    if (a.has("to")) {
        core::Frames to = 0;
        if (!a.readTime("to", &to, &error))
            return error;
        core::Frames earliest = a.data->clip(a.selected.front())->start;
        for (core::Id id : std::as_const(a.selected))
            earliest = std::min(earliest, a.data->clip(id)->start);
        // The selection moves as a block, led by its earliest clip. For clips at 100 and 300 with
        // "to" 500 the shift is 400, and they land at 500 and 700.
        shift = to - earliest;
    } else if (a.has("delta")) {
        if (!a.readTime("delta", &shift, &error, true))
            return error;
    } else if (!a.has("track")) {
        return QStringLiteral("move needs \"to\", \"delta\" or \"track\".");
    }
    // A track change can be combined with a shift in time. It is done first, and the time shift
    // below then acts on the same clip ids.
    if (a.has("track")) {
        const model::Track *track = findTrack(*a.data, a.value("track"), &error);
        if (!track)
            return error;
        if (!a.session->moveClipsToTrack(a.selected, track->id))
            return a.lastError();
    }
    // Ends a move that only changes the track, and one whose clips already start at the requested
    // time.
    if (shift == 0)
        return QString();
    if (!a.session->moveClips(a.selected, shift, 0))
        return a.lastError();
    const std::shared_ptr<const model::SessionData> after = a.session->data();
    // A true result from the session is not taken as proof that the clips landed where asked. Each
    // start must equal its snapshot value plus the shift: a clip at 100 shifted by -150 would have
    // to be at -50.
    for (core::Id id : std::as_const(a.selected)) {
        if (after->clip(id)->start != a.data->clip(id)->start + shift)
            return QStringLiteral("The clips cannot move there (a clip would start before 0, or is locked).");
    }
    return QString();
}

QString trimClip(ClipAction &a)
{
    if (a.selected.size() != 1)
        return QStringLiteral("trim takes one clip.");
    if (!a.has("start") && !a.has("end"))
        return QStringLiteral("trim needs \"start\" and / or \"end\" (timeline times).");
    const core::Id clip = a.selected.front();
    QString error;
    core::Frames frame = 0;
    // The start is applied before "end" is read. The two edges are separate session calls, each
    // with its own failure.
    if (a.has("start")) {
        if (!a.readTime("start", &frame, &error))
            return error;
        if (!a.session->trimClipStart(clip, frame))
            return a.lastError();
    }
    if (a.has("end")) {
        if (!a.readTime("end", &frame, &error))
            return error;
        if (!a.session->trimClipEnd(clip, frame))
            return a.lastError();
    }
    return QString();
}

QString splitClips(ClipAction &a)
{
    core::Frames at = 0;
    QString error;
    // parseTime is reached only when the key is present, so an empty error here stands for a
    // missing "at".
    if (!a.has("at") || !a.readTime("at", &at, &error))
        return error.isEmpty() ? QStringLiteral("split needs \"at\".") : error;
    QList<core::Id> candidates = a.selected;
    // Without a selection the split is tried on every clip of the snapshot, which cuts through the
    // whole session at that time.
    if (candidates.isEmpty()) {
        for (const std::shared_ptr<model::Clip> &clip : a.data->clips)
            candidates.append(clip->id);
    }
    const QList<core::Id> created = a.session->splitClips(candidates, at);
    // An empty result may be a failure or simply no clip at that time; the session's error text
    // decides which message is returned.
    if (created.isEmpty())
        return a.lastError().isEmpty() ? QStringLiteral("No clip lies across that time.") : a.lastError();
    a.outcome->affected = created;
    a.outcome->extra.insert(QStringLiteral("created"), idArray(created));
    return QString();
}

QString slipClip(ClipAction &a)
{
    if (a.selected.size() != 1)
        return QStringLiteral("slip takes one clip.");
    core::Frames delta = 0;
    QString error;
    // A slip can go either way, so negative values are allowed.
    if (!a.has("delta") || !a.readTime("delta", &delta, &error, true))
        return error.isEmpty() ? QStringLiteral("slip needs \"delta\".") : error;
    return a.session->slipClip(a.selected.front(), delta) ? QString() : a.lastError();
}

QString deleteClips(ClipAction &a)
{
    ArgReader reader(*a.args, QStringLiteral("clips delete"));
    bool ripple = false;
    if (!reader.readBool("ripple", &ripple))
        return reader.error();
    // editClips has already listed the selected clips as affected. They are about to be removed,
    // so the answer must not refer to them.
    a.outcome->affected.clear();
    a.outcome->extra.insert(QStringLiteral("deleted"), int(a.selected.size()));
    // With ripple the session's rippleDelete is used in place of the plain deletion.
    const bool done = ripple ? a.session->rippleDelete(a.selected) : a.session->deleteClips(a.selected);
    return done ? QString() : a.lastError();
}

QString duplicateClips(ClipAction &a)
{
    core::Frames earliest = a.data->clip(a.selected.front())->start;
    core::Frames latest = a.data->clip(a.selected.front())->end();
    for (core::Id id : std::as_const(a.selected)) {
        earliest = std::min(earliest, a.data->clip(id)->start);
        latest = std::max(latest, a.data->clip(id)->end());
    }
    // By default the copies follow directly after the block. If it spans 100 to 500, the shift is
    // 400 and the first copy starts at 500, with the spacing between clips kept.
    core::Frames shift = latest - earliest;
    QString error;
    // A given "delta" replaces the default distance and may be negative.
    if (a.has("delta") && !a.readTime("delta", &shift, &error, true))
        return error;
    const QList<core::Id> created = a.session->duplicateClips(a.selected, shift);
    if (created.isEmpty())
        return a.lastError();
    a.outcome->affected = created;
    a.outcome->extra.insert(QStringLiteral("created"), idArray(created));
    return QString();
}

QString groupClips(ClipAction &a)
{
    const core::Id group = a.session->groupClips(a.selected);
    // The id 0 marks failure here, as it does for an inserted clip in addClip.
    if (group == 0)
        return a.lastError();
    a.outcome->extra.insert(QStringLiteral("group"), qint64(group));
    return QString();
}

QString rippleDeleteTime(ClipAction &a)
{
    model::FrameRange range;
    QString error;
    if (!a.has("range") || !parseRange(a.value("range"), a.context, {}, &range, QStringLiteral("\"range\""), &error))
        return error.isEmpty() ? QStringLiteral("ripple_delete needs \"range\": the time to remove.") : error;
    if (range.length <= 0)
        return QStringLiteral("\"range\" is empty.");
    // Clip keys are refused instead of ignored, so a caller who meant to delete clips does not
    // lose a stretch of time.
    if (a.has("clip") || a.has("clips"))
        return QStringLiteral("ripple_delete removes a time range; to remove clips and close the gap use delete with "
                              "\"ripple\": true.");
    QList<core::Id> tracks;
    if (!readTrackList(*a.data, a.value("tracks"), &tracks, &error))
        return error;
    // An empty list stands for all tracks, and a separate session call handles that case.
    const bool done = tracks.isEmpty() ? a.session->rippleDeleteTimeAllTracks(range)
                                       : a.session->rippleDeleteTime(range, tracks);
    if (!done)
        return a.lastError();
    // The pair is start and end, not start and length: a start of 1000 with a length of 500 is
    // reported as 1000 and 1500.
    a.outcome->extra.insert(QStringLiteral("removed"),
                            QJsonArray{qint64(range.start), qint64(range.start + range.length)});
    a.outcome->affected.clear();
    // Reads the session again instead of the snapshot, so the list holds the clips as they are
    // after the removal. It covers the whole session, even when only some tracks were named.
    for (const std::shared_ptr<model::Clip> &clip : a.session->data()->clips)
        a.outcome->affected.append(clip->id);
    return QString();
}

// The actions on the named clips, with the selection read.
QString editSelectedClips(ClipAction &a, const QString &action)
{
    if (action == QLatin1String("modify"))
        return modifyClips(a.session, *a.args, a.selected);
    if (action == QLatin1String("move"))
        return moveClips(a);
    if (action == QLatin1String("trim"))
        return trimClip(a);
    if (action == QLatin1String("split"))
        return splitClips(a);
    if (action == QLatin1String("slip"))
        return slipClip(a);
    if (action == QLatin1String("delete"))
        return deleteClips(a);
    if (action == QLatin1String("duplicate"))
        return duplicateClips(a);
    if (action == QLatin1String("group"))
        return groupClips(a);
    // Ungrouping is the fallback for any action not matched above, so the caller must pass only
    // known names and a new action needs its own test before this line.
    return a.session->ungroupClips(a.selected) ? QString() : a.lastError();
}

} // namespace

QString editClips(services::MultitrackService *multitrack, services::SessionItem *item, const QString &action,
                  const QJsonObject &args, ClipEditOutcome *outcome)
{
    ClipAction a;
    a.session = item->session();
    a.data = a.session->data();
    a.context = sessionTimeContext(*a.data);
    a.args = &args;
    a.outcome = outcome;
    // add and ripple_delete are handled before the clip list is read, because neither works on a
    // selection of existing clips.
    if (action == QLatin1String("add"))
        return addClip(a, multitrack, item);
    if (action == QLatin1String("ripple_delete"))
        return rippleDeleteTime(a);
    QString error;
    // The flag is false only for split, the one action here that has a use for an empty selection.
    if (!readClipList(*a.data, args, action != QLatin1String("split"), &a.selected, &error))
        return error;
    // This default suits modify, move, trim, slip, group and ungroup, which keep their clips. It
    // has to be set before the action runs, since split, delete and duplicate overwrite it.
    outcome->affected = a.selected;
    return editSelectedClips(a, action);
}

} // namespace cv::headless
