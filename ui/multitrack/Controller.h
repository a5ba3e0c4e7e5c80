#pragma once

#include "core/ChannelLayout.h"
#include "core/Types.h"
#include "model/Clip.h"
#include "model/FrameRange.h"
#include "model/SessionChange.h"
#include "model/SessionData.h"
#include "model/Track.h"
#include "services/MultitrackService.h"
#include "services/OpResult.h"
#include "services/Session.h"
#include "services/SessionItem.h"
#include "services/live/RecordingService.h"
#include "services/live/TransportService.h"
#include "ui/multitrack/TrackLayout.h"
#include "ui/multitrack/WaveformCache.h"
#include "ui/panels/framework/Command.h"
#include "ui/panels/framework/EditorServices.h"
#include "ui/panels/framework/Panel.h"

#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

class QAction;
class QKeySequence;
class QMenu;

namespace cv::engine {
class TrackMeter;
}

namespace cv::model {
class Session;
class SessionSelection;
struct SessionData;
}

namespace cv::services {
class EngineHost;
class LiveRecordingPeaks;
}

namespace cv::ui::multitrack {

// Clips copied in the multitrack view, kept by the controller across sessions. Element i of
// each list describes the same clip: its record with the start made relative to the earliest
// copied clip, its audio track's distance below the topmost copied one, and the medium it
// plays (empty when the session had none).
struct ClipClipboard {
    QList<model::Clip> clips;
    QList<int> trackOffsets;
    QList<model::MediaRef> media;

    bool isEmpty() const { return clips.isEmpty(); }
};

// The part of the view that belongs to one session item: kept while another item is bound
// and brought back when this one is bound again.
struct ViewState {
    double framesPerPixel = 512.0;
    double scrollX = 0.0; // frames at the left edge of the clip area, >= 0
    int scrollY = 0;      // pixels scrolled down, >= 0
    QSet<core::Id> collapsedTracks;
    QSet<core::Id> automationShownTracks;
    bool showVolumeEnvelopes = true;
    bool showPanEnvelopes = true;
    bool wideStrips = true;

    bool operator==(const ViewState &) const = default;
};

// Which beat lines the bars-and-beats grid shows at the present zoom.
struct MusicalGrid {
    bool beats = false;  // beat lines are drawn and snapped to
    int subdivision = 1; // divisions of a beat: 1, 4 or 16

    // The lines the tempo map lays out for it, the same for painting, snapping and nudging.
    model::GridSpec spec() const { return model::GridSpec{beats ? 1 : 0, subdivision}; }
};

// What a dragged clip edge, keyframe or selection edge snaps to.
struct SnapTargets {
    bool clips = true;
    bool markers = true;
    bool playhead = true;
    bool grid = true;
};

// One armed track of a running recording: where its take starts and how far it has got.
struct RecordingLane {
    core::Id track = 0;
    qint64 start = 0;
    qint64 end = 0;
};

// The one object behind the multitrack timeline and mixer pages. It binds the active
// session item of the services Session, keeps a snapshot of its data and the view state per
// item (zoom, scroll, collapsed tracks, shown lanes, view options), follows the transport with
// a 33 ms tick while an item is bound, plays, locates and records through the engine host's
// services of its Session (nothing plays or records while that Session has no host), turns
// control gestures into one undo step each or, while the transport writes automation, into
// live automation, and relays every change of the model, the selection, the item and the UI
// state to the pages as its own signals. The pages keep no view or session state of their own:
// they read the controller's and repaint on its signals.
//
// Main thread only; every connection is direct. The engine's position and meters are read
// as the engine publishes them (the meters under the player's meter lock).
class Controller : public QObject
{
    Q_OBJECT
public:
    using GestureKey = quint64;
    struct GestureState {
        quint64 handle = 0; // the automation lane being written; 0 when not writing
        bool writing = false;
        double value = 0.0;
        bool edited = false; // the track's own value was changed by the gesture
    };

    Controller();
    ~Controller() override;

    // ---- binding
    // Takes the panel services and binds their active session item; the same services
    // Session and UI state again only refresh the kept copy.
    void attach(const panels::EditorServices &services);
    const panels::EditorServices &editorServices() const { return m_services; }
    // Binds another session item, or unbinds with null. Ends what ran on the item bound so
    // far: its recording, its automation pass and every open control gesture.
    void bindItem(services::SessionItem *item);
    services::SessionItem *item() const { return m_item.data(); }
    // Whether the services Session has a multitrack session open, bound or in another tab.
    bool hasOpenSession() const;
    model::Session *session() const;
    model::SessionSelection *selection() const;
    // The bound session's current data; null when unbound. Callers take a fresh one for
    // every paint or event.
    std::shared_ptr<const model::SessionData> snapshot() const { return m_snapshot; }
    // An item is bound, no operation runs on it and it is not read-only.
    bool isEditable() const;
    // `ok`; a refusal shows the bound session's last error.
    bool reportIfRefused(bool ok);
    // Through the shell's transient notice; nothing for an empty text.
    void showError(const QString &text);
    void showMixer();
    // Follows a job: its message when it ends (unless cancelled), and on success the file to
    // open, when one is given. Id 0 shows why the job did not start.
    void watchJob(int jobId, const QString &title, const QString &openWhenDone = {});

    // ---- UI state
    // The time format index 0..6 (0 decimal, 1 samples, 2..5 SMPTE 24, 25, 29.97 drop, 30, 6
    // bars and beats): the bus's "cv.timeFormat", else the UI state's own format.
    int timeFormat() const;
    // "time-selection", "razor", "slip", "hand", "zoom", or "move" for anything else.
    QString activeTool() const;
    void setStatusHint(const QString &hint);
    void setHoverFrame(qint64 frame);
    // Setting "multitrack/headerWidth", 200..520, default 248; read once.
    int headerWidth();
    void setHeaderWidth(int width, bool persist);

    // ---- commands
    // The action of a command id; null when none.
    QAction *action(const QString &id) const { return m_table.action(id); }
    QList<PanelMenuEntry> menuEntries() const { return m_table.menuEntries(); }
    // The whole Multitrack or Clip submenu that command sits in, with its title, added to a
    // context menu; null when the command sits in none.
    QMenu *addCommandSubmenu(QMenu *menu, const QString &id, const QString &objectName) const
    {
        return m_table.addSubmenuOf(menu, id, objectName);
    }
    // Re-evaluates every command's enabled and checked state.
    void updateActions();

    // ---- context menus: each adds its items to the caller's menu, built anew every time
    void fillClipMenu(QMenu *menu, core::Id clip);
    void fillTrackMenu(QMenu *menu, core::Id track);
    void fillCrossfadeMenu(QMenu *menu, const model::Crossfade &crossfade);
    void fillFadeMenu(QMenu *menu, core::Id clip, bool fadeIn);
    void fillKeyframeMenu(QMenu *menu);
    void fillAddLaneMenu(QMenu *menu, core::Id track);
    void fillLaneMenu(QMenu *menu, core::Id track, core::Id lane);
    void fillAutomationModeMenu(QMenu *menu, core::Id track);
    void fillInputMenu(QMenu *menu, core::Id track);
    void fillOutputMenu(QMenu *menu, core::Id track);
    // Apply receives "" (the automatic colour) or "#rrggbb".
    void fillColorMenu(QMenu *menu, const std::function<void(const QString &)> &apply);
    // Apply receives the id of an effect that can run in a rack.
    void fillEffectMenu(QMenu *menu, const std::function<void(const QString &)> &apply);

    // ---- edits of the bound session: each does nothing unless it is editable, is one undo
    // step, and shows the model's reason when refused
    core::Id addTrack(int kind, const core::ChannelLayout &layout);
    // A marker over the time selection, else at the playhead.
    void addMarker();
    // A marker at that start, named by the program's rule for new markers.
    void addMarkerAt(core::Frames start, core::Frames length = 0);
    core::Id ensureAutomationLane(core::Id track, const model::AutomationTarget &target);
    core::Id addSend(core::Id track, core::Id bus);
    void clearClipEnvelope(core::Id clip, bool pan);
    void bounceClipsInPlace();
    void bounceToNewTrack(int scopeKind);

    // The selected clips with every member of their groups.
    QList<core::Id> selectedClipIds() const;
    // The selected tracks, else the active track alone.
    QList<core::Id> targetTracks() const;
    void deleteSelection();
    void rippleDeleteTime(bool allTracks);
    void splitClips(qint64 frame, const QList<core::Id> &clips);
    void splitAtPlayhead();
    void splitClipAt(core::Id clip, qint64 frame, bool allClips);
    void trimToTimeSelection();
    void duplicateClips();
    void nudgeClips(int direction);
    void setClipsLoop(bool on);
    void setFadeCurve(bool fadeIn, int curve);
    void removeFades();
    void resetStretchAndPitch();
    // Works on read-only and busy sessions too.
    void selectAllClips();
    void editClipSource(core::Id clip);

    void deleteTracks(const QList<core::Id> &ids);
    void duplicateTracks(const QList<core::Id> &ids);
    void moveTrack(core::Id track, int index);
    void setTrackHeight(const QList<core::Id> &ids, int height);
    void setTempo(double bpm, int beatsPerBar, int beatUnit);
    core::Id addEffect(const model::RackRef &rack, const QString &effectId, int index);
    // Asks the effects rack, through the UI state, for the editor of the effect.
    void openEffectEditor(const model::RackRef &rack, core::Id effect);
    void deleteSelectedKeyframes();
    void setKeyframeInterpolation(int interpolation);

    // ---- clip clipboard
    const ClipClipboard &clipboard() const { return m_clipboard; }
    // Works on read-only and busy sessions too.
    void copyClips();
    void cutClips();
    void pasteClips();
    // The audio track a paste starts from; 0 when none.
    core::Id targetAudioTrack() const;

    // ---- mixdown and dropped files
    // Kind 0 the whole session, 1 the time selection, 2 the selected clips, 3 the target tracks.
    services::MixdownScope mixdownScope(int kind) const;
    void mixdownToNewFile(int kind);
    // Dropped audio files as clips back to back from the frame, on the track or, when it is
    // no audio track, on a new one; one undo step. True when they were inserted.
    bool insertFiles(const QStringList &paths, core::Id track, qint64 frame);

    // ---- view state, zoom, layout and snapping
    const ViewState &viewState() const { return m_viewState; }
    const TrackLayout &layout() const { return m_layout; }
    WaveformCache *waveformCache() { return &m_waveformCache; }
    int viewWidth() const { return m_viewWidth; }
    int viewHeight() const { return m_viewHeight; }
    // Zooms about the pixel column anchorX of the clip area, the frame under it staying put.
    void setZoom(double framesPerPixel, double anchorX);
    void setScrollX(double frames);
    void setScrollY(int pixels);
    // The clip area's size, reported by the clip area.
    void setViewSize(int width, int height);
    // Scrolls so that the frame is visible, at a quarter of the view when it was not.
    void revealFrame(qint64 frame);
    void scrollTrackIntoView(core::Id track);
    // The timeline's extent in frames: the session and 30 s more, at least 60 s, and 10 s
    // past the playhead and the time selection.
    qint64 timelineLength() const;
    int maxScrollY() const;
    void setSnapIndicator(qint64 frame);
    qint64 snapIndicator() const { return m_snapIndicatorFrame; }
    void setTrackCollapsed(core::Id track, bool collapsed);
    void setAutomationShown(core::Id track, bool shown);
    void setEnvelopeVisibility(bool volume, bool pan);
    void setWideStrips(bool wide);
    bool stretchMode() const { return m_stretchMode; }
    void setStretchMode(bool on);
    void relayout();
    const SnapTargets &snapTargets() const { return m_snap; }
    void setSnapTargets(const SnapTargets &targets) { m_snap = targets; }
    // The frame snapped to the nearest target within 8 pixels; unchanged when snapping is off.
    qint64 snap(qint64 frame, const QList<core::Id> &excludedClips = {}, bool *snapped = nullptr) const;
    // A range snapped by whichever of its edges needs the smaller move; its new start.
    qint64 snapRange(qint64 start, qint64 length, const QList<core::Id> &excludedClips = {},
                     bool *snapped = nullptr) const;
    // False unless the session shows bars and beats.
    bool musicalGrid(MusicalGrid *out) const;
    QString formatTime(qint64 frame) const;
    QString formatDuration(qint64 frames) const;
    // The readings of the texts above: `fallback` with `ok` false when the text does not read.
    // A position reads in the metre in force at `fallback`, where the edited item stood.
    qint64 parseTime(const QString &text, qint64 fallback, bool *ok = nullptr) const;
    qint64 parseDuration(const QString &text, qint64 fallback, bool *ok = nullptr) const;

    // ---- control gestures and automation
    // A control of a track grabbed, moved, released. While the transport plays and the
    // track's mode is Write, Latch or Touch the values are written as automation; otherwise
    // the whole drag is one undo step ("Track Volume", "Track Pan", "Mute Track", "Send
    // Level", "Edit Effect"). Values are in the target's unit: dB, -1..1, 0 or 1.
    void beginGesture(core::Id track, const model::AutomationTarget &target);
    void setGestureValue(core::Id track, const model::AutomationTarget &target, double value);
    void endGesture(core::Id track, const model::AutomationTarget &target);
    // What a control shows: the value being written, a held one, else the automation curve
    // at the playhead or the track's own value.
    double gestureValue(const model::Track &track, const model::AutomationTarget &target) const;
    // The track's automation plays the target: its mode is not Off and an enabled lane of the
    // target holds keyframes. The controls then show the lane, and the track's own value is
    // heard only once the mode is Off or the lane disabled.
    bool automationDrives(const model::Track &track, const model::AutomationTarget &target) const;
    // "Volume follows its automation (Read)." where the automation drives the target; empty
    // where the track's own value is heard.
    QString automationNote(const model::Track &track, const model::AutomationTarget &target) const;
    bool hasOpenGestures() const { return !m_gestures.isEmpty(); }
    // ---- transport and recording
    services::TransportService *transport();
    qint64 playheadFrame() const;
    bool isPlaying() const;
    qint64 cursorFrame() const { return m_cursorFrame; }
    void locate(qint64 frame);
    void scrubBegin(qint64 frame);
    void scrubTo(qint64 frame);
    void scrubEnd();
    model::FrameRange loopRange() const { return m_loopRange; }
    void setLoopRange(const model::FrameRange &range);
    services::LiveRecordingPeaks *livePeaks() const;
    // The engine's meter of the track (the master's for the master); null when none.
    std::shared_ptr<engine::TrackMeter> trackMeters(core::Id track) const;
    bool punch() const { return m_punch; }
    void setPunch(bool on) { m_punch = on; }
    bool loopRecord() const { return m_loopRecord; }
    void setLoopRecord(bool on) { m_loopRecord = on; }
    bool isRecording() const { return m_recording; }
    // Whether the views' tick runs: while a bound session plays, records, locates or holds a
    // cut-off drag, and for a few seconds after anything it shows changed (meters fall).
    bool isTicking() const;
    qint64 recordStartFrame() const { return m_recordStartFrame; }
    const QList<RecordingLane> &recordingLanes() const { return m_recordingLanes; }
    void toggleRecord();
    // Records into the armed audio tracks; false, with the reason shown, when it did not start.
    bool startRecording();
    void stopRecording();

    bool eventFilter(QObject *watched, QEvent *event) override;

signals:
    void sessionBound();
    // An item was opened or closed in the services Session (or the Controller was attached).
    void openItemsChanged();
    void modelChanged(const cv::model::SessionChange &change);
    void layoutChanged();
    void viewChanged();
    void selectionChanged();
    void uiStateChanged();
    void tick();
    void busyChanged();
    void renameTrackRequested(cv::core::Id trackId);
    void headerWidthChanged();

private slots:
    void onTick();
    void wakeTick();
    void onSessionChanged(const cv::model::SessionChange &change);
    void onItemAboutToClose(cv::services::OpenItem *item);
    void onOperationFinished(int id, const cv::services::OpResult &result);

private:
    services::EngineHost *engineHost() const;
    services::TransportService *boundTransport() const;
    // The command table, built once by the constructor.
    void createActions();
    // The row with its trigger (given the check state the action has after the click) and
    // its state rules: enabled (none: stays enabled) and checked (none: not checkable).
    QAction *makeAction(Command command, const std::function<void(bool)> &trigger,
                        const std::function<bool()> &enabled, const std::function<bool()> &checked = {});
    void addMenuSeparator(const QString &menu, const QString &section);
    void openHostDialog(const QString &id);
    // Whether every selected clip exists and the property holds for each.
    bool allSelectedClips(const std::function<bool(const model::Clip &)> &property) const;
    // The crossfade's two clip fades changed alike, one undo step.
    void applyToCrossfade(const model::Crossfade &crossfade, const std::function<void(model::Fade &)> &change);
    void bindActiveItem();
    void connectItem();
    void disconnectItem();
    ViewState freshViewState() const;
    void followPlayhead(qint64 frame);
    // Ends every open control gesture on the bound session: a writing one releases its lane,
    // a plain one closes its undo step.
    void closeGestures();
    void releaseWrite(quint64 handle);
    void onRecordingStopped(const services::OpResult &result);
    void updateRecordingLanes();
    // A job's end or a recording must not pull the user away from what they are doing.
    bool userIsBusy() const;

    QPointer<services::TransportService> m_transportService;
    int m_headerWidthCache = 0;
    panels::EditorServices m_services;
    bool m_attached = false;
    QPointer<services::Session> m_servicesSession; // guards the record's raw pointer
    QPointer<services::SessionItem> m_item;
    std::shared_ptr<const model::SessionData> m_snapshot;
    ViewState m_viewState;
    TrackLayout m_layout;
    WaveformCache m_waveformCache;
    int m_viewWidth = 800;
    int m_viewHeight = 400;
    QHash<const services::OpenItem *, ViewState> m_savedViewStates;
    SnapTargets m_snap;
    bool m_punch = false;
    bool m_loopRecord = false;
    bool m_stretchMode = false;
    qint64 m_snapIndicatorFrame = -1;
    QTimer m_tickTimer;
    int m_quietTicks = 0;
    qint64 m_cursorFrame = 0;
    qint64 m_lastTickFrame = -1;
    bool m_lastEditable = false;
    bool m_wasPlaying = false;
    model::FrameRange m_loopRange;
    QHash<const services::OpenItem *, qint64> m_savedCursors;
    QHash<int, QString> m_jobTitles;
    QHash<int, QString> m_mixdownPaths;
    QHash<GestureKey, GestureState> m_gestures;
    // Drags that a switch of items cut off: the control still sends values and a release,
    // which must not reach the session bound now (its track ids may be the same).
    QSet<GestureKey> m_cutOffGestures;
    QHash<GestureKey, double> m_heldValues;
    QPointer<services::RecordingService> m_recordingService;
    bool m_recording = false;
    qint64 m_recordStartFrame = 0;
    QList<RecordingLane> m_recordingLanes;
    CommandTable m_table{this};
    ClipClipboard m_clipboard;
    QList<QMetaObject::Connection> m_serviceConnections;
    QList<QMetaObject::Connection> m_itemConnections;
};

} // namespace cv::ui::multitrack
