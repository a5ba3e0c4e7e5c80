// The headless session: the tools that report a whole session and change its settings
// (session_info, session_settings, tempo).

#include "headless/HeadlessSession.h"

#include "headless/ArgReader.h"
#include "headless/ResultJson.h"
#include "headless/SessionRecords.h"
#include "headless/ToolSchema.h"
#include "model/Session.h"
#include "services/SessionItem.h"

#include <QDir>
#include <QJsonArray>

namespace cv::headless {

namespace {

// Gives one object per medium, in the order of the session data. The caller passes the ids it
// holds to be missing, so nothing here looks at the disk, and a medium counts as missing only when
// its id is in that list.
QJsonArray sessionMediaJson(const model::SessionData &data, const QList<core::Id> &missing)
{
    QJsonArray media;
    for (const model::MediaRef &medium : data.media) {
        // Paths leave in the platform's own spelling, so on Windows "C:/a/b.wav" is reported with
        // backslashes. The cast hands the frame count to JSON as a 64-bit integer, so a count
        // above 2,147,483,647 is not narrowed.
        media.append(QJsonObject{{QStringLiteral("path"), QDir::toNativeSeparators(medium.path)},
                                 {QStringLiteral("sample_rate"), medium.sampleRate},
                                 {QStringLiteral("channel_count"), medium.channels},
                                 {QStringLiteral("frames"), qint64(medium.frames)},
                                 {QStringLiteral("missing"), missing.contains(medium.id)}});
    }
    return media;
}

// Shared by two answers: session_info nests this object under "tempo", while the tempo tool takes
// it as its top level and adds its own keys. Renaming a key here changes both.
QJsonObject tempoJson(const model::TempoEvent &event)
{
    return QJsonObject{{QStringLiteral("bpm"), event.bpm},
                       {QStringLiteral("beats_per_bar"), event.beatsPerBar},
                       {QStringLiteral("beat_unit"), event.beatUnit}};
}

// Both the check and the refusal text read this list, so a word added here is accepted and named
// in the message at once.
const QStringList &metronomeSounds()
{
    static const QStringList sounds{QStringLiteral("click"), QStringLiteral("beep"), QStringLiteral("sticks")};
    return sounds;
}

// The sound word exactly as the list spells it: the model stores it as given.
void readMetronomeSound(ArgReader &reader, const QJsonObject &args, QString *sound)
{
    // Without the key the caller's value stays as it was, so the current sound is written back
    // unchanged.
    if (!args.contains(QLatin1String("metronome_sound")))
        return;
    const QString word = args.value(QLatin1String("metronome_sound")).toString();
    // The match is case-sensitive: "beep" passes, "Beep" is refused, and so is a number or null.
    // The refusal goes into the reader, where the caller's one check of ok() finds it.
    if (args.value(QLatin1String("metronome_sound")).isString() && metronomeSounds().contains(word))
        *sound = word;
    else
        reader.fail(QStringLiteral("\"metronome_sound\" of tempo must be one of: %1.").arg(joinList(metronomeSounds())));
}

} // namespace

// Changes nothing. The settings, tracks, clips, markers and media come from one snapshot and so
// agree with each other; the missing media, the undo and redo flags and the read-only flag are
// asked of the item itself.
HeadlessSession::Result HeadlessSession::sessionInfo(const QJsonObject &args)
{
    QString error;
    services::SessionItem *item = resolveSession(args, &error);
    if (!item)
        return Result::failure(error);
    const std::shared_ptr<const model::SessionData> data = item->session()->data();
    const int rate = data->settings.sampleRate;
    QJsonObject json = itemJson(item);
    json.insert(QStringLiteral("sample_rate"), rate);
    json.insert(QStringLiteral("bits"), data->settings.bitDepth);
    json.insert(QStringLiteral("master"), core::layoutName(data->settings.masterChannels));
    json.insert(QStringLiteral("duration"), qint64(data->length()));
    json.insert(QStringLiteral("duration_seconds"), secondsOf(data->length(), rate));
    // Only the tempo in force at position 0 is reported.
    json.insert(QStringLiteral("tempo"), tempoJson(model::tempoAt(data->settings.tempo, 0)));
    // Empty notes leave the key out here, whereas session_settings answers with "notes" even when
    // they are empty.
    if (!data->settings.notes.isEmpty())
        json.insert(QStringLiteral("notes"), data->settings.notes);
    json.insert(QStringLiteral("tracks"), tracksJson(*data));
    QJsonArray clips;
    for (const std::shared_ptr<model::Clip> &clip : data->clips)
        clips.append(clipJson(*data, *clip));
    json.insert(QStringLiteral("clips"), clips);
    json.insert(QStringLiteral("markers"), sessionMarkersJson(*data));
    json.insert(QStringLiteral("media"), sessionMediaJson(*data, item->missingMedia()));
    json.insert(QStringLiteral("can_undo"), item->session()->canUndo());
    json.insert(QStringLiteral("can_redo"), item->session()->canRedo());
    json.insert(QStringLiteral("read_only"), item->isReadOnly());
    return Result::success(json);
}

// With neither "name" nor "notes" this only reports; with either it first runs an edit. Sample
// rate, bits and master are reported but cannot be changed here.
HeadlessSession::Result HeadlessSession::sessionSettings(const QJsonObject &args)
{
    QString error;
    services::SessionItem *item = resolveSession(args, &error);
    if (!item)
        return Result::failure(error);
    model::Session *session = item->session();
    if (args.contains(QLatin1String("name")) || args.contains(QLatin1String("notes"))) {
        const Result edit = editSession(item, QStringLiteral("Session Settings"), [&] {
            const model::SessionSettings &current = session->data()->settings;
            // Both start from the current values because both are written below: a call with only
            // "notes" sets the existing name again.
            QString name = current.name;
            QString notes = current.notes;
            ArgReader reader(args, QStringLiteral("session_settings"));
            reader.readString("name", &name);
            reader.readString("notes", &notes);
            if (!reader.ok())
                return Result::failure(reader.error());
            // Reached only once both keys have been read, so a bad "notes" is refused before the
            // name is touched. A refused name skips setNotes, so lastError() still belongs to the
            // setter that failed.
            if (!session->setName(name) || !session->setNotes(notes))
                return Result::failure(session->lastError());
            return Result::success({});
        });
        if (!edit.ok())
            return edit;
    }
    // Taken after the edit, so the answer shows the values now in force.
    const std::shared_ptr<const model::SessionData> data = session->data();
    return Result::success(QJsonObject{{QStringLiteral("session"), handleOf(item)},
                                       {QStringLiteral("name"), data->settings.name},
                                       {QStringLiteral("notes"), data->settings.notes},
                                       {QStringLiteral("sample_rate"), data->settings.sampleRate},
                                       {QStringLiteral("bits"), data->settings.bitDepth},
                                       {QStringLiteral("master"), core::layoutName(data->settings.masterChannels)}});
}

// Reports the tempo at position 0 and the metronome, after changing them when the call brings
// values.
HeadlessSession::Result HeadlessSession::tempo(const QJsonObject &args)
{
    QString error;
    services::SessionItem *item = resolveSession(args, &error);
    if (!item)
        return Result::failure(error);
    model::Session *session = item->session();
    // Any key besides "session" makes the call an edit. {"session": "s1"} gives 1 > 1, a plain
    // query; {"session": "s1", "bpm": 90} gives 2 > 1 and {"bpm": 90} gives 1 > 0, both edits.
    const bool hasValues = args.size() > (args.contains(QLatin1String("session")) ? 1 : 0);
    if (hasValues) {
        const Result edit = editSession(item, QStringLiteral("Change Tempo"), [&] {
            // Copies of the current state, over which the reader lays the given keys. A call with
            // only "bpm" thus keeps the bar, the beat unit and every metronome setting.
            model::TempoEvent event = model::tempoAt(session->data()->settings.tempo, 0);
            model::Metronome metronome = session->data()->settings.metronome;
            ArgReader reader(args, QStringLiteral("tempo"), ArgRows::ofTool(QStringLiteral("tempo")));
            reader.readNumber("bpm", &event.bpm);
            reader.readInt("beats_per_bar", &event.beatsPerBar);
            reader.readInt("beat_unit", &event.beatUnit);
            reader.readBool("metronome", &metronome.enabled);
            reader.readNumber("metronome_level_db", &metronome.levelDb);
            reader.readInt("count_in_bars", &metronome.countInBars);
            readMetronomeSound(reader, args, &metronome.sound);
            if (!reader.ok())
                return Result::failure(reader.error());
            // Tempo and metronome are both written, whichever the call named, inside one edit with
            // one undo title. A refused tempo leaves the metronome unset.
            if (!session->setTempo(event.bpm, event.beatsPerBar, event.beatUnit) || !session->setMetronome(metronome))
                return Result::failure(session->lastError());
            return Result::success({});
        });
        if (!edit.ok())
            return edit;
    }
    const std::shared_ptr<const model::SessionData> data = session->data();
    const model::TempoEvent event = model::tempoAt(data->settings.tempo, 0);
    const model::Metronome &metronome = data->settings.metronome;
    QJsonObject json = tempoJson(event);
    json.insert(QStringLiteral("session"), handleOf(item));
    // Derived from the tempo event and the session's sample rate, so it follows a change of tempo
    // made by this same call.
    json.insert(QStringLiteral("frames_per_beat"), model::framesPerBeat(event, data->settings.sampleRate));
    json.insert(QStringLiteral("metronome"), metronome.enabled);
    json.insert(QStringLiteral("metronome_level_db"), metronome.levelDb);
    json.insert(QStringLiteral("metronome_sound"), metronome.sound);
    json.insert(QStringLiteral("count_in_bars"), metronome.countInBars);
    return Result::success(json);
}

} // namespace cv::headless
