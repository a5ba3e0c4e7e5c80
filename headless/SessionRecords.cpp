/*
 * Turns a session's tracks, clips, racks, automation and markers into the JSON records that tools
 * answer with. trackJson and clipJson are the two large records; they nest the smaller ones for
 * racks, fades, lanes and keyframes, and pass the session's rate down so that seconds agree
 * throughout. Relations stored as ids are looked up in the session data, and a failed lookup
 * leaves a neutral value, not an error. Many optional facts appear only when they differ from
 * their neutral value, so a reader has to take a missing key as that value. Nothing here changes
 * the session.
 */
#include "headless/SessionRecords.h"

#include "core/EffectCatalog.h"
#include "headless/EffectArguments.h"
#include "headless/ResultJson.h"
#include "model/ModelFile.h"

#include <QDir>
#include <QPointF>

namespace cv::headless {

namespace {

// The word of a stored enumeration value; the first word for a value outside the list.
template <typename Enum, size_t N>
QString wordOf(Enum value, const char *const (&words)[N])
{
    // The enumeration's number is the index, so each word list must keep the order of its
    // enumeration: inserting an enumerator in the middle without its word would shift the later
    // names. N is deduced from the array, so the bound follows the list. With three words, a
    // stored 7 falls back to index 0.
    const int index = int(value);
    return QLatin1String(words[index >= 0 && size_t(index) < N ? size_t(index) : 0]);
}

QJsonObject sendJson(const model::SessionData &data, const model::Send &send)
{
    // The target may be missing from the session. The name is then empty, while "target_id" still
    // shows the id that is stored.
    const model::Track *target = data.track(send.target);
    return QJsonObject{{QStringLiteral("send"), qint64(send.id)},
                       {QStringLiteral("target"), target ? target->name : QString()},
                       {QStringLiteral("target_id"), qint64(send.target)},
                       {QStringLiteral("level_db"), send.levelDb},
                       {QStringLiteral("pan"), send.pan},
                       {QStringLiteral("pre_fader"), send.preFader},
                       {QStringLiteral("enabled"), send.enabled}};
}

QString outputName(const model::SessionData &data, const model::Track &track)
{
    // An output of 0 means the master and skips the lookup. An id that is not found, or that
    // belongs to something other than a bus, is reported as "master" too.
    const model::Track *output = track.output == 0 ? nullptr : data.track(track.output);
    return output && output->kind == model::TrackKind::Bus ? output->name : QStringLiteral("master");
}

} // namespace

QString trackKindWord(model::TrackKind kind)
{
    static const char *const words[] = {"audio", "bus", "master"};
    return wordOf(kind, words);
}

QString automationModeWord(model::AutomationMode mode)
{
    static const char *const words[] = {"off", "read", "write", "latch", "touch"};
    return wordOf(mode, words);
}

QString fadeCurveWord(model::FadeCurve curve)
{
    static const char *const words[] = {"linear", "logarithmic", "cosine"};
    return wordOf(curve, words);
}

QString interpWord(model::Interp interp)
{
    static const char *const words[] = {"linear", "hold", "spline"};
    return wordOf(interp, words);
}

QString targetKindName(const model::AutomationTarget &target)
{
    static const char *const words[] = {"volume", "pan", "mute", "send_level", "effect_param"};
    const int kind = int(target.kind);
    // Does not go through wordOf: an unknown kind must not pass for "volume", so it gives an empty
    // string. The 5 repeats the number of words and has to change along with the list, or a new
    // word would never be reached.
    return kind >= 0 && kind < 5 ? QString::fromLatin1(words[kind]) : QString();
}

// The members given at once are present for every track; the ones inserted under a condition are
// left out when they have nothing to tell.
QJsonObject trackJson(const model::SessionData &data, const model::Track &track)
{
    const int rate = data.settings.sampleRate;
    QJsonObject json{{QStringLiteral("id"), qint64(track.id)},
                     {QStringLiteral("name"), track.name},
                     {QStringLiteral("kind"), trackKindWord(track.kind)},
                     {QStringLiteral("layout"), core::layoutName(track.channels)},
                     {QStringLiteral("index"), data.trackIndex(track.id)},
                     {QStringLiteral("volume_db"), track.volumeDb},
                     {QStringLiteral("pan"), track.pan},
                     {QStringLiteral("mute"), track.mute},
                     {QStringLiteral("solo"), track.solo}};
    // Written only when true; a missing key means false. The same goes for "phase_invert".
    if (track.soloSafe)
        json.insert(QStringLiteral("solo_safe"), true);
    if (track.phaseInvert)
        json.insert(QStringLiteral("phase_invert"), true);
    if (!track.color.isEmpty())
        json.insert(QStringLiteral("color"), track.color);
    // The master is where the other routes end, so it has no output to name.
    if (track.kind != model::TrackKind::Master)
        json.insert(QStringLiteral("output"), outputName(data, track));
    json.insert(QStringLiteral("automation_mode"), automationModeWord(track.automationMode));
    if (!track.sends.isEmpty()) {
        QJsonArray sends;
        for (const model::Send &send : track.sends)
            sends.append(sendJson(data, send));
        json.insert(QStringLiteral("sends"), sends);
    }
    // A track's rack carries a pre-fader setting, hence the true; clipJson passes false for its
    // own rack.
    if (!track.rack.effects.isEmpty())
        json.insert(QStringLiteral("rack"), rackJson(track.rack, true));
    if (!track.lanes.isEmpty()) {
        QJsonArray lanes;
        for (const model::Lane &lane : track.lanes)
            lanes.append(laneJson(lane, rate));
        json.insert(QStringLiteral("automation"), lanes);
    }
    // Only the number of clips is given, which keeps a track's record short; the clips themselves
    // come from clipJson. Buses and the master get no such key, not a 0.
    if (track.kind == model::TrackKind::Audio)
        json.insert(QStringLiteral("clips"), int(data.clipsOnTrack(track.id).size()));
    return json;
}

QJsonObject clipJson(const model::SessionData &data, const model::Clip &clip)
{
    const int rate = data.settings.sampleRate;
    // As with sends, a track that cannot be found gives an empty name next to the stored id.
    const model::Track *track = data.track(clip.track);
    QJsonObject json{{QStringLiteral("id"), qint64(clip.id)},
                     {QStringLiteral("name"), clip.name},
                     {QStringLiteral("track"), track ? track->name : QString()},
                     {QStringLiteral("track_id"), qint64(clip.track)},
                     {QStringLiteral("start"), qint64(clip.start)},
                     {QStringLiteral("end"), qint64(clip.end())},
                     {QStringLiteral("start_seconds"), secondsOf(clip.start, rate)},
                     {QStringLiteral("length_seconds"), secondsOf(clip.length, rate)},
                     {QStringLiteral("source_offset"), qint64(clip.sourceOffset)},
                     {QStringLiteral("gain_db"), clip.gainDb}};
    // The path belongs to the media entry the clip refers to. Without such an entry the key is
    // missing, which tells it apart from an empty path.
    if (const model::MediaRef *media = data.mediaRef(clip.media))
        json.insert(QStringLiteral("path"), QDir::toNativeSeparators(media->path));
    if (clip.mute)
        json.insert(QStringLiteral("mute"), true);
    if (clip.locked)
        json.insert(QStringLiteral("locked"), true);
    if (clip.loop)
        json.insert(QStringLiteral("loop"), true);
    // Group 0 stands for belonging to no group.
    if (clip.group != 0)
        json.insert(QStringLiteral("group"), qint64(clip.group));
    // A fade of length 0 is no fade, so its curve and amount are not reported even if they are
    // set.
    if (clip.fadeIn.length > 0)
        json.insert(QStringLiteral("fade_in"), fadeJson(clip.fadeIn, rate));
    if (clip.fadeOut.length > 0)
        json.insert(QStringLiteral("fade_out"), fadeJson(clip.fadeOut, rate));
    // An exact comparison: 1.0 is the neutral factor, and any other value, however close, is
    // shown.
    if (clip.stretch != 1.0)
        json.insert(QStringLiteral("stretch"), clip.stretch);
    // The two parts make up one pitch shift, so either being set brings out both: 0 semitones and
    // 25 cents are written as 0 and 25, and the reader need not guess the missing half.
    if (clip.pitchSemitones != 0.0 || clip.pitchCents != 0.0) {
        json.insert(QStringLiteral("pitch_semitones"), clip.pitchSemitones);
        json.insert(QStringLiteral("pitch_cents"), clip.pitchCents);
    }
    if (!clip.volumeEnvelope.keys.isEmpty())
        json.insert(QStringLiteral("volume_envelope"), keyframesJson(clip.volumeEnvelope, rate));
    if (!clip.panEnvelope.keys.isEmpty())
        json.insert(QStringLiteral("pan_envelope"), keyframesJson(clip.panEnvelope, rate));
    if (!clip.rack.effects.isEmpty())
        json.insert(QStringLiteral("rack"), rackJson(clip.rack, false));
    return json;
}

QJsonObject fadeJson(const model::Fade &fade, int sampleRate)
{
    QJsonObject json{{QStringLiteral("length"), qint64(fade.length)},
                     {QStringLiteral("seconds"), secondsOf(fade.length, sampleRate)},
                     {QStringLiteral("curve"), fadeCurveWord(fade.curve)}};
    // Neutral settings are left out here as well: no "amount" means 0, and no "equal_power" means
    // false.
    if (fade.amount != 0.0)
        json.insert(QStringLiteral("amount"), fade.amount);
    if (fade.equalPower)
        json.insert(QStringLiteral("equal_power"), true);
    return json;
}

QJsonArray keyframesJson(const model::Envelope &envelope, int sampleRate)
{
    QJsonArray keys;
    // Keys come out in the order the envelope holds them; nothing is sorted here.
    for (const model::Keyframe &key : envelope.keys) {
        keys.append(QJsonObject{{QStringLiteral("time"), qint64(key.frame)},
                                {QStringLiteral("seconds"), secondsOf(key.frame, sampleRate)},
                                {QStringLiteral("value"), key.value},
                                {QStringLiteral("interp"), interpWord(key.interp)}});
    }
    return keys;
}

QJsonObject rackJson(const model::EffectRack &rack, bool withPreFader)
{
    QJsonArray effects;
    // The array keeps the rack's own order. "instance" tells apart two uses of the same effect,
    // which share the "effect" id.
    for (const model::EffectInstance &instance : rack.effects) {
        QJsonObject effect{{QStringLiteral("instance"), qint64(instance.id)},
                           {QStringLiteral("effect"), instance.effect},
                           {QStringLiteral("bypass"), instance.bypass},
                           {QStringLiteral("mix"), instance.wetDry},
                           {QStringLiteral("params"), paramsJson(instance.effect, instance.params)}};
        if (!instance.preset.isEmpty())
            effect.insert(QStringLiteral("preset"), instance.preset);
        effects.append(effect);
    }
    // The rack's bypass and gains are written even when neutral, unlike the optional members of
    // tracks and clips.
    QJsonObject json{{QStringLiteral("effects"), effects},
                     {QStringLiteral("rack_bypass"), rack.bypass},
                     {QStringLiteral("input_gain_db"), rack.inputGainDb},
                     {QStringLiteral("output_gain_db"), rack.outputGainDb}};
    if (withPreFader)
        json.insert(QStringLiteral("pre_fader"), rack.preFader);
    return json;
}

QJsonObject paramsJson(const QString &effectId, const core::ParamValues &values)
{
    // Without a descriptor the kinds of the values are unknown, so none are shown. The effect
    // still appears in its rack, with empty "params".
    const core::EffectDescriptor *effect = effectCatalog().find(effectId);
    if (!effect)
        return QJsonObject();
    // paramValuesJson lays down the plain values first; the loop then adds curves and data under
    // their parameter ids, replacing any member of the same name.
    QJsonObject json = paramValuesJson(*effect, values);
    for (const core::ParamSpec &spec : effect->parameters) {
        if (spec.kind == core::ParamKind::Curve) {
            // value() gives an empty list for a curve that is not stored, so an absent and an
            // empty curve both end up without a key.
            const core::CurvePoints points = values.curves.value(spec.id);
            QJsonArray pairs;
            for (const QPointF &point : points)
                pairs.append(QJsonArray{point.x(), point.y()});
            if (!pairs.isEmpty())
                json.insert(spec.id, pairs);
        } else if (spec.kind == core::ParamKind::Data && values.data.contains(spec.id)) {
            // Only the size is told, so 2048 stored bytes become "(2048 bytes)" and the content
            // stays out of the answer. The text cannot be read back as a value.
            json.insert(spec.id, QStringLiteral("(%1 bytes)").arg(values.data.value(spec.id).size()));
        }
    }
    return json;
}

QJsonObject laneJson(const model::Lane &lane, int sampleRate)
{
    QJsonObject json{{QStringLiteral("lane"), qint64(lane.id)},
                     {QStringLiteral("target"), targetKindName(lane.target)},
                     {QStringLiteral("enabled"), lane.enabled},
                     {QStringLiteral("keyframes"), keyframesJson(lane.envelope, sampleRate)}};
    // The kind alone does not identify such a lane: a track with two sends can have two
    // "send_level" lanes, and only the send id tells them apart. An effect parameter needs both
    // the effect and the parameter id. Volume, pan and mute belong to the track itself and need
    // neither.
    if (lane.target.kind == model::TargetKind::SendLevel) {
        json.insert(QStringLiteral("send"), qint64(lane.target.send));
    } else if (lane.target.kind == model::TargetKind::EffectParam) {
        json.insert(QStringLiteral("effect"), qint64(lane.target.effect));
        json.insert(QStringLiteral("param"), lane.target.param);
    }
    return json;
}

QJsonArray tracksJson(const model::SessionData &data)
{
    QJsonArray tracks;
    for (const std::shared_ptr<model::Track> &track : data.tracks)
        tracks.append(trackJson(data, *track));
    return tracks;
}

QJsonArray sessionMarkersJson(const model::SessionData &data)
{
    // The session's rate is used for every marker, so their seconds can be compared with those of
    // tracks and clips.
    QJsonArray markers;
    for (const model::Marker &marker : data.markers)
        markers.append(markerJson(marker, data.settings.sampleRate, model::markerTypeName(marker.type)));
    return markers;
}

} // namespace cv::headless
