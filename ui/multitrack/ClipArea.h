#pragma once

#include "core/Types.h"
#include "model/Clip.h"
#include "model/FrameRange.h"
#include "model/SessionData.h"
#include "ui/multitrack/Controller.h"
#include "ui/multitrack/TrackLayout.h"
#include "ui/multitrack/ValueScale.h"

#include <QByteArray>
#include <QFont>
#include <QHash>
#include <QImage>
#include <QPointF>
#include <QPointer>
#include <QRegion>
#include <QRectF>
#include <QWidget>

#include <memory>

class QDragMoveEvent;
class QMenu;
class QMimeData;
class QPainter;

namespace cv::model {
class Session;
}

namespace cv::ui::multitrack {

// What lies under a point of the clip area, finest first in the hit test's order of checks.
enum class HitZone : int {
    None = 0,
    TrackRow = 1,
    ClipBody = 2,
    ClipLeftEdge = 3,
    ClipRightEdge = 4,
    FadeInHandle = 5,
    FadeOutHandle = 6,
    CrossfadeHandle = 7,
    GainKnob = 8,
    GainLine = 9,
    ClipKeyframe = 10,
    ClipEnvelopeLine = 11,
    LaneKeyframe = 12,
    LaneLine = 13,
    LaneRow = 14,
};

struct HitResult {
    HitZone zone = HitZone::None;
    core::Id track = 0;
    core::Id lane = 0;
    core::Id clip = 0; // for a crossfade: the incoming clip
    model::EnvelopeRef envelope;
    core::Frames keyframeFrame = 0; // relative to the envelope's origin
    model::Crossfade crossfade;
};

enum class DragKind : int {
    None = 0,
    Move = 1, // or copy
    TrimStart = 2,
    TrimEnd = 3,
    StretchStart = 4,
    StretchEnd = 5,
    FadeIn = 6,
    FadeOut = 7,
    Crossfade = 8,
    Gain = 9,
    Slip = 10,
    Keyframes = 11,
    TimeSelection = 12,
    Marquee = 13,
    Hand = 14,
};

// One pointer gesture of the clip area, from the press to the release or Escape. Reset to
// this empty state between gestures.
struct DragState {
    DragKind kind = DragKind::None;
    HitResult hit;
    QPointF pressPos;
    QPointF currentPos;
    bool started = false;     // left the start radius (or a keyframe was added at the press)
    bool gestureOpen = false; // an undo gesture is open on `session`
    // The session the undo gesture was opened on: a rebind must not end or cancel a
    // gesture on the session bound after it.
    QPointer<model::Session> session;
    bool copyMode = false;
    bool toggleOnClick = false;
    core::Frames pressFrame = 0;
    core::Frames grabOffset = 0;
    model::Clip atPress;        // for a crossfade: the outgoing clip
    model::Clip partnerAtPress; // for a crossfade: the incoming clip
    QList<core::Id> moving;
    QList<core::Id> pressClips;
    QList<core::Id> pressTracks;
    model::FrameRange pressTimeRange;
    int pressTrackIndex = -1;
    int axisLock = 0; // 0 undecided, 1 horizontal, 2 vertical
    QList<core::Frames> keyframeFrames;
    core::Frames keyframeFrame = 0;
    double keyframeValue = 0.0;
    double pressScrollX = 0.0;
    int pressScrollY = 0;
    QString statusText;
};

// Where an envelope is drawn and how its values map to heights.
struct EnvelopeGeometry {
    ValueScale scale;
    double fallback = 0.0; // the value of an envelope without keyframes
    QRectF rect;
    core::Frames origin = 0;
    core::Frames maxLength = -1; // -1: no limit
    bool exists = false;
};

// The timeline's clip area: every row of the controller's layout across the visible time,
// each clip with its waveform, fades, crossfades, envelopes and badges, the automation lanes,
// and the pointer gestures, drops, menus, keys and wheel that arrange them. It keeps no
// session data: every paint and event reads the controller's current snapshot, and every
// edit is a command of the bound session, one undo step per drag.
class ClipArea : public QWidget
{
    Q_OBJECT
public:
    ClipArea(Controller *controller, QWidget *parent = nullptr);
    ~ClipArea() override;

    // ---- coordinates and geometry, in widget pixels
    core::Frames frameAt(double x) const;
    double xOf(double frame) const;
    QRectF clipRect(const model::Clip &clip) const;
    static QRectF bodyRect(const QRectF &clipRect);
    static bool isTall(const QRectF &clipRect) { return clipRect.height() >= 40.0; }
    QRectF envelopeRect(const model::Clip &clip) const;
    QPointF fadeInHandle(const model::Clip &clip) const;
    QPointF fadeOutHandle(const model::Clip &clip) const;
    QPointF gainKnob(const model::Clip &clip) const;
    double gainLineY(const model::Clip &clip) const;
    QPointF crossfadeHandle(const model::Crossfade &crossfade) const;
    QRectF laneRect(const TrackLayout::Row &row) const;
    static ValueScale clipEnvelopeScale(bool pan);
    static double envelopeY(const QRectF &rect, const ValueScale &scale, double value);
    QPointF clipKeyframePoint(const model::Clip &clip, bool pan, core::Frames frame, double value) const;
    EnvelopeGeometry envelopeGeometry(const model::EnvelopeRef &ref) const;
    QList<core::Id> audioTrackIds() const;
    int audioTrackIndexAt(double y) const;
    HitResult hitTest(const QPointF &point) const;

    const DragState &dragState() const { return m_drag; }
    bool dropActive() const { return m_dropActive; }
    core::Frames dropFrame() const { return m_dropFrame; }
    core::Id dropTrack() const { return m_dropTrack; }
    core::Frames razorFrame() const { return m_razorFrame; }

    // The paths a drag from the panels, the media browser or the desktop carries.
    static QStringList readDropPaths(const QMimeData *mime);

protected:
    bool event(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void invalidate();
    void onViewChanged();
    // Moves the background by whole pixels after a scroll and marks for painting only what
    // the move cannot carry: the band it exposes and what stands at the view's edges. False
    // when the change is not such a scroll.
    bool scrollCache(const ViewState &from, const ViewState &to);
    // What the background draws relative to the view's edges rather than to the timeline: the
    // names, badges and gain knob that stay in sight on clips running past an edge, and the
    // captions of bus and master rows. A scroll repaints these where they were and where they go.
    QRegion edgeRegion() const;
    void onSessionBound();
    void onTick();
    // The column the playhead stands in at `frame`, in the current view.
    int playheadColumn(core::Frames frame) const;

    // ---- painting
    void refreshCache();
    void paintBackground(QPainter &painter);
    void paintGrid(QPainter &painter, const QRectF &rect);
    void paintTrackRow(QPainter &painter, const model::SessionData &data, const TrackLayout::Row &row);
    void paintOverlay(QPainter &painter);
    void paintRecordings(QPainter &painter, double contentHeight);
    void paintClip(QPainter &painter, const model::SessionData &data, const model::Clip &clip,
                   const QColor &trackColour, const QList<model::Crossfade> &crossfades);
    // Draws `shape` antialiased, filled in `pen`'s colour or stroked with `pen`, from an image
    // kept of it at the same offset from whole pixels; false, drawing nothing, where that
    // could not give the pixels QPainter gives (a clipped or transformed painter, a shape
    // near the image's edge).
    bool drawStamp(QPainter &painter, const QPolygonF &shape, bool fill, const QPen &pen);
    // The name elided to `width` pixels in the painter's font.
    const QString &elidedName(const QPainter &painter, const QString &name, int width);
    void paintWaveform(QPainter &painter, const model::SessionData &data, const model::Clip &clip, const QRectF &body,
                       const QColor &colour);
    void paintFade(QPainter &painter, const model::Clip &clip, const model::Fade &fade, bool fadeIn,
                   const QColor &shade);
    void paintCrossfade(QPainter &painter, const model::Crossfade &crossfade, const TrackLayout::Row &row);
    void paintEnvelope(QPainter &painter, const model::Envelope &envelope, const model::EnvelopeRef &ref,
                       const EnvelopeGeometry &geometry, const QColor &colour);
    void paintLaneRow(QPainter &painter, const model::SessionData &data, const TrackLayout::Row &row);

    // ---- gestures
    void beginDrag(DragKind kind, const HitResult &hit, const QMouseEvent *event);
    void openUndo(const QString &text);
    void startDrag();
    // Rolls the gesture back on the session that opened it.
    void cancelDrag();
    void updateHover(const QPointF &point, Qt::KeyboardModifiers modifiers);
    bool addKeyframe(const QPointF &point);
    void pressOnClipZones(const HitResult &hit, const QMouseEvent *event, bool editable, const QString &tool);
    void finishClick(const DragState &drag, const QPointF &point, Qt::KeyboardModifiers modifiers);
    // Closes (commit) or cancels the gesture a drag holds, only on its own session.
    static void closeGesture(DragState &drag, bool commit);

    // ---- drag steps
    void dragStep(const QPointF &point, Qt::KeyboardModifiers modifiers);
    void stepMove(const model::SessionData &data, const model::Clip &clip, double dx, double dy, double y,
                  Qt::KeyboardModifiers modifiers);
    void stepTrim(const model::SessionData &data, const model::Clip &clip, double x);
    void stepStretch(const model::Clip &clip, double x);
    void stepFade(const model::Clip &clip, double dx, double dy);
    void stepCrossfade(double x, double dy, Qt::KeyboardModifiers modifiers);
    void stepGain(double dy, Qt::KeyboardModifiers modifiers);
    void stepSlip(const model::SessionData &data, const model::Clip &clip, double dx);
    void stepKeyframes(const QPointF &point, double dx, double dy, Qt::KeyboardModifiers modifiers);
    void stepTimeSelection(const model::SessionData &data, const QPointF &point);
    void stepMarquee(const model::SessionData &data, const QPointF &point);

    // ---- drop and menus
    void acceptDrag(QDragMoveEvent *event);
    void updateDropTarget(const QPointF &position, bool active);
    void fillTimelineMenu(QMenu *menu, core::Frames frame);
    // An entry of the menu's own that runs the Controller's command of that id.
    void addCommandEntry(QMenu *menu, const char *commandId, const QString &objectName, const QString &text);

    QPointer<Controller> m_controller;
    // The background layer, opaque, in device pixels: an image rather than a pixmap so the
    // waveform columns can be stored into its rows (ColumnLines).
    QImage m_cache;
    bool m_cacheValid = false;
    ViewState m_cacheView;  // the view the cache shows
    // Parts of a valid cache still to paint after a scroll, each painted in a pass of its own:
    // a few bands rather than the many pieces a region cuts them into.
    QList<QRect> m_cacheDirty;
    QRegion m_cacheEdges;   // edgeRegion() of m_cacheView
    // Where the background is being painted: anything wholly outside is skipped.
    QRect m_paintArea;
    // The playhead the picture shows, taken where its strips are marked for painting (the
    // tick, a scroll): every paint draws it there rather than where the transport has got to
    // meanwhile, so the strips the next tick marks erase the very line that was drawn.
    core::Frames m_shownPlayhead = 0;
    DragState m_drag;
    QRectF m_rubberBand;
    core::Frames m_razorFrame = -1;
    bool m_dropActive = false;
    core::Frames m_dropFrame = 0;
    core::Id m_dropTrack = 0;
    QRect m_recordingDirty;
    // Clip names as last elided for the name strip, by name: most clips keep their width from
    // one paint to the next, and eliding measures the text.
    struct ElidedName {
        QFont font;
        int width = 0;
        QString text;
    };
    QHash<QString, ElidedName> m_elidedNames;
    // Antialiased shapes as drawn on transparent pixels, by their exact geometry and pen:
    // fades of one shape recur along a session and in every paint of the same view, and
    // QPainter's fill of one costs far more than blending its image.
    QHash<QByteArray, QImage> m_stamps;
};

} // namespace cv::ui::multitrack
