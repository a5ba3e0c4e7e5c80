// The headless session: the tracks tool (list, add, modify, delete, duplicate, move).

#include "headless/HeadlessSession.h"

#include "headless/ArgReader.h"
#include "headless/ResultJson.h"
#include "headless/SessionLookup.h"
#include "headless/SessionRecords.h"
#include "headless/ToolSchema.h"
#include "model/Session.h"
#include "services/SessionItem.h"

#include <QJsonArray>

namespace cv::headless {

namespace {

// The position of each word is its meaning to layoutOfWord: 0 is mono, 1 is stereo, 2 is 5.1. A
// change to the order or a new word has to be made in both functions.
const QStringList &layoutWords()
{
    static const QStringList words{QStringLiteral("mono"), QStringLiteral("stereo"), QStringLiteral("5.1")};
    return words;
}

core::ChannelLayout layoutOfWord(int index)
{
    // Index 2 gives 6 channels, the five main ones and the LFE of 5.1. Any index other than 0 or 1
    // ends there too, so the index must come from layoutWords().
    return core::fromChannelCount(index == 0 ? 1 : index == 1 ? 2 : 6);
}

// One send object of "sends", read over the defaults of a new send.
bool readSend(const model::SessionData &data, const QJsonValue &value, int number, model::Send *send, QString *error)
{
    // The number counts from 1, as passed by applySends, so the first send of the list is "send 1"
    // in messages.
    const QString place = QStringLiteral("send %1").arg(number);
    if (!value.isObject()) {
        *error = QStringLiteral("%1 must be an object.").arg(place);
        return false;
    }
    const QJsonObject object = value.toObject();
    // Unknown keys are refused before any value is read, so a misspelt key is reported instead of
    // leaving its setting silently at the default.
    if (QString unknown = checkToolKeys(object, QStringLiteral("send"), place); !unknown.isEmpty()) {
        *error = unknown;
        return false;
    }
    ArgReader reader(object, place, ArgRows::ofGroup(QStringLiteral("send")));
    if (!reader.require("target")) {
        *error = reader.error();
        return false;
    }
    const model::Track *target = findTrack(data, object.value(QLatin1String("target")), error);
    if (!target)
        return false;
    // Audio tracks and the master are both refused here, since neither is of the bus kind.
    if (target->kind != model::TrackKind::Bus) {
        *error = QStringLiteral("%1: \"target\" must be a bus track.").arg(place);
        return false;
    }
    send->target = target->id;
    // The four reads are not checked one by one. The reader remembers a failure, and the return
    // below reports it. On failure the send may be partly filled, and the caller drops it.
    reader.readNumber("level_db", &send->levelDb);
    reader.readNumber("pan", &send->pan);
    reader.readBool("pre_fader", &send->preFader);
    reader.readBool("enabled", &send->enabled);
    *error = reader.error();
    return reader.ok();
}

// Replaces the track's sends; a send keeps its id where its target stays.
QString applySends(model::Session *session, const model::Track &track, const QJsonValue &value)
{
    // The list replaces all sends of the track, so an empty list is valid and removes them all.
    if (!value.isArray())
        return QStringLiteral("\"sends\" must be a list of send objects.");
    const std::shared_ptr<const model::SessionData> data = session->data();
    const QJsonArray list = value.toArray();
    QList<model::Send> sends;
    for (int i = 0; i < list.size(); ++i) {
        model::Send send;
        QString error;
        if (!readSend(*data, list.at(i), i + 1, &send, &error))
            return error;
        sends.append(send);
    }
    if (sends.size() > model::Track::kMaxSends)
        return QStringLiteral("A track has at most %1 sends.").arg(model::Track::kMaxSends);
    // The pool holds the old sends whose ids are still to be given out. Taking a match out of it
    // keeps two new sends from getting the same id. With old sends 7 and 8 both going to bus A,
    // two new sends to A become 7 and 8 in that order, and a third finds no match and keeps the id
    // it was built with.
    QList<model::Send> pool = track.sends;
    for (model::Send &send : sends) {
        for (qsizetype i = 0; i < pool.size(); ++i) {
            if (pool.at(i).target == send.target) {
                send.id = pool.takeAt(i).id;
                // The loop must end here: takeAt has shifted the indices of the pool, and each new
                // send takes one id only.
                break;
            }
        }
    }
    // All sends are set in one edit, after the whole list has been read and counted, so a bad
    // entry leaves the track's sends as they were.
    const bool done = session->editTrack(track.id, QStringLiteral("Edit Sends"), [&](model::Track &edited) {
        edited.sends = sends;
        return true;
    });
    return done ? QString() : session->lastError();
}

// The settings of one track, each applied as soon as it is read; the first failure wins.
QString applyTrackSettings(model::Session *session, core::Id trackId, const QJsonObject &args, bool withLayout)
{
    // The settings are applied in the order of this method, not in that of the JSON keys. With
    // "mute" and a bad "pan", the pan fails first and mute is not reached, while a "name" or
    // "volume_db" in the same call has already been set. Nothing is taken back here; the failure
    // text goes up to the callback given to editSession.
    ArgReader reader(args, QStringLiteral("the track"), ArgRows::ofTool(QStringLiteral("tracks")));
    const auto applied = [&](bool done) { return done ? QString() : session->lastError(); };
    const auto present = [&](const char *key) { return args.contains(QLatin1String(key)); };
    QString text;
    double number = 0.0;
    bool flag = false;
    int index = 0;
    // The setter runs only if the value could be read. The state of the reader then tells which
    // side failed: a bad value gives the reader's error, a refused name the session's.
    if (present("name") && (!reader.readString("name", &text) || !session->setTrackName(trackId, text)))
        return reader.ok() ? session->lastError() : reader.error();
    // Pairs each key with the session setter that takes it, so that one loop serves all settings
    // of the same type. Another numeric setting needs just another row.
    const std::pair<const char *, bool (model::Session::*)(core::Id, double)> numbers[] = {
        {"volume_db", &model::Session::setTrackVolume}, {"pan", &model::Session::setTrackPan}};
    for (const auto &[key, setter] : numbers) {
        if (present(key) && !reader.readNumber(key, &number))
            return reader.error();
        if (present(key) && !(session->*setter)(trackId, number))
            return session->lastError();
    }
    // The same scheme for the settings that take true or false.
    const std::pair<const char *, bool (model::Session::*)(core::Id, bool)> flags[] = {
        {"mute", &model::Session::setTrackMute},
        {"solo", &model::Session::setTrackSolo},
        {"solo_safe", &model::Session::setTrackSoloSafe},
        {"phase_invert", &model::Session::setTrackPhaseInvert}};
    for (const auto &[key, setter] : flags) {
        if (present(key) && !reader.readBool(key, &flag))
            return reader.error();
        if (present(key) && !(session->*setter)(trackId, flag))
            return session->lastError();
    }
    if (present("color") && (!reader.readColor("color", &text) || !session->setTrackColor(trackId, text)))
        return reader.ok() ? session->lastError() : reader.error();
    // addTrack passes false because it has already created the track with its layout; only modify
    // changes the layout of an existing track.
    if (withLayout && present("layout")) {
        if (!reader.readChoice("layout", &index, layoutWords()))
            return reader.error();
        if (QString failed = applied(session->setTrackLayout(trackId, layoutOfWord(index))); !failed.isEmpty())
            return failed;
    }
    if (present("automation_mode")) {
        // The index is cast straight to model::AutomationMode, so these words must stand in the
        // order of that enum: "latch" becomes the value 3.
        const QStringList modes{"off", "read", "write", "latch", "touch"};
        if (!reader.readChoice("automation_mode", &index, modes))
            return reader.error();
        if (!session->setTrackAutomationMode(trackId, model::AutomationMode(index)))
            return session->lastError();
    }
    if (present("output")) {
        QString error;
        const model::Track *output = findTrack(*session->data(), args.value(QLatin1String("output")), &error);
        if (!output)
            return error;
        if (output->kind == model::TrackKind::Audio)
            return QStringLiteral("\"output\" must be a bus track or \"master\".");
        // Output 0 stands for the master, so the master's own id is not passed on. A bus is passed
        // by its id.
        const core::Id target = output->kind == model::TrackKind::Master ? 0 : output->id;
        if (!session->setTrackOutput(trackId, target))
            return session->lastError();
    }
    if (present("sends")) {
        const model::Track *track = session->data()->track(trackId);
        return track ? applySends(session, *track, args.value(QLatin1String("sends"))) : QString();
    }
    return QString();
}

QString addTrack(model::Session *session, const QJsonObject &args, QJsonObject *extra)
{
    ArgReader reader(args, QStringLiteral("tracks add"), ArgRows::ofTool(QStringLiteral("tracks")));
    // The starting values are the defaults for absent keys: an audio track, stereo (index 1 of
    // layoutWords), and index -1 when no position is given.
    int kind = 0;
    int layout = 1;
    int index = -1;
    QString name;
    reader.readChoice("kind", &kind, {QStringLiteral("audio"), QStringLiteral("bus")});
    reader.readChoice("layout", &layout, layoutWords());
    reader.readInt("index", &index);
    reader.readString("name", &name);
    // One check covers the four reads above, so no track is created when any of them failed.
    if (!reader.ok())
        return reader.error();
    const core::Id id = session->addTrack(kind == 0 ? model::TrackKind::Audio : model::TrackKind::Bus,
                                          layoutOfWord(layout), name, index);
    if (id == 0)
        return session->lastError();
    // The name was given to addTrack already, so it is taken out of the copy to keep it from being
    // set a second time. The other keys, such as "volume_db" or "sends", are applied to the new
    // track.
    QJsonObject settings = args;
    settings.remove(QStringLiteral("name"));
    if (QString failed = applyTrackSettings(session, id, settings, false); !failed.isEmpty())
        return failed;
    // This snapshot is taken after the settings were applied, so the JSON shows the finished
    // track.
    const std::shared_ptr<const model::SessionData> data = session->data();
    extra->insert(QStringLiteral("track"), trackJson(*data, *data->track(id)));
    return QString();
}

// The actions on named tracks: modify, delete, duplicate, move.
QString editNamedTracks(model::Session *session, const QString &action, const QJsonObject &args, QJsonObject *extra)
{
    // This snapshot serves only to find the tracks. Their ids are kept, as ids stay usable after
    // the edit has changed the session.
    const std::shared_ptr<const model::SessionData> data = session->data();
    QList<core::Id> named;
    QString error;
    if (args.contains(QLatin1String("track"))) {
        const model::Track *track = findTrack(*data, args.value(QLatin1String("track")), &error);
        if (!track)
            return error;
        named.append(track->id);
    }
    // Only delete reads "tracks", and adds them to a "track" given beside it. The other actions
    // work on the single track from "track".
    if (action == QLatin1String("delete") && !readTrackList(*data, args.value(QLatin1String("tracks")), &named, &error))
        return error;
    // Past this check the list has at least one id, which front() below relies on.
    if (named.isEmpty())
        return QStringLiteral("%1 needs \"track\".").arg(action);
    const core::Id first = named.front();
    if (action == QLatin1String("delete")) {
        if (!session->deleteTracks(named))
            return session->lastError();
        extra->insert(QStringLiteral("deleted"), int(named.size()));
        return QString();
    }
    if (action == QLatin1String("move")) {
        ArgReader reader(args, QStringLiteral("tracks move"), ArgRows::ofTool(QStringLiteral("tracks")));
        int index = 0;
        // An index is demanded first, because without it the move would silently go to the
        // starting value 0.
        if (!reader.require("index") || !reader.readInt("index", &index))
            return reader.error();
        return session->moveTrack(first, index) ? QString() : session->lastError();
    }
    // The track to report at the end: the named one after modify, the new copy after duplicate.
    // move and delete have returned by then and report no "track".
    core::Id changed = first;
    if (action == QLatin1String("duplicate")) {
        changed = session->duplicateTrack(first);
        if (changed == 0)
            return session->lastError();
    } else if (QString failed = applyTrackSettings(session, first, args, true); !failed.isEmpty()) {
        return failed;
    }
    const std::shared_ptr<const model::SessionData> after = session->data();
    if (const model::Track *track = after->track(changed))
        extra->insert(QStringLiteral("track"), trackJson(*after, *track));
    return QString();
}

// The title under which editSession runs the action. "list" does not get here, and "modify" takes
// the last line.
QString trackUndoTitle(const QString &action)
{
    if (action == QLatin1String("add"))
        return QStringLiteral("Add Track");
    if (action == QLatin1String("delete"))
        return QStringLiteral("Delete Tracks");
    if (action == QLatin1String("duplicate"))
        return QStringLiteral("Duplicate Track");
    if (action == QLatin1String("move"))
        return QStringLiteral("Reorder Tracks");
    return QStringLiteral("Edit Track");
}

} // namespace

HeadlessSession::Result HeadlessSession::tracks(const QJsonObject &args)
{
    QString error;
    services::SessionItem *item = resolveSession(args, &error);
    QString action;
    // If the session lookup failed, the action is not read, so the lookup's error is kept.
    if (!item || !readToolAction(QStringLiteral("tracks"), args, &action, &error))
        return Result::failure(error);
    model::Session *session = item->session();
    QJsonObject extra;
    if (action != QLatin1String("list")) {
        const Result edit = editSession(item, trackUndoTitle(action), [&] {
            // add goes its own way because it has no existing track to look up. Both helpers leave
            // their additions to the answer in extra.
            const QString failed = action == QLatin1String("add") ? addTrack(session, args, &extra)
                                                                  : editNamedTracks(session, action, args, &extra);
            return failed.isEmpty() ? Result::success({}) : Result::failure(failed);
        });
        if (!edit.ok())
            return edit;
    }
    // Built after the edit from a fresh snapshot, so the track list already shows the change. Then
    // extra adds "track" or "deleted" where an action supplied one.
    QJsonObject json{{QStringLiteral("session"), handleOf(item)}, {QStringLiteral("tracks"), tracksJson(*session->data())}};
    insertAll(json, extra);
    return Result::success(json);
}

} // namespace cv::headless
