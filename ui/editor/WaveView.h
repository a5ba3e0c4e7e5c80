#pragma once

#include "model/Marker.h"
#include "model/WaveSelection.h"
#include "ui/editor/SpectralTiles.h"
#include "ui/editor/ViewRange.h"
#include "ui/editor/WavePalette.h"
#include "ui/panels/framework/ViewCommands.h"

#include <QElapsedTimer>
#include <QHash>
#include <QImage>
#include <QList>
#include <QPixmap>
#include <QPointF>
#include <QPointer>
#include <QRect>
#include <QTimer>
#include <QWidget>

#include <map>
#include <memory>
#include <utility>

class QAction;
class QLineEdit;

namespace cv::model {
struct WaveChange;
}

namespace cv::services {
class LiveRecordingPeaks;
class OpenItem;
class WaveItem;
}

namespace cv::ui::editor {

class Actions;
class Hub;
class WaveformData;
class Workers;

using SpectralSettings = SpectralTiles::Settings;

// The waveform editor's central widget: the session's active audio file in one column of
// bands (an overview strip of the whole file, a time ruler with a marker strip, a waveform
// lane per channel and, while the spectral display shows, a split handle and a spectral lane
// per channel) beside a gutter with the amplitude and frequency scales and a button per
// channel. It owns the worker pool its display data is computed on; overview, ruler and lane
// pictures are cached under keys made of everything that shapes them.
//
// Its view commands act on its file: the zooms and locate are its own, the edit commands
// are the editor's command rows run on that file, as the Edit menu runs them.
//
// Main thread only. The destructor waits for the worker pool before anything else goes.
class WaveView : public QWidget, public ViewCommands
{
    Q_OBJECT
public:
    static constexpr int gutterWidth = 66;
    static constexpr int overviewHeight = 30;
    static constexpr int rulerHeight = 36;
    static constexpr int tickBandHeight = 20;
    static constexpr int contentTop = overviewHeight + rulerHeight; // 66
    static constexpr int splitHandleHeight = 6;

    enum class HitZone { None, Overview, Ruler, WaveLane, SpectralLane, SplitHandle, AmplitudeGutter, SpectralGutter, ChannelButton };
    struct Hit {
        HitZone zone = HitZone::None;
        int lane = -1;
    };

    // What the view remembers of an item it was bound to.
    struct SavedView {
        ViewRange range;
        AmplitudeZoom amplitude;
        bool valid = false;
        quint64 selectedMarker = 0;
    };

    // Raster images, written directly by the lane rendering.
    struct LanePixmaps {
        QString key;
        QImage normal;
        QImage selected;
        // The key the selected picture was drawn for; it is drawn again, in the same
        // storage, once the key moves on and a selection shows.
        QString selectedKey;
    };

    explicit WaveView(Hub *hub, QWidget *parent = nullptr);
    ~WaveView() override;

    Hub *hub() const;
    services::WaveItem *item() const;
    WaveformData *waveform() const { return m_waveform; }
    SpectralTiles *spectralTiles() const { return m_spectralTiles; }
    const ViewRange &range() const { return m_range; }
    const AmplitudeZoom &amplitude() const { return m_amplitude; }
    double spectralSplit() const { return m_spectralSplit; }
    qint64 playheadFrame() const { return m_playheadFrame; }
    quint64 selectedMarker() const { return m_selectedMarker; }
    // The last paint found every spectrogram tile it needed (true while none shows).
    bool spectralComplete() const { return m_spectralComplete; }
    // Whether what the last paint showed can still change with nothing else happening: it
    // lacked a spectrogram tile, it drew from peaks still being built (or from pictures made
    // of them whose news has not come), or a worker job the view started (tiles, exact
    // samples, a short overview) has not delivered. Read right after a paint, false says
    // that picture is the one that stays.
    bool displayPending() const;

    // Binds the view to an audio file or to none, remembering the outgoing file's view.
    void setItem(services::WaveItem *item);

    // Geometry, in widget coordinates.
    int contentWidth() const;
    int laneCount() const;
    QRect overviewRect() const;
    QRect overviewWindowRect() const;
    QRect rulerRect() const;
    QRect markerStripRect() const;
    QRect waveAreaRect() const;
    QRect splitHandleRect() const;
    QRect spectralAreaRect() const;
    QRect laneRect(int channel) const;
    QRect spectralLaneRect(int channel) const;
    QRect channelButtonRect(int channel) const;
    // What the channel's button shows, and in which font (`fitted`); empty without a button.
    QString channelButtonText(int channel, QFont *fitted) const;
    QRectF fadeHandleRect(bool fadeOut) const;
    QRectF gainHandleRect() const;
    QRectF markerFlagRect(quint64 id, int part) const;
    // Where the name of each marker of `list` is drawn, one rectangle a marker, in list order;
    // an empty rectangle where a name is not drawn.
    QList<QRectF> markerLabelRects(const model::MarkerList &list) const;
    // Slice i of n of an area, each but the last without its bottom pixel (the gap).
    static QRect laneSlice(const QRect &area, int i, int n);
    // The label area of the gutter beside a lane.
    QRect gutterLabelRect(const QRect &lane) const;

    // Mappings between pixels and frames, sample values and frequencies.
    double xForFrame(double frame) const { return m_range.xForFrame(frame); }
    double yForValue(int channel, double value) const;
    double valueAtY(int channel, double y) const;
    double yForFrequency(int channel, double hz) const;
    double frequencyAtY(int channel, double y) const;
    QPointF samplePoint(int channel, qint64 frame) const;
    Hit hitTest(const QPointF &pos) const;

    // The hub's tool, with the multitrack view's own tools read as time selection.
    QString currentTool() const;
    services::LiveRecordingPeaks *livePeaks() const;
    // The document's markers, with a marker being dragged shown at its working place.
    model::MarkerList markers() const;
    model::WaveSelectionState selection() const;
    WavePalette wavePalette() const;

    void loadSpectralSettings();
    // Stores the settings in the preferences (with a session), hands them to the tiles and repaints.
    void setSpectralSettings(const SpectralSettings &settings);
    // Stores a different range, repaints and announces it; an equal one changes nothing.
    void applyRange(const ViewRange &range);

    // The frame moved to the nearest marker edge, ruler tick, zero crossing or video frame,
    // as the snapping settings ask; excludedMarker offers none of its edges.
    qint64 snapFrame(qint64 frame, qint64 excludedMarker = 0) const;
    // The selected channels' zero crossing nearest to the frame within maxDistance frames
    // (direction: -1 backwards, 1 forwards, 0 either); the frame itself without one.
    qint64 zeroCrossingNear(qint64 frame, int direction, qint64 maxDistance) const;
    // The marker and its handle (0 body or flag, 1 start, 2 end) under a point of the ruler.
    std::pair<quint64, int> markerAt(const QPointF &pos) const;
    // The marker whose name is drawn at `pos` in the ruler; 0 for none.
    quint64 markerLabelAt(const QPointF &pos) const;
    void setSelectedMarker(quint64 id);
    void beginMarkerRename(quint64 id);
    // The channel and frame of a sample drawn as a square under the point.
    bool sampleHit(const QPointF &pos, int *channel, qint64 *frame) const;
    // Cursor, status hint and hovered position for a pointer at pos.
    void updateHover(const QPointF &pos);

signals:
    void viewChanged();
    void itemChanged();
    // The marker the marker commands act on changed.
    void selectedMarkerChanged();

public:
    void deleteSelection() override;
    void selectAll() override;
    void deselectAll() override;
    void copy() override;
    void cut() override;
    void paste() override;
    void addMarker() override;
    // A file records through the transport, never into a session: false.
    bool recordSession(bool start) override;

public slots:
    void zoomIn() override;
    void zoomOut() override;
    void zoomAtX(double x, double factor);
    void zoomFull() override;
    void zoomToSelection() override;
    void zoomToRange(qlonglong fromFrame, qlonglong toFrame);
    void zoomInAtInPoint();
    void zoomInAtOutPoint();
    void zoomInAmplitude();
    void zoomOutAmplitude();
    void resetAmplitudeZoom();
    void scrollToFrame(double startFrame);
    void setVisibleRange(double fromFrame, double toFrame);
    void locate(qint64 frame) override;
    void ensureVisible(qlonglong frame);
    void selectVisibleRange();
    // 0 inward, 1 outward, 2 left, 3 right.
    void adjustSelectionToZeroCrossings(int mode);

protected:
    // The gesture under way. Pointer and keyboard handling set it; painting shows it.
    enum class DragMode {
        None, TimeSelect, BandNew, BandMove, BandResize, Lasso, Hand, ZoomTool, Scrub, MarkerDrag,
        OverviewMove, OverviewLeftEdge, OverviewRightEdge, SplitDrag, AmplitudePan, GainDrag, FadeDrag, SampleDraw
    };

    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void leaveEvent(QEvent *event) override;
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

    // Ends a gesture without applying it.
    void cancelDrag();
    // Brings playheadFrame to the transport's position and the range to the document's length.
    void followPlayhead();

    DragMode m_dragMode = DragMode::None;
    QPointF m_pressPos;
    QPointF m_lastPos;
    qint64 m_anchorFrame = 0;
    double m_anchorFrequency = 0.0;
    int m_dragLane = -1;
    model::WaveSelectionState m_savedSelection;
    bool m_movingEnd = true;
    bool m_channelRestricted = false;
    int m_bandEdges = 0;
    QList<QPointF> m_lassoPoints; // (frame, frequency)
    double m_overviewGrabOffset = 0.0;
    double m_savedStartFrame = 0.0;
    double m_savedFramesPerPixel = 1.0;
    AmplitudeZoom m_savedAmplitude;
    model::Marker m_markerOriginal;
    model::Marker m_markerWorking;
    int m_markerHandle = 0;
    bool m_markerMoved = false;
    quint64 m_selectedMarker = 0;
    quint64 m_renamingMarker = 0;
    QLineEdit *m_markerNameEdit = nullptr;
    double m_gainDb = 0.0;
    double m_gainApplied = 0.0;
    bool m_fadeOut = false;
    qint64 m_fadeLength = 0;
    int m_fadeCurve = 0; // 0 linear, 1 square root, 2 cosine, 3 smooth step
    int m_drawChannel = -1;
    qint64 m_drawLastFrame = 0;
    float m_drawLastValue = 0.0f;
    std::unique_ptr<std::map<qint64, float>> m_drawnSamples;
    QElapsedTimer m_doubleClickTimer;
    QPointF m_doubleClickPos;
    QPointF m_hoverPos;
    bool m_hovering = false;

private:
    // The editor's command row of that id, when the view has a file and the row is enabled.
    // The editor's command set while the view shows a file; null otherwise.
    Actions *fileActions() const;
    void onContextReady();
    void onActiveItemChanged();
    void onItemAboutToClose(services::OpenItem *item);
    void onThemeChanged();
    void onToolChanged();
    void onSpectralVisibleChanged();
    void onAppearanceChanged();
    void onTransportChanged();
    void onDocumentChanged(const model::WaveChange &change);
    void unbindItem();
    void clearLaneKeys();
    int waveAreaHeight() const;

    // Gestures: the press that starts each, its moves and its end.
    void pressOverview(const QPointF &pos);
    void pressLane(const Hit &hit, const QPointF &pos, Qt::KeyboardModifiers modifiers);
    void pressTimeSelect(const Hit &hit, const QPointF &pos, Qt::KeyboardModifiers modifiers);
    void pressBand(int lane, const QPointF &pos);
    void pressChannelButton(int channel);
    void moveTimeSelect(const QPointF &pos);
    void moveBand(const QPointF &pos);
    void moveNavigation(const QPointF &pos);
    void finishDrag(DragMode mode, const QPointF &pos, Qt::KeyboardModifiers modifiers);
    void autoScroll(double x);
    bool keyMovesCursor(QKeyEvent *event);
    // The edges (1 start, 2 end, 4 top, 8 bottom) of a band selection near a point of a
    // spectral lane, and whether the point is inside the band.
    int bandEdgesAt(int lane, const QPointF &pos, bool *inside) const;
    bool itemBusy() const;
    void locateTransport(qint64 frame);
    void setAmplitude(const AmplitudeZoom &amplitude);
    void clearHover();
    // An editor command by id, for the context menus.
    QAction *commandAction(const QString &id) const;

    void pressGain();
    void moveGain(const QPointF &pos);
    void finishGain();
    void pressFade(bool fadeOut);
    void moveFade(const QPointF &pos);
    void finishFade();
    void pressSample(int channel, qint64 frame);
    void moveSample(const QPointF &pos);
    void finishSample();
    void pressMarker(quint64 id, int handle);
    void moveMarker(const QPointF &pos);
    void finishMarker();
    void commitMarkerRename();
    void cancelMarkerRename();

    // Painting, band by band.
    void paintOverview(QPainter &painter, const WavePalette &palette);
    void paintRuler(QPainter &painter);
    void paintMarkers(QPainter &painter);
    void paintWaveLanes(QPainter &painter, const WavePalette &palette);
    void paintRecording(QPainter &painter, const WavePalette &palette);
    void paintPeakNotice(QPainter &painter);
    void paintSpectral(QPainter &painter, const WavePalette &palette);
    void paintGutter(QPainter &painter);
    void paintOverlays(QPainter &painter);
    void paintFrameLines(QPainter &painter);
    void paintGestureFeedback(QPainter &painter);
    void paintHandles(QPainter &painter);

    QPointer<Hub> m_hub;
    QPointer<services::WaveItem> m_item;
    QList<QMetaObject::Connection> m_itemConnections;
    Workers *m_workers;
    WaveformData *m_waveform;
    SpectralTiles *m_spectralTiles;
    QHash<services::OpenItem *, SavedView> m_savedViews;
    ViewRange m_range;
    AmplitudeZoom m_amplitude;
    double m_spectralSplit = 0.5;
    bool m_spectralComplete = true;
    // The waveform data's generation at the last paint that began before the peaks were all
    // built: the lane and overview pictures cached for it may hold columns still to come, and
    // are drawn anew only once the data's next news raises the generation.
    quint64 m_lackingGeneration = 0;
    qint64 m_playheadFrame = 0;
    QTimer m_playheadTimer;
    QList<LanePixmaps> m_laneCache;
    QPixmap m_overviewPixmap;
    QString m_overviewKey;
    QPixmap m_rulerPixmap;
    QString m_rulerKey;
};

} // namespace cv::ui::editor
