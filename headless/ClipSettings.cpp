/*
 * Turns the JSON settings of a clip call into commands on the model session. modifyClips first
 * applies the settings that take the whole list, then goes through the clips for those set one at
 * a time, and sets the lock last. A value is sent to its command as soon as it is read, so a
 * failure returns with the earlier commands still in force and the caller has to take them back. A
 * message comes from the argument reader, the fade checks or the session's lastError, and an empty
 * string means success.
 */
#include "headless/ClipSettings.h"

#include "headless/ArgReader.h"
#include "headless/SessionLookup.h"
#include "headless/ToolSchema.h"
#include "model/Session.h"

namespace cv::headless {

namespace {

// Settings that take the whole list at once.
QString applyListSettings(model::Session *session, ArgReader &reader, const QJsonObject &args,
                          const QList<core::Id> &ids)
{
    // Tells a key that was given from one left out; a setting whose key is absent is not touched.
    const auto present = [&](const char *key) { return args.contains(QLatin1String(key)); };
    // lastError is asked only after a command has returned false, so an older message is not taken
    // for a new failure.
    const auto applied = [&](bool done) { return done ? QString() : session->lastError(); };
    if (present("name")) {
        QString name;
        if (!reader.readString("name", &name))
            return reader.error();
        // Counts ids, so an empty list is refused here as well as two clips. It comes before the
        // other settings, so nothing has been applied yet.
        if (ids.size() != 1)
            return QStringLiteral("\"name\" names one clip.");
        if (QString failed = applied(session->setClipName(ids.front(), name)); !failed.isEmpty())
            return failed;
    }
    if (present("gain_db")) {
        double gain = 0.0;
        if (!reader.readNumber("gain_db", &gain))
            return reader.error();
        if (QString failed = applied(session->setClipGain(ids, gain)); !failed.isEmpty())
            return failed;
    }
    if (present("mute")) {
        bool mute = false;
        if (!reader.readBool("mute", &mute))
            return reader.error();
        if (QString failed = applied(session->setClipMute(ids, mute)); !failed.isEmpty())
            return failed;
    }
    if (present("color")) {
        QString color;
        if (!reader.readColor("color", &color))
            return reader.error();
        if (QString failed = applied(session->setClipColor(ids, color)); !failed.isEmpty())
            return failed;
    }
    // The last of the list settings, so its result is returned as the result of the whole
    // function.
    if (present("auto_crossfade")) {
        bool on = false;
        if (!reader.readBool("auto_crossfade", &on))
            return reader.error();
        return applied(session->setClipAutoCrossfade(ids, on));
    }
    return QString();
}

// Semitones and cents go to the model in one command, so the one not given must be filled in from
// the clip. On a clip at 3 semitones and 10 cents, a call with only "pitch_cents": 25 sends 3 and
// 25.
QString applyPitch(model::Session *session, ArgReader &reader, const model::Clip &clip)
{
    double semitones = clip.pitchSemitones;
    double cents = clip.pitchCents;
    if (!reader.readNumber("pitch_semitones", &semitones) || !reader.readNumber("pitch_cents", &cents))
        return reader.error();
    return session->setClipPitch(clip.id, semitones, cents) ? QString() : session->lastError();
}

// Reads the argument over a copy of the clip's current fade and sends the copy back whole. A
// message on the way therefore leaves the clip's fade as it was.
QString applyFade(model::Session *session, const QJsonObject &args, core::Id clipId, bool fadeIn)
{
    const char *key = fadeIn ? "fade_in" : "fade_out";
    // Used without a null test: modifyClips passes over ids that have no clip before it gets here.
    const model::Clip *clip = session->data()->clip(clipId);
    const TimeContext context = sessionTimeContext(*session->data());
    model::Fade fade = fadeIn ? clip->fadeIn : clip->fadeOut;
    QString error;
    if (!readFade(args.value(QLatin1String(key)), context, &fade, QStringLiteral("\"%1\"").arg(QLatin1String(key)),
                  &error))
        return error;
    // A fade may be exactly as long as the clip: at 48000 frames, 48000 passes and 48001 is
    // refused. The length is the one the clip has now, after the loop, stretch and pitch commands
    // of the same call.
    if (fade.length > clip->length)
        return QStringLiteral("\"%1\" is longer than the clip (%2 frames).").arg(QLatin1String(key), QString::number(clip->length));
    const bool done = fadeIn ? session->setClipFadeIn(clipId, fade) : session->setClipFadeOut(clipId, fade);
    return done ? QString() : session->lastError();
}

// Settings of one clip, in their order.
QString applyClipSettings(model::Session *session, ArgReader &reader, const QJsonObject &args, core::Id clipId)
{
    const auto present = [&](const char *key) { return args.contains(QLatin1String(key)); };
    // Looks the clip up again at each use instead of keeping a pointer, so the starting values are
    // those left by the commands before.
    const auto clip = [&] { return session->data()->clip(clipId); };
    if (present("loop")) {
        bool loop = clip()->loop;
        if (!reader.readBool("loop", &loop))
            return reader.error();
        if (!session->setClipLoop(clipId, loop))
            return session->lastError();
    }
    if (present("stretch")) {
        double ratio = clip()->stretch;
        if (!reader.readNumber("stretch", &ratio))
            return reader.error();
        if (!session->setClipStretch(clipId, ratio, true))
            return session->lastError();
    }
    if (present("pitch_semitones") || present("pitch_cents")) {
        if (QString failed = applyPitch(session, reader, *clip()); !failed.isEmpty())
            return failed;
    }
    if (present("stretch_quality")) {
        // The position of the word in the list is cast straight to model::StretchQuality, so the
        // words must stay in the order of that enum.
        int quality = 0;
        if (!reader.readChoice("stretch_quality", &quality, {QStringLiteral("realtime"), QStringLiteral("high")}))
            return reader.error();
        if (!session->setClipStretchQuality(clipId, model::StretchQuality(quality)))
            return session->lastError();
    }
    // Fade-in goes first, so when both fades are wrong the message is about "fade_in".
    for (const bool fadeIn : {true, false}) {
        if (!present(fadeIn ? "fade_in" : "fade_out"))
            continue;
        if (QString failed = applyFade(session, args, clipId, fadeIn); !failed.isEmpty())
            return failed;
    }
    return QString();
}

} // namespace

QString modifyClips(model::Session *session, const QJsonObject &args, const QList<core::Id> &clipIds)
{
    ArgReader reader(args, QStringLiteral("the clip"), ArgRows::ofTool(QStringLiteral("clips")));
    if (QString failed = applyListSettings(session, reader, args, clipIds); !failed.isEmpty())
        return failed;
    // The arguments are read again for each clip because the values to fall back on differ from
    // clip to clip. One clip gets all its settings before the next one starts.
    for (core::Id id : clipIds) {
        // An id without a clip is passed over here without a message, while the list commands
        // before and after the loop still get the full list.
        if (!session->data()->clip(id))
            continue;
        if (QString failed = applyClipSettings(session, reader, args, id); !failed.isEmpty())
            return failed;
    }
    if (args.contains(QLatin1String("locked"))) {
        bool locked = false;
        if (!reader.readBool("locked", &locked))
            return reader.error();
        if (!session->setClipLocked(clipIds, locked))
            return session->lastError();
    }
    return QString();
}

// Writes into *fade while reading, so after a false return it may be partly changed, for example
// with a new amount but the old length. Pass a copy, as applyFade does.
bool readFade(const QJsonValue &value, const TimeContext &context, model::Fade *fade, const QString &place,
              QString *error)
{
    // Whatever is not an object, null included, is read as the length alone; curve, amount and
    // equal power stay as they are.
    if (!value.isObject())
        return parseTime(value, context, &fade->length, place, error);
    const QJsonObject object = value.toObject();
    if (QString unknown = checkToolKeys(object, QStringLiteral("fade"), place); !unknown.isEmpty()) {
        *error = unknown;
        return false;
    }
    ArgReader reader(object, place, ArgRows::ofGroup(QStringLiteral("fade")));
    // These results need no test of their own: the reader keeps the failure and ok() below asks
    // for it once.
    reader.readNumber("amount", &fade->amount);
    reader.readBool("equal_power", &fade->equalPower);
    if (object.contains(QLatin1String("curve"))) {
        const QString word = object.value(QLatin1String("curve")).toString();
        // The index of the word becomes the model::FadeCurve value, so "cosine" gives 2 and the
        // order must match the enum. The match is exact: "Linear" is refused.
        const QStringList words{QStringLiteral("linear"), QStringLiteral("logarithmic"), QStringLiteral("cosine")};
        if (object.value(QLatin1String("curve")).isString() && words.contains(word))
            fade->curve = model::FadeCurve(words.indexOf(word));
        else
            reader.fail(QStringLiteral("\"curve\" of %1 must be \"linear\", \"logarithmic\" or \"cosine\".").arg(place));
    }
    if (!reader.ok()) {
        *error = reader.error();
        return false;
    }
    // Read last, so that its success or failure can be returned directly.
    if (object.contains(QLatin1String("length")))
        return parseTime(object.value(QLatin1String("length")), context, &fade->length,
                         QStringLiteral("\"length\" of %1").arg(place), error);
    return true;
}

} // namespace cv::headless
