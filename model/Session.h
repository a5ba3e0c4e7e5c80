#pragma once

#include "core/Types.h"
#include "model/LoadResult.h"
#include "model/SessionChange.h"
#include "model/SessionData.h"
#include "model/SessionFile.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace cv::model {

// One open multitrack session: the current immutable SessionData snapshot, at most
// 500 undo steps before it, grouped edits (gestures, which nest), the clean state
// against the last save, the read-only state of a session written by a newer version
// and the counter that numbers every new entity. Main thread only; other threads
// read the snapshots they took from data().
//
// Every command copies the current snapshot, checks, changes the copy and commits
// it with its undo text; a refusal returns false (or 0) with the reason in
// lastError() and changes nothing, and a result equal to the current state succeeds
// without a step or a signal.
class Session : public QObject
{
    Q_OBJECT
public:
    static constexpr int HistoryLimit = 500;

    explicit Session(QObject *parent = nullptr);
    ~Session() override;

    std::shared_ptr<const SessionData> data() const;
    quint64 revision() const;
    QString lastError() const;
    bool isReadOnly() const;
    bool isClean() const;

    bool inGesture() const;
    int historyIndex() const;
    bool canUndo() const;
    bool canRedo() const;
    QString undoText() const;
    QString redoText() const;
    QStringList historyTexts() const;
    bool undo();
    bool redo();
    bool setHistoryIndex(int index);
    void clearHistory();
    // Joins the last `count` steps into one with `undoText`; no redo step may exist.
    bool mergeUndoSteps(int count, const QString &undoText);
    // Runs `edit`; while it runs, its commits replace the last step instead of adding
    // steps. True when the last step took a new state.
    bool amendLastStep(const std::function<void()> &edit);

    void beginGesture(const QString &undoText);
    // True when the outermost level recorded a step.
    bool endGesture();
    void cancelGesture();

    // The current snapshot becomes the saved state.
    void markClean();
    // Replaces the whole session (repaired) and its history; an empty text reads "Open".
    void reset(const SessionData &data, const QString &undoText = {});
    // Reads a session file and resets to it; a file of a newer version leaves the
    // session read-only. `report` may be null. On failure nothing changes. The probe, when
    // given, reads each file medium as it is on disk (sessionFromJson).
    bool load(const QByteArray &json, LoadResult *report = nullptr, const QString &baseFolder = {},
              const MediaProbe &probe = {});
    // The session file text of the current snapshot.
    QByteArray toJson(const QString &baseFolder) const;

    // Settings, markers and media.
    bool setSettings(int sampleRate, int bitDepth, const core::ChannelLayout &master);
    bool setMetronome(const Metronome &metronome);
    bool setName(const QString &name);
    bool setNotes(const QString &notes);
    bool setTempo(double bpm, int beatsPerBar, int beatUnit);
    bool setTempoMap(const TempoMap &events);
    core::Id addMarker(const Marker &marker);
    bool editMarker(const Marker &marker, const QString &undoText = {});
    bool deleteMarkers(const QList<core::Id> &ids);
    core::Id mergeMarkers(const QList<core::Id> &ids);
    core::Id addMedia(const MediaRef &media);
    bool relinkMedia(core::Id mediaId, const QString &path);
    bool updateMedia(const MediaRef &media);
    // Drops the media no clip plays; true also when there were none.
    bool removeUnusedMedia();
    // For media files that were moved on disk: every file medium whose path is a key of
    // `moves` takes the new path (and loses its relative path) in the current state and
    // in every undo and redo step, without a step of its own, so that no step points at
    // where the files were. True when the current state changed.
    bool relocateMediaFiles(const QHash<QString, QString> &moves);

    // Clip properties.
    core::Id addClip(const Clip &clip, const QString &undoText = {});
    // A negative length reaches to the end of the medium.
    core::Id addMediaClip(core::Id trackId, core::Id mediaId, core::Frames start,
                          core::Frames sourceOffset, core::Frames length);
    bool editClip(core::Id clipId, const QString &undoText, const std::function<bool(Clip &)> &edit);
    bool setClipAutoCrossfade(const QList<core::Id> &clipIds, bool on);
    bool setClipColor(const QList<core::Id> &clipIds, const QString &color);
    bool setClipGain(const QList<core::Id> &clipIds, double gainDb);
    bool setClipLocked(const QList<core::Id> &clipIds, bool locked);
    bool setClipMute(const QList<core::Id> &clipIds, bool mute);
    bool setClipFadeIn(core::Id clipId, const Fade &fade);
    bool setClipFadeOut(core::Id clipId, const Fade &fade);
    bool setClipLoop(core::Id clipId, bool loop);
    bool setClipName(core::Id clipId, const QString &name);
    bool setClipPitch(core::Id clipId, double semitones, double cents);
    bool setClipStretch(core::Id clipId, double ratio, bool scaleLength);
    bool slipClip(core::Id clipId, core::Frames delta);
    bool trimClipStart(core::Id clipId, core::Frames start);
    bool trimClipEnd(core::Id clipId, core::Frames end);
    // The clip plays another medium from an offset; a negative length keeps the clip's
    // length. The length is cut to what the medium holds and the fades fitted to it.
    bool replaceClipSource(core::Id clipId, core::Id mediaId, core::Frames sourceOffset, core::Frames length);
    bool setClipStretchQuality(core::Id clipId, StretchQuality quality);

    // Clip arrangement.
    QList<core::Id> duplicateClips(const QList<core::Id> &clipIds, core::Frames offset);
    core::Id groupClips(const QList<core::Id> &clipIds);
    bool ungroupClips(const QList<core::Id> &clipIds);
    bool moveClips(const QList<core::Id> &clipIds, core::Frames delta, int trackDelta);
    // Puts the unlocked clips on another audio track, each at its time.
    bool moveClipsToTrack(const QList<core::Id> &clipIds, core::Id trackId);
    bool deleteClips(const QList<core::Id> &clipIds);
    bool rippleDelete(const QList<core::Id> &clipIds);
    bool rippleDeleteTime(FrameRange range, const QList<core::Id> &trackIds);
    bool rippleDeleteTimeAllTracks(FrameRange range);
    QList<core::Id> splitClips(const QList<core::Id> &clipIds, core::Frames frame);
    bool bringToFront(const QList<core::Id> &clipIds);
    bool sendToBack(const QList<core::Id> &clipIds);

    // Tracks. An index of -1 places a new track just above the master.
    core::Id addTrack(TrackKind kind, const core::ChannelLayout &layout, const QString &name = {}, int index = -1);
    core::Id duplicateTrack(core::Id trackId);
    bool deleteTracks(const QList<core::Id> &trackIds);
    bool moveTrack(core::Id trackId, int index);
    // Replaces several fields at once; the routing rules are checked afterwards.
    bool editTrack(core::Id trackId, const QString &undoText, const std::function<bool(Track &)> &edit);
    bool setTrackName(core::Id trackId, const QString &name);
    bool setTrackColor(core::Id trackId, const QString &color);
    bool setTrackHeight(core::Id trackId, int height);
    bool setTrackVolume(core::Id trackId, double volumeDb);
    bool setTrackPan(core::Id trackId, double pan);
    bool setTrackMute(core::Id trackId, bool mute);
    bool setTrackSolo(core::Id trackId, bool solo);
    bool setTrackSoloSafe(core::Id trackId, bool soloSafe);
    bool setTrackPhaseInvert(core::Id trackId, bool invert);
    bool setTrackRecordArm(core::Id trackId, bool arm);
    bool setTrackInputMonitor(core::Id trackId, bool monitor);
    bool setTrackInput(core::Id trackId, const InputSource &input);
    bool setTrackOutput(core::Id trackId, core::Id output);
    bool setTrackAutomationMode(core::Id trackId, AutomationMode mode);
    // The channels of an audio track or bus; the master's are a session setting.
    bool setTrackLayout(core::Id trackId, const core::ChannelLayout &layout);

    // Racks and effects; an index of -1 appends.
    core::Id addEffect(const RackRef &rack, const QString &effectId, const core::ParamValues &values,
                       int index = -1, const QString &preset = {});
    bool removeEffect(const RackRef &rack, core::Id instanceId);
    bool moveEffect(const RackRef &rack, core::Id instanceId, int index);
    bool replaceEffect(const RackRef &rack, core::Id instanceId, const QString &effectId,
                       const core::ParamValues &values, const QString &preset = {});
    bool setEffectBypass(const RackRef &rack, core::Id instanceId, bool bypass);
    bool setEffectParam(const RackRef &rack, core::Id instanceId, const QString &paramId, double value);
    bool setEffectParams(const RackRef &rack, core::Id instanceId, const core::ParamValues &values,
                         const QString &preset = {});
    bool setEffectWetDry(const RackRef &rack, core::Id instanceId, double wetDry);
    // Takes the pre-fader flag, bypass and gains of `options`, never its effects.
    bool setRackOptions(const RackRef &rack, const EffectRack &options);

    // Sends, automation lanes and keyframes.
    core::Id addSend(core::Id trackId, core::Id targetId, double levelDb, bool preFader);
    bool setSend(core::Id trackId, const Send &send);
    bool removeSend(core::Id trackId, core::Id sendId);
    // The id of the lane for that target, added when the track has none.
    core::Id addLane(core::Id trackId, const AutomationTarget &target);
    bool removeLane(core::Id trackId, core::Id laneId);
    bool setLaneEnabled(core::Id trackId, core::Id laneId, bool enabled);
    bool setLaneVisible(core::Id trackId, core::Id laneId, bool visible);
    bool setEnvelope(const EnvelopeRef &ref, const Envelope &envelope, const QString &undoText = {});
    bool setKeyframe(const EnvelopeRef &ref, const Keyframe &key);
    bool removeKeyframes(const EnvelopeRef &ref, const QList<core::Frames> &frames);
    bool moveKeyframes(const EnvelopeRef &ref, const QList<core::Frames> &frames, core::Frames frameOffset,
                       double valueOffset);
    bool setKeyInterpolation(const EnvelopeRef &ref, const QList<core::Frames> &frames, Interp interp);
    bool clearEnvelopeRange(const EnvelopeRef &ref, FrameRange range);
    bool thinEnvelope(const EnvelopeRef &ref, double tolerance);

signals:
    void sessionReset();
    void changed(const cv::model::SessionChange &change);
    void undoStateChanged();
    void cleanChanged(bool clean);

protected:
    // The building blocks of every command.
    bool checkWritable();
    void commit(const QString &undoText, const SessionData &data);
    bool commitIfChanged(const QString &undoText, const SessionData &data);
    bool applyClipEdit(core::Id clipId, const QString &undoText,
                       const std::function<bool(Clip &, SessionData &)> &edit);
    bool applyClipsEdit(const QList<core::Id> &clipIds, const QString &undoText,
                        const std::function<void(Clip &)> &edit);
    bool applyTrackEdit(core::Id trackId, const QString &undoText,
                        const std::function<bool(Track &, SessionData &)> &edit);
    Track *trackForEdit(SessionData &data, core::Id trackId);
    Clip *clipForEdit(SessionData &data, core::Id clipId);
    void assignTrackIds(Track &track);
    // The next id of the session's counter, taken.
    core::Id takeId();
    void setLastError(const QString &message);

private:
    // The rack edit path: `edit` gets the rack and its track (null for a clip's rack).
    bool applyRackEdit(const RackRef &rack, const QString &undoText,
                       const std::function<bool(EffectRack &, Track *)> &edit);
    bool applyEnvelopeEdit(const EnvelopeRef &ref, const QString &undoText,
                           const std::function<bool(Envelope &)> &edit);
    // New ids for the effects of `rack` that `before` did not hold, have none, or
    // repeat an earlier effect's id.
    void assignRackIds(EffectRack &rack, const EffectRack *before);

    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace cv::model
