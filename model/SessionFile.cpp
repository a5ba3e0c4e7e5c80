/*
 * Turns a SessionData into JSON text and back. On the way out, small helpers build the JSON
 * objects and sessionToJson gathers them under a format and version header. On the way in,
 * sessionFromJson checks that header, lets a matching set of helpers fill records that start from
 * defaults, runs the caller's probe on file media and calls repairSession before the caller's data
 * is replaced. The reading helpers share one warnings list, so a bad record is reported while the
 * rest still loads. Key strings and word tables must agree in both directions.
 */
#include "model/SessionFile.h"

#include "model/EffectParams.h"
#include "model/ModelFile.h"
#include "model/ObjectReader.h"
#include "model/SessionRepair.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

#include <cmath>

namespace cv::model {

namespace {

// JSON numbers are handled here as doubles, which are exact for whole numbers up to 2^53 =
// 9007199254740992. keysFromJson clamps keyframe frames to this distance on either side of 0.
constexpr core::Frames kSessionFrameLimit = core::Frames(1) << 53;

// Each table pairs the word in the file with the enum's number and serves both writing and
// reading. Only the word is stored, so a renumbered enum does not affect files, while a changed
// word no longer matches files that hold the old one.
constexpr EnumWord kTrackKinds[] = {
    {"audio", int(TrackKind::Audio)}, {"bus", int(TrackKind::Bus)}, {"master", int(TrackKind::Master)}};
constexpr EnumWord kAutomationModes[] = {{"off", int(AutomationMode::Off)},     {"read", int(AutomationMode::Read)},
                                         {"write", int(AutomationMode::Write)}, {"latch", int(AutomationMode::Latch)},
                                         {"touch", int(AutomationMode::Touch)}};
constexpr EnumWord kTargetKinds[] = {{"volume", int(TargetKind::Volume)},
                                     {"pan", int(TargetKind::Pan)},
                                     {"mute", int(TargetKind::Mute)},
                                     {"sendLevel", int(TargetKind::SendLevel)},
                                     {"effectParam", int(TargetKind::EffectParam)}};
constexpr EnumWord kInterps[] = {
    {"linear", int(Interp::Linear)}, {"hold", int(Interp::Hold)}, {"spline", int(Interp::Spline)}};
constexpr EnumWord kFadeCurves[] = {{"linear", int(FadeCurve::Linear)},
                                    {"logarithmic", int(FadeCurve::Logarithmic)},
                                    {"cosine", int(FadeCurve::Cosine)}};
constexpr EnumWord kMediaKinds[] = {{"file", int(MediaKind::File)}, {"block", int(MediaKind::Block)}};
constexpr EnumWord kStretchQualities[] = {{"realtime", int(StretchQuality::Realtime)},
                                          {"high", int(StretchQuality::High)}};

template <size_t N>
QString word(const EnumWord (&table)[N], int value)
{
    return enumWord(table, int(N), value);
}

QString key(const char *name)
{
    return QLatin1String(name);
}

// ---- writing ----

QJsonValue idValue(core::Id id)
{
    // Exact up to 2^53; 2^53 + 1 would come back as 2^53. This is why sessionFromJson drops a
    // stored counter above kMaxSessionId.
    return double(id);
}

QJsonValue framesValue(qint64 frames)
{
    return double(frames);
}

// Writes each key by position: frame, value, interpolation word. A linear key at frame 48000 with
// value -6 becomes [48000, -6, "linear"]. keysFromJson picks the parts by index, so their order is
// fixed.
QJsonArray keysToJson(const Envelope &envelope)
{
    QJsonArray a;
    for (const Keyframe &k : envelope.keys) {
        QJsonArray key;
        key.append(framesValue(k.frame));
        key.append(k.value);
        key.append(word(kInterps, int(k.interp)));
        a.append(key);
    }
    return a;
}

// Used for tracks and clips alike. Effects go out in list order and rackFromJson appends them in
// the same order, so the chain keeps its order without a stored index.
QJsonObject rackToJson(const EffectRack &rack)
{
    QJsonArray effects;
    for (const EffectInstance &e : rack.effects) {
        QJsonObject o;
        o.insert(key("id"), idValue(e.id));
        o.insert(key("effect"), e.effect);
        o.insert(key("params"), paramValuesToJson(e.params));
        o.insert(key("preset"), e.preset);
        o.insert(key("bypass"), e.bypass);
        o.insert(key("wetDry"), e.wetDry);
        effects.append(o);
    }
    QJsonObject o;
    o.insert(key("effects"), effects);
    o.insert(key("preFader"), rack.preFader);
    o.insert(key("bypass"), rack.bypass);
    o.insert(key("inputGainDb"), rack.inputGainDb);
    o.insert(key("outputGainDb"), rack.outputGainDb);
    return o;
}

QJsonObject fadeToJson(const Fade &fade)
{
    QJsonObject o;
    o.insert(key("length"), framesValue(fade.length));
    o.insert(key("curve"), word(kFadeCurves, int(fade.curve)));
    o.insert(key("amount"), fade.amount);
    o.insert(key("equalPower"), fade.equalPower);
    return o;
}

QJsonObject settingsToJson(const SessionSettings &s)
{
    QJsonObject o;
    o.insert(key("name"), s.name);
    o.insert(key("sampleRate"), s.sampleRate);
    o.insert(key("bitDepth"), s.bitDepth);
    o.insert(key("masterChannels"), s.masterChannels.channels);
    QJsonArray tempo;
    for (const TempoEvent &e : s.tempo) {
        QJsonObject t;
        t.insert(key("frame"), framesValue(e.frame));
        t.insert(key("bpm"), e.bpm);
        t.insert(key("beatsPerBar"), e.beatsPerBar);
        t.insert(key("beatUnit"), e.beatUnit);
        tempo.append(t);
    }
    o.insert(key("tempo"), tempo);
    QJsonObject m;
    m.insert(key("enabled"), s.metronome.enabled);
    m.insert(key("levelDb"), s.metronome.levelDb);
    m.insert(key("countInBars"), s.metronome.countInBars);
    m.insert(key("accentDownbeat"), s.metronome.accentDownbeat);
    m.insert(key("sound"), s.metronome.sound);
    o.insert(key("metronome"), m);
    o.insert(key("notes"), s.notes);
    return o;
}

QJsonObject mediaToJson(MediaRef media, const QString &baseFolder)
{
    // `media` is a copy, so the session's own record is not altered. For folder /a/s and path
    // /a/audio/x.wav the relative path becomes "../audio/x.wav". Without a base folder, or for a
    // block or an empty path, the relativePath already in the record is written unchanged.
    if (!baseFolder.isEmpty() && media.kind == MediaKind::File && !media.path.isEmpty())
        media.relativePath = QDir(baseFolder).relativeFilePath(media.path);
    QJsonObject o;
    o.insert(key("id"), idValue(media.id));
    o.insert(key("kind"), word(kMediaKinds, int(media.kind)));
    o.insert(key("path"), media.path);
    o.insert(key("relativePath"), media.relativePath);
    o.insert(key("blockToken"), media.blockToken);
    o.insert(key("frames"), framesValue(media.frames));
    o.insert(key("channels"), media.channels);
    o.insert(key("sampleRate"), media.sampleRate);
    o.insert(key("fileSize"), framesValue(media.fileSize));
    o.insert(key("modifiedMs"), framesValue(media.modifiedMs));
    return o;
}

// Routing is stored by id, in `output` and in each send's `target`, so a track may refer to one
// that comes later in the file.
QJsonObject trackToJson(const Track &t)
{
    QJsonObject o;
    o.insert(key("id"), idValue(t.id));
    o.insert(key("kind"), word(kTrackKinds, int(t.kind)));
    o.insert(key("name"), t.name);
    o.insert(key("color"), t.color);
    o.insert(key("height"), t.height);
    o.insert(key("channels"), t.channels.channels);
    o.insert(key("discreteChannels"), t.channels.discrete);
    o.insert(key("volumeDb"), t.volumeDb);
    o.insert(key("pan"), t.pan);
    o.insert(key("mute"), t.mute);
    o.insert(key("solo"), t.solo);
    o.insert(key("soloSafe"), t.soloSafe);
    o.insert(key("recordArm"), t.recordArm);
    o.insert(key("inputMonitor"), t.inputMonitor);
    o.insert(key("phaseInvert"), t.phaseInvert);
    o.insert(key("inputChannel"), t.input.channel);
    o.insert(key("inputChannelCount"), t.input.channelCount);
    o.insert(key("output"), idValue(t.output));
    QJsonArray sends;
    for (const Send &s : t.sends) {
        QJsonObject so;
        so.insert(key("id"), idValue(s.id));
        so.insert(key("target"), idValue(s.target));
        so.insert(key("levelDb"), s.levelDb);
        so.insert(key("pan"), s.pan);
        so.insert(key("preFader"), s.preFader);
        so.insert(key("enabled"), s.enabled);
        sends.append(so);
    }
    o.insert(key("sends"), sends);
    o.insert(key("rack"), rackToJson(t.rack));
    QJsonArray lanes;
    for (const Lane &l : t.lanes) {
        QJsonObject lo;
        lo.insert(key("id"), idValue(l.id));
        lo.insert(key("target"), word(kTargetKinds, int(l.target.kind)));
        lo.insert(key("send"), idValue(l.target.send));
        lo.insert(key("effect"), idValue(l.target.effect));
        lo.insert(key("param"), l.target.param);
        lo.insert(key("keys"), keysToJson(l.envelope));
        lo.insert(key("visible"), l.visible);
        lo.insert(key("enabled"), l.enabled);
        lanes.append(lo);
    }
    o.insert(key("lanes"), lanes);
    o.insert(key("automationMode"), word(kAutomationModes, int(t.automationMode)));
    return o;
}

// The medium is stored as an id into the session's media list, so clips that play the same file
// repeat only that id, not its path.
QJsonObject clipToJson(const Clip &c)
{
    QJsonObject o;
    o.insert(key("id"), idValue(c.id));
    o.insert(key("track"), idValue(c.track));
    o.insert(key("start"), framesValue(c.start));
    o.insert(key("length"), framesValue(c.length));
    o.insert(key("media"), idValue(c.media));
    o.insert(key("sourceOffset"), framesValue(c.sourceOffset));
    o.insert(key("name"), c.name);
    o.insert(key("color"), c.color);
    o.insert(key("gainDb"), c.gainDb);
    o.insert(key("mute"), c.mute);
    o.insert(key("locked"), c.locked);
    o.insert(key("loop"), c.loop);
    o.insert(key("group"), idValue(c.group));
    o.insert(key("fadeIn"), fadeToJson(c.fadeIn));
    o.insert(key("fadeOut"), fadeToJson(c.fadeOut));
    o.insert(key("autoCrossfade"), c.autoCrossfade);
    o.insert(key("stretch"), c.stretch);
    o.insert(key("pitchSemitones"), c.pitchSemitones);
    o.insert(key("pitchCents"), c.pitchCents);
    o.insert(key("stretchQuality"), word(kStretchQualities, int(c.stretchQuality)));
    o.insert(key("volumeEnvelope"), keysToJson(c.volumeEnvelope));
    o.insert(key("panEnvelope"), keysToJson(c.panEnvelope));
    o.insert(key("rack"), rackToJson(c.rack));
    o.insert(key("take"), c.take);
    o.insert(key("z"), c.z);
    return o;
}

// ---- reading ----

template <typename E, size_t N>
void readWord(ObjectReader &r, const char *name, const EnumWord (&table)[N], E *out)
{
    // `v` starts as the present value and *out is set only when readEnum reports success, so
    // otherwise a field keeps its default. The int in between is needed because the tables hold
    // ints, whatever the enum type.
    int v = int(*out);
    if (readEnum(r, key(name), table, &v))
        *out = E(v);
}

// Reads the arrays keysToJson writes. A key that is not understood is skipped with a warning and
// the others are kept, so one damaged entry does not cost the whole envelope.
Envelope keysFromJson(ObjectReader &parent, const char *name, const QString &description)
{
    Envelope envelope;
    const QJsonArray array = parent.readArray(key(name));
    // Gathered over the whole array, so many keys beyond the limit give one report instead of one
    // each.
    bool clamped = false;
    for (const QJsonValue &element : array) {
        const QJsonArray k = element.toArray();
        // toArray() gives an empty array for anything that is not an array, so the size test also
        // catches stray numbers and objects. A NaN frame is refused before the rounding, as it has
        // no place in a range.
        if (k.size() < 2 || !k.at(0).isDouble() || !k.at(1).isDouble() || std::isnan(k.at(0).toDouble())) {
            parent.warn(modelFileText("A keyframe in %1 was not understood and was ignored.").arg(description));
            continue;
        }
        Keyframe kf;
        qint64 frame = 0;
        // A frame such as 1e17 lies beyond 2^53 (about 9.007e15) and counts as clamped. The key is
        // kept with the frame brought into range.
        if (roundedInRange(k.at(0).toDouble(), -kSessionFrameLimit, kSessionFrameLimit, &frame) == NumberFit::Clamped)
            clamped = true;
        kf.frame = frame;
        kf.value = k.at(1).toDouble();
        // The word is optional: [48000, -6] is accepted and keeps the default interpolation of
        // Keyframe.
        if (k.size() >= 3) {
            const QString text = k.at(2).isString() ? k.at(2).toString() : QString();
            bool found = false;
            for (const EnumWord &w : kInterps) {
                if (text == QLatin1String(w.first)) {
                    kf.interp = Interp(w.second);
                    found = true;
                    break;
                }
            }
            // Only the word is ignored; the key is still appended, with the default interpolation.
            // A third part that is not a string has become an empty text above, matches no word
            // and ends up here too.
            if (!found) {
                parent.warn(modelFileText("Unknown keyframe interpolation \"%1\" in %2 was ignored.")
                                .arg(text, description));
            }
        }
        envelope.keys.append(kf);
    }
    if (clamped)
        parent.outOfRange(key(name));
    // Keys are appended in file order, so this waits until the list is complete.
    envelope.normalize();
    return envelope;
}

EffectRack rackFromJson(const QJsonObject &object, QStringList *warnings)
{
    EffectRack rack;
    ObjectReader r(object, modelFileText("an effects rack"), warnings);
    for (const QJsonValue &ev : r.readArray(key("effects"))) {
        EffectInstance e;
        ObjectReader er(ev.toObject(), modelFileText("an effect"), warnings);
        readId(er, key("id"), &e.id);
        er.readText(key("effect"), &e.effect);
        const QJsonValue params = er.value(key("params"));
        if (!params.isUndefined())
            e.params = paramValuesFromJson(er.readObject(key("params")), warnings);
        er.readText(key("preset"), &e.preset);
        er.readBool(key("bypass"), &e.bypass);
        er.readNumber(key("wetDry"), &e.wetDry);
        // An entry that is not an object becomes an empty one through toObject(), so it has no
        // name to give either. finish() is called on this path as well as on the normal one.
        if (e.effect.isEmpty()) {
            er.warn(modelFileText("An effect without a name was ignored."));
            er.finish();
            continue;
        }
        rack.effects.append(e);
        er.finish();
    }
    r.readBool(key("preFader"), &rack.preFader);
    r.readBool(key("bypass"), &rack.bypass);
    r.readNumber(key("inputGainDb"), &rack.inputGainDb);
    r.readNumber(key("outputGainDb"), &rack.outputGainDb);
    r.finish();
    return rack;
}

Fade fadeFromJson(const QJsonObject &object, QStringList *warnings)
{
    Fade fade;
    ObjectReader r(object, modelFileText("a fade"), warnings);
    r.readFrames(key("length"), &fade.length);
    readWord(r, "curve", kFadeCurves, &fade.curve);
    r.readNumber(key("amount"), &fade.amount);
    r.readBool(key("equalPower"), &fade.equalPower);
    r.finish();
    return fade;
}

void settingsFromJson(const QJsonObject &object, SessionSettings *s, QStringList *warnings)
{
    ObjectReader r(object, modelFileText("the session settings"), warnings);
    r.readText(key("name"), &s->name);
    r.readInt(key("sampleRate"), &s->sampleRate);
    r.readInt(key("bitDepth"), &s->bitDepth);
    // Starts from the present count, so there is still a number to build a layout from if readInt
    // writes nothing.
    int master = s->masterChannels.channels;
    const QJsonValue masterValue = r.value(key("masterChannels"));
    if (!masterValue.isUndefined()) {
        r.readInt(key("masterChannels"), &master);
        s->masterChannels = core::fromChannelCount(master);
    }
    // The default map already holds one event, so it is cleared before the file's events are
    // appended; otherwise that event would stay in front of them. A missing key keeps the default,
    // while an empty array leaves the map empty at this point.
    if (!r.value(key("tempo")).isUndefined()) {
        s->tempo.clear();
        for (const QJsonValue &tv : r.readArray(key("tempo"))) {
            TempoEvent e;
            ObjectReader tr(tv.toObject(), modelFileText("a tempo event"), warnings);
            tr.readFrames(key("frame"), &e.frame);
            tr.readNumber(key("bpm"), &e.bpm);
            tr.readInt(key("beatsPerBar"), &e.beatsPerBar);
            tr.readInt(key("beatUnit"), &e.beatUnit);
            tr.finish();
            s->tempo.append(e);
        }
    }
    if (!r.value(key("metronome")).isUndefined()) {
        ObjectReader mr(r.readObject(key("metronome")), modelFileText("the metronome settings"), warnings);
        mr.readBool(key("enabled"), &s->metronome.enabled);
        mr.readNumber(key("levelDb"), &s->metronome.levelDb);
        mr.readInt(key("countInBars"), &s->metronome.countInBars);
        mr.readBool(key("accentDownbeat"), &s->metronome.accentDownbeat);
        mr.readText(key("sound"), &s->metronome.sound);
    }
    r.readText(key("notes"), &s->notes);
}

// Whether a path relative to a folder leads out of it (or is not relative at all).
bool leavesFolder(const QString &relative)
{
    // Cleaned first so that inner steps cancel out: "a/../b" becomes "b" and stays inside, while
    // "a/../../b" becomes "../b" and leaves. A name such as "..x" does not lead out, hence the
    // test for ".." alone or "../" in front.
    const QString clean = QDir::cleanPath(relative);
    return QDir::isAbsolutePath(clean) || clean == QLatin1String("..") || clean.startsWith(QLatin1String("../"));
}

// Reads one record, then settles where its file is: a relative `path` is resolved against the base
// folder, and `relativePath` is tried when nothing exists at `path`. The disk is consulted, so the
// same text can give a different path on another machine.
MediaRef mediaFromJson(const QJsonObject &object, QStringList *warnings, const QString &baseFolder)
{
    MediaRef m;
    ObjectReader r(object, modelFileText("a media reference"), warnings);
    readId(r, key("id"), &m.id);
    readWord(r, "kind", kMediaKinds, &m.kind);
    r.readText(key("path"), &m.path);
    r.readText(key("relativePath"), &m.relativePath);
    r.readText(key("blockToken"), &m.blockToken);
    r.readFrames(key("frames"), &m.frames);
    r.readInt(key("channels"), &m.channels);
    r.readInt(key("sampleRate"), &m.sampleRate);
    r.readFrames(key("fileSize"), &m.fileSize);
    r.readFrames(key("modifiedMs"), &m.modifiedMs);
    r.finish();
    // A path holding an unpaired surrogate (a JSON escape such as "\udce9") names no file:
    // handed to the system it would become U+FFFD, the name of another file. The media is
    // then missing, to be relinked.
    if (!m.path.isValidUtf16() || !m.relativePath.isValidUtf16()) {
        // The message is built before the clearing because it takes the file name from the path.
        r.warn(modelFileText("The path of the media \"%1\" is not valid text: the media is treated as missing.")
                   .arg(QFileInfo(m.path).fileName()));
        m.path.clear();
        m.relativePath.clear();
        return m;
    }
    // Without a base folder there is nothing to resolve against, and a block is named by its
    // token, so both keep their paths as read.
    if (baseFolder.isEmpty() || m.kind != MediaKind::File)
        return m;
    // A path given relative to the session, as either key, is the session folder's: a
    // stored one that climbs out of that folder is said, as a crafted file may point at
    // files that are none of the session's business.
    const QDir base(baseFolder);
    // Captures by reference, so the file name shown is that of m.path at the time of the call;
    // both callers store the resolved path first. `given` is the text from the file. The path
    // stays in use, and only a warning is added.
    const auto warnOutside = [&](const QString &given) {
        r.warn(modelFileText("The media \"%1\" is reached through \"%2\", outside the session's folder.")
                   .arg(QFileInfo(m.path).fileName(), given));
    };
    if (!m.path.isEmpty() && QDir::isRelativePath(m.path)) {
        // Kept because m.path is overwritten before the test and the message that need the stored
        // text.
        const QString given = m.path;
        m.path = QDir::cleanPath(base.absoluteFilePath(given));
        if (leavesFolder(given))
            warnOutside(given);
    }
    // A file that exists at `path` wins. Otherwise this covers a session moved together with its
    // audio: saved in /a and now in /b, "audio/x.wav" gives /b/audio/x.wav.
    if (!m.relativePath.isEmpty() && !QFileInfo::exists(m.path)) {
        const QString candidate = QDir::cleanPath(base.absoluteFilePath(m.relativePath));
        // If the candidate does not exist either, `path` keeps its value, so the record still
        // names the file to look for. The warning is given only for a relative path that is
        // actually used.
        if (QFileInfo::exists(candidate)) {
            m.path = candidate;
            if (leavesFolder(m.relativePath))
                warnOutside(m.relativePath);
        }
    }
    return m;
}

// The object is new and not shared with any snapshot, so its fields can be written directly,
// without detachTrack.
std::shared_ptr<Track> trackFromJson(const QJsonObject &object, QStringList *warnings)
{
    auto t = std::make_shared<Track>();
    ObjectReader r(object, modelFileText("a track"), warnings);
    readId(r, key("id"), &t->id);
    readWord(r, "kind", kTrackKinds, &t->kind);
    r.readText(key("name"), &t->name);
    r.readText(key("color"), &t->color);
    r.readInt(key("height"), &t->height);
    r.readInt(key("channels"), &t->channels.channels);
    r.readBool(key("discreteChannels"), &t->channels.discrete);
    r.readNumber(key("volumeDb"), &t->volumeDb);
    r.readNumber(key("pan"), &t->pan);
    r.readBool(key("mute"), &t->mute);
    r.readBool(key("solo"), &t->solo);
    r.readBool(key("soloSafe"), &t->soloSafe);
    r.readBool(key("recordArm"), &t->recordArm);
    r.readBool(key("inputMonitor"), &t->inputMonitor);
    r.readBool(key("phaseInvert"), &t->phaseInvert);
    r.readInt(key("inputChannel"), &t->input.channel);
    r.readInt(key("inputChannelCount"), &t->input.channelCount);
    // Taken as read: the track it names may come later in the array, so it cannot be looked up
    // yet.
    readId(r, key("output"), &t->output);
    for (const QJsonValue &sv : r.readArray(key("sends"))) {
        Send s;
        ObjectReader sr(sv.toObject(), modelFileText("a send"), warnings);
        readId(sr, key("id"), &s.id);
        readId(sr, key("target"), &s.target);
        sr.readNumber(key("levelDb"), &s.levelDb);
        sr.readNumber(key("pan"), &s.pan);
        sr.readBool(key("preFader"), &s.preFader);
        sr.readBool(key("enabled"), &s.enabled);
        sr.finish();
        t->sends.append(s);
    }
    if (!r.value(key("rack")).isUndefined())
        t->rack = rackFromJson(r.readObject(key("rack")), warnings);
    for (const QJsonValue &lv : r.readArray(key("lanes"))) {
        Lane l;
        const QString description = modelFileText("an automation lane");
        ObjectReader lr(lv.toObject(), description, warnings);
        readId(lr, key("id"), &l.id);
        readWord(lr, "target", kTargetKinds, &l.target.kind);
        readId(lr, key("send"), &l.target.send);
        readId(lr, key("effect"), &l.target.effect);
        lr.readText(key("param"), &l.target.param);
        l.envelope = keysFromJson(lr, "keys", description);
        lr.readBool(key("visible"), &l.visible);
        lr.readBool(key("enabled"), &l.enabled);
        lr.finish();
        t->lanes.append(l);
    }
    readWord(r, "automationMode", kAutomationModes, &t->automationMode);
    r.finish();
    return t;
}

// Fades and rack are replaced only when their keys are present, which keeps the clip's defaults
// otherwise. Both envelopes are assigned whether or not their keys exist.
std::shared_ptr<Clip> clipFromJson(const QJsonObject &object, QStringList *warnings)
{
    auto c = std::make_shared<Clip>();
    ObjectReader r(object, modelFileText("a clip"), warnings);
    readId(r, key("id"), &c->id);
    readId(r, key("track"), &c->track);
    r.readFrames(key("start"), &c->start);
    r.readFrames(key("length"), &c->length);
    readId(r, key("media"), &c->media);
    r.readFrames(key("sourceOffset"), &c->sourceOffset);
    r.readText(key("name"), &c->name);
    r.readText(key("color"), &c->color);
    r.readNumber(key("gainDb"), &c->gainDb);
    r.readBool(key("mute"), &c->mute);
    r.readBool(key("locked"), &c->locked);
    r.readBool(key("loop"), &c->loop);
    readId(r, key("group"), &c->group);
    if (!r.value(key("fadeIn")).isUndefined())
        c->fadeIn = fadeFromJson(r.readObject(key("fadeIn")), warnings);
    if (!r.value(key("fadeOut")).isUndefined())
        c->fadeOut = fadeFromJson(r.readObject(key("fadeOut")), warnings);
    r.readBool(key("autoCrossfade"), &c->autoCrossfade);
    r.readNumber(key("stretch"), &c->stretch);
    r.readNumber(key("pitchSemitones"), &c->pitchSemitones);
    r.readNumber(key("pitchCents"), &c->pitchCents);
    readWord(r, "stretchQuality", kStretchQualities, &c->stretchQuality);
    const QString envelope = modelFileText("a clip envelope");
    c->volumeEnvelope = keysFromJson(r, "volumeEnvelope", envelope);
    c->panEnvelope = keysFromJson(r, "panEnvelope", envelope);
    if (!r.value(key("rack")).isUndefined())
        c->rack = rackFromJson(r.readObject(key("rack")), warnings);
    r.readInt(key("take"), &c->take);
    r.readInt(key("z"), &c->z);
    r.finish();
    return c;
}

} // namespace

// A nextId of 0 means no counter: the key is left out, and sessionFromJson starts from 0 as well.
// `revision` is not stored. The track and clip lists must hold no null pointers, as their elements
// are dereferenced without a test.
QByteArray sessionToJson(const SessionData &data, const QString &baseFolder, quint64 nextId)
{
    QJsonObject o;
    if (nextId != 0)
        o.insert(key("nextId"), idValue(nextId));
    o.insert(key("settings"), settingsToJson(data.settings));
    o.insert(key("markers"), markersToJson(data.markers));
    QJsonArray media;
    for (const MediaRef &m : data.media)
        media.append(mediaToJson(m, baseFolder));
    o.insert(key("media"), media);
    QJsonArray tracks;
    for (const auto &t : data.tracks)
        tracks.append(trackToJson(*t));
    o.insert(key("tracks"), tracks);
    QJsonArray clips;
    for (const auto &c : data.clips)
        clips.append(clipToJson(*c));
    o.insert(key("clips"), clips);
    // Format name and version must agree with those sessionFromJson passes to checkHeader, or a
    // saved session cannot be loaded again.
    return withHeader(o, "cvaudio", 1);
}

// Works in stages: header, records, probe, repair and last the caller's data, so a false return
// leaves *data untouched. `result` and `data` may both be null; without `data` the session is
// still read and repaired, and only the report comes out.
bool sessionFromJson(const QByteArray &bytes, SessionData *data, LoadResult *result, const QString &baseFolder,
                     const MediaProbe &probe)
{
    LoadResult local;
    LoadResult &report = result ? *result : local;
    // Clears what an earlier load left in the caller's object, so its warnings do not mix with the
    // new ones and `ok` does not carry over to a failed load.
    report = LoadResult();
    QJsonObject object;
    if (!checkHeader(bytes, "cvaudio", 1, &object, &report))
        return false;
    QStringList *warnings = &report.warnings;

    SessionData read;
    core::Id nextId = 0;
    {
        ObjectReader r(object, modelFileText("the session"), warnings);
        r.value(key("format"));
        r.value(key("version"));
        // A counter beyond the id range would hand out ids that the file cannot store
        // exactly; the ids read below set the counter instead.
        const qsizetype warned = warnings->size();
        // If readId has already added a warning, the list has grown past `warned` and no second
        // message is given for the same key. The counter goes back to 0 either way.
        if (readId(r, key("nextId"), &nextId) && nextId > kMaxSessionId) {
            if (warnings->size() == warned)
                r.outOfRange(key("nextId"));
            nextId = 0;
        }
        if (!r.value(key("settings")).isUndefined())
            settingsFromJson(r.readObject(key("settings")), &read.settings, warnings);
        for (const QJsonValue &v : r.readArray(key("markers")))
            read.markers.append(markerFromJson(v.toObject(), warnings));
        for (const QJsonValue &v : r.readArray(key("media")))
            read.media.append(mediaFromJson(v.toObject(), warnings, baseFolder));
        for (const QJsonValue &v : r.readArray(key("tracks")))
            read.tracks.append(trackFromJson(v.toObject(), warnings));
        for (const QJsonValue &v : r.readArray(key("clips")))
            read.clips.append(clipFromJson(v.toObject(), warnings));
        r.finish();
    }
    // Runs before repairSession, so the repair works on the media records as the probe leaves
    // them. Blocks are passed over because they are not read from `path`, and an empty probe skips
    // the whole step.
    if (probe) {
        for (MediaRef &media : read.media) {
            if (media.kind == MediaKind::File)
                probe(media);
        }
    }
    // Gets the counter by address, so report.nextId is set only afterwards and carries the value
    // the repair leaves.
    repairSession(read, &nextId, warnings);
    report.nextId = nextId;
    report.ok = true;
    // Copies the list of pointers, not the tracks and clips themselves; `read` gives up its share
    // when the function returns.
    if (data)
        *data = read;
    return true;
}

} // namespace cv::model
