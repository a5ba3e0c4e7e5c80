/*
 * Keeps a waveform view in step with the session's active item: which frames and amplitudes it
 * shows, where lanes, rulers and handles lie, and what is under the mouse. The constructor waits
 * for the hub's context if need be; onContextReady() then connects the signals and setItem() binds
 * an item, storing the view of the one it leaves. User scrolling and zooming alter a copy of
 * m_range and pass it to applyRange(), which repaints and announces it. Rectangles are computed on
 * demand from the widget size, the split and m_range, so drawing positions and hit tests rest on
 * the same geometry.
 */
#include "ui/editor/WaveView.h"

#include "model/WaveDocument.h"
#include "services/Preferences.h"
#include "services/BlockStoreImpl.h"
#include "services/Session.h"
#include "services/WaveItem.h"
#include "services/live/EngineHost.h"
#include "services/live/LiveRecordingPeaks.h"
#include "services/live/RecordingService.h"
#include "ui/editor/Hub.h"
#include "ui/editor/Transport.h"
#include "ui/editor/WaveformData.h"
#include "ui/editor/Workers.h"
#include "ui/kit/PropertyBus.h"
#include "ui/kit/SharedNames.h"
#include "ui/kit/Theme.h"
#include "ui/kit/ThemeNotifier.h"
#include "ui/kit/UiState.h"

#include <QLineEdit>
#include <QResizeEvent>

#include <algorithm>
#include <bit>
#include <cmath>

namespace cv::ui::editor {

namespace {

constexpr char splitKey[] = "editor/spectral/split";
constexpr char fftSizeKey[] = "editor/spectral/fftSize";
constexpr char windowKey[] = "editor/spectral/window";
constexpr char logScaleKey[] = "editor/spectral/logScale";

} // namespace

WaveView::WaveView(Hub *hub, QWidget *parent)
    : QWidget(parent)
    , m_hub(hub)
{
    setObjectName(QStringLiteral("editor.waveView"));
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    // Qt no longer clears the background before a paint, so painting has to cover the whole widget
    // itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(360, 220);

    m_workers = new Workers(this);
    m_waveform = new WaveformData(m_workers, this);
    m_spectralTiles = new SpectralTiles(m_workers, this);
    connect(m_waveform, &WaveformData::updated, this, qOverload<>(&QWidget::update));
    connect(m_spectralTiles, &SpectralTiles::tileReady, this, qOverload<>(&QWidget::update));

    // About 60 ticks a second; the timer runs only while the transport moves.
    m_playheadTimer.setInterval(16);
    m_playheadTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_playheadTimer, &QTimer::timeout, this, &WaveView::followPlayhead);

    Theme::updateOnChange(this);
    connect(ThemeNotifier::instance(), &ThemeNotifier::changed, this, &WaveView::onThemeChanged);

    if (m_hub) {
        m_hub->setView(this);
        if (m_hub->isAttached())
            onContextReady();
        else
            connect(m_hub.data(), &Hub::contextReady, this, &WaveView::onContextReady);
    }
}

WaveView::~WaveView()
{
    // The hub's commands stop acting on this view now, not once the widget is gone.
    if (m_hub && m_hub->view() == this)
        m_hub->setView(nullptr);
    m_renamingMarker = 0;
    delete m_markerNameEdit;
    m_markerNameEdit = nullptr;
    m_playheadTimer.stop();
    // A gain drag keeps a gesture open in the document, which would stay open after the view is
    // gone.
    if (m_dragMode == DragMode::GainDrag && m_item && m_item->document()->inGesture())
        m_item->document()->cancelGesture();
    // Cut by hand because QObject's own disconnecting happens later, when the members these slots
    // use are already destroyed.
    for (const QMetaObject::Connection &connection : std::as_const(m_itemConnections))
        disconnect(connection);
    // Completions still on their way touch the caches: they run (or are dropped) first.
    m_workers->finish();
    // Not left to the widget's child clean-up, so that both caches go before the workers they were
    // built on.
    delete m_spectralTiles;
    delete m_waveform;
    delete m_workers;
}

Hub *WaveView::hub() const
{
    return m_hub.data();
}

services::WaveItem *WaveView::item() const
{
    return m_item.data();
}

bool WaveView::displayPending() const
{
    // One of these signs is enough: spectral tiles missing, peaks incomplete, waveform data still
    // at the generation recorded as lacking, or jobs outstanding.
    return !m_spectralComplete || !m_waveform->peaksComplete() || m_waveform->generation() == m_lackingGeneration
           || m_workers->pending() > 0;
}

void WaveView::onContextReady()
{
    services::Session *session = m_hub->services().session;
    if (!session)
        return;
    connect(session, &services::Session::activeItemChanged, this, &WaveView::onActiveItemChanged);
    connect(session, &services::Session::itemAboutToClose, this, &WaveView::onItemAboutToClose);
    connect(m_hub.data(), &Hub::timeFormatChanged, this, qOverload<>(&QWidget::update));
    connect(m_hub.data(), &Hub::ampScaleChanged, this, qOverload<>(&QWidget::update));
    connect(m_hub.data(), &Hub::toolChanged, this, &WaveView::onToolChanged);
    connect(m_hub.data(), &Hub::spectralVisibleChanged, this, &WaveView::onSpectralVisibleChanged);
    connect(session->preferences(), &services::Preferences::appearanceChanged, this, &WaveView::onAppearanceChanged);
    if (Transport *transport = m_hub->transport()) {
        connect(transport, &Transport::changed, this, &WaveView::onTransportChanged);
        connect(transport, &Transport::positionChanged, this, &WaveView::followPlayhead);
    }
    // The upper limit leaves the spectral area at least a tenth of the shared height.
    m_spectralSplit = std::clamp(session->preferences()->value(QLatin1String(splitKey), 0.5).toDouble(), 0.0, 0.9);
    loadSpectralSettings();
    // activeItemChanged tells only of later switches, so the item that is already active is bound
    // here, after the settings it is shown with.
    setItem(session->activeWaveItem());
}

void WaveView::onActiveItemChanged()
{
    if (services::Session *session = m_hub->services().session)
        setItem(session->activeWaveItem());
}

void WaveView::onItemAboutToClose(services::OpenItem *item)
{
    m_savedViews.remove(item);
    if (item && item == m_item.data())
        setItem(nullptr);
}

void WaveView::clearLaneKeys()
{
    // The pixmaps stay allocated; losing the key is what marks them as out of date.
    for (LanePixmaps &lane : m_laneCache)
        lane.key.clear();
}

void WaveView::onThemeChanged()
{
    m_overviewKey.clear();
    m_rulerKey.clear();
    clearLaneKeys();
    update();
}

void WaveView::onToolChanged()
{
    // A drag started with one tool must not be finished under the rules of another, so it is
    // undone first.
    cancelDrag();
    update();
}

void WaveView::onSpectralVisibleChanged()
{
    clearLaneKeys();
    update();
    emit viewChanged();
}

void WaveView::onAppearanceChanged()
{
    loadSpectralSettings();
    m_overviewKey.clear();
    // The RMS shades follow the background's lightness, which the lane keys do not hold: a
    // background turned from dark to light would keep the lighter shade until the next scroll.
    clearLaneKeys();
    update();
}

void WaveView::onTransportChanged()
{
    Transport *transport = m_hub->transport();
    const bool moving = transport && (transport->isPlaying() || transport->isRecording() || transport->isScrubbing());
    // Starting a running QTimer restarts its interval, so repeated signals during playback leave
    // it alone. The call at the end also catches the position at which the transport stopped.
    if (!moving && m_playheadTimer.isActive())
        m_playheadTimer.stop();
    else if (moving && !m_playheadTimer.isActive())
        m_playheadTimer.start();
    followPlayhead();
}

// Runs on the timer, on position signals and on transport changes. It first fits the length of the
// range to a growing recording, then leaves if the playhead has not moved, and otherwise either
// scrolls the view or repaints two narrow strips.
void WaveView::followPlayhead()
{
    Transport *transport = m_hub ? m_hub->transport() : nullptr;
    // The position belongs to the session's active item; applied to another item it would put the
    // playhead at a meaningless frame.
    if (!transport || !m_item || !transport->session() || transport->session()->activeWaveItem() != m_item.data())
        return;
    const qint64 position = transport->position();
    if (services::LiveRecordingPeaks *live = livePeaks()) {
        const qint64 document = m_item->document()->length();
        const services::Preferences *prefs = transport->session()->preferences();
        // Mode 1 shows the take appended to the document, other modes show it laid over from its
        // start. With 48000 frames in the document, a start at 40000 and 20000 recorded, that is
        // 68000 or 60000 frames.
        const qint64 shown = prefs->recordingWaveMode() == 1
                                 ? document + live->recordedFrames()
                                 : std::max(document, live->recordingStart() + live->recordedFrames());
        if (shown != m_range.length) {
            m_range.setLength(shown);
            emit viewChanged();
        }
        // Once no recording runs, the range returns from the length including live frames to that
        // of the document.
        update();
    } else if (!transport->isRecording() && m_item->document()->length() != m_range.length) {
        m_range.setLength(m_item->document()->length());
        emit viewChanged();
        update();
    }
    if (position == m_playheadFrame)
        return;
    const qint64 old = std::exchange(m_playheadFrame, position);
    if (QObject *bus = m_hub->services().uiState)
        bus::playheadFrame.set(bus, qlonglong(position));
    // The view follows playback, but never away from under a drag of the user's.
    if (transport->isActive() && !transport->isScrubbing()
        && (m_dragMode == DragMode::None || m_dragMode == DragMode::Scrub)) {
        ViewRange next = m_range;
        const int mode = transport->session()->preferences()->scrollMode();
        // Mode 2 keeps the playhead in the middle: position 20000 at 10 frames a pixel over 1000
        // pixels gives start 15000. Mode 1 turns a page when the playhead leaves the view, and
        // other values never scroll. Near the ends clamping holds the view still and the playhead
        // moves instead.
        if (mode == 2) {
            next.scrollTo(double(position) - next.width * next.framesPerPixel / 2.0);
        } else if (mode == 1) {
            const double x = xForFrame(double(position));
            if (x < 0.0 || x >= next.width)
                next.scrollTo(double(position));
        }
        if (next != m_range) {
            applyRange(next);
            return;
        }
    }
    // Only the strips around the old and the new playhead change.
    for (qint64 frame : {old, position}) {
        const int x = int(std::floor(xForFrame(double(frame))));
        // The playhead's own pixel and eight on either side, below the overview.
        update(QRect(x - 8, overviewHeight, 17, height() - overviewHeight));
    }
}

void WaveView::cancelDrag()
{
    if (m_dragMode == DragMode::None)
        return;
    // The mode is reset before anything is undone, because undoing sends signals: a handler that
    // calls back into cancelDrag() returns at once, and followPlayhead() sees no drag.
    const DragMode mode = std::exchange(m_dragMode, DragMode::None);
    switch (mode) {
    case DragMode::TimeSelect:
    case DragMode::BandNew:
    case DragMode::BandMove:
    case DragMode::BandResize:
    case DragMode::Lasso:
        if (m_item)
            m_item->selection()->setState(m_savedSelection);
        break;
    case DragMode::Hand:
    case DragMode::OverviewMove:
    case DragMode::OverviewLeftEdge:
    case DragMode::OverviewRightEdge: {
        // Only zoom and start go back to their old values. Width and length may have changed
        // during the drag, so the current ones stay and the result is clamped to them.
        ViewRange next = m_range;
        next.framesPerPixel = m_savedFramesPerPixel;
        next.startFrame = m_savedStartFrame;
        next.clamp();
        applyRange(next);
        break;
    }
    case DragMode::Scrub:
        if (Transport *transport = m_hub ? m_hub->transport() : nullptr)
            transport->scrubEnd();
        break;
    case DragMode::AmplitudePan:
        setAmplitude(m_savedAmplitude);
        break;
    case DragMode::GainDrag:
        if (m_item && m_item->document()->inGesture())
            m_item->document()->cancelGesture();
        break;
    case DragMode::FadeDrag:
        if (m_hub)
            m_hub->setStatusHint(QString());
        break;
    // A marker drag needs no undoing: markers() puts in the working copy only while that mode is
    // set, so the document's own marker shows again.
    default:
        break;
    }
    m_lassoPoints.clear();
    m_drawnSamples.reset();
    m_drawChannel = -1;
    m_fadeLength = 0;
    m_gainDb = 0.0;
    m_gainApplied = 0.0;
    unsetCursor();
    update();
}

void WaveView::unbindItem()
{
    for (const QMetaObject::Connection &connection : std::as_const(m_itemConnections))
        disconnect(connection);
    m_itemConnections.clear();
}

// Binds the view to another item, or to none. Everything that refers to the old item (drag, marker
// editor, stored view, connections) is settled before m_item changes; the caches, range and
// playhead are then set up for the new one, and the signals go out last, when the state is
// consistent.
void WaveView::setItem(services::WaveItem *item)
{
    if (item == m_item.data() && !(item == nullptr && !m_item.isNull()))
        return;
    // Has to run while m_item is still the old item, whose selection or gesture it restores.
    cancelDrag();
    if (m_markerNameEdit)
        m_markerNameEdit->hide();
    m_renamingMarker = 0;

    if (m_item) {
        m_savedViews.insert(m_item.data(), SavedView{m_range, m_amplitude, true, m_selectedMarker});
    }
    unbindItem();
    m_item = item;
    m_channelRestricted = false;

    const int width = contentWidth();
    if (item) {
        model::BlockStore *store = item->document()->blockStore();
        // The session's store takes precedence; the document's own serves a view that has no
        // session.
        if (services::Session *session = m_hub ? m_hub->services().session : nullptr)
            store = session->blockStore();
        m_waveform->setDocument(item->document(), item->peakView(), store);
        m_spectralTiles->setDocument(item->document(), store);
        m_itemConnections.append(connect(item->document(), &model::WaveDocument::changed, this, &WaveView::onDocumentChanged));
        m_itemConnections.append(connect(item->selection(), &model::WaveSelection::changed, this, qOverload<>(&QWidget::update)));
        m_itemConnections.append(connect(item, &services::OpenItem::busyChanged, this, qOverload<>(&QWidget::update)));
        const SavedView saved = m_savedViews.value(item);
        if (saved.valid) {
            m_range = saved.range;
            m_amplitude = saved.amplitude;
            m_selectedMarker = saved.selectedMarker;
            // The document or the widget may have changed size while the item was out of view. A
            // stored view that showed the whole document still does after these two calls.
            m_range.setLength(item->document()->length());
            m_range.setWidth(width);
        } else {
            m_range = ViewRange{0.0, 1.0, width, item->document()->length()};
            m_range.zoomFull();
            m_amplitude = AmplitudeZoom();
            m_selectedMarker = 0;
        }
    } else {
        m_waveform->setDocument(nullptr, nullptr, nullptr);
        m_spectralTiles->setDocument(nullptr, nullptr);
        m_range = ViewRange{0.0, 1.0, width, 0};
        m_range.clamp();
        m_selectedMarker = 0;
    }
    Transport *transport = m_hub ? m_hub->transport() : nullptr;
    // Taken over without followPlayhead(), since the full repaint below already draws it in its
    // new place.
    m_playheadFrame = transport ? transport->position() : 0;
    emit itemChanged();
    emit viewChanged();
    update();
}

void WaveView::onDocumentChanged(const model::WaveChange &change)
{
    m_spectralTiles->documentChanged(change);
    // A selected marker that the change has removed is deselected, so that no id is kept for a
    // marker that is gone.
    if ((change.markersChanged || change.kind == model::WaveChange::Reset) && m_selectedMarker != 0 && m_item
        && !model::markerById(m_item->document()->data()->markers, m_selectedMarker))
        m_selectedMarker = 0;
    if (m_item && m_item->document()->length() != m_range.length) {
        m_range.setLength(m_item->document()->length());
        emit viewChanged();
    }
    update();
}

void WaveView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    ViewRange next = m_range;
    next.setWidth(contentWidth());
    // A change of height alone leaves the range equal, so nothing is announced for it.
    if (next != m_range) {
        m_range = next;
        update();
        emit viewChanged();
    }
}

void WaveView::applyRange(const ViewRange &range)
{
    // An equal range ends here, so a listener that answers viewChanged by setting the same range
    // does not start a loop.
    if (range == m_range)
        return;
    m_range = range;
    update();
    emit viewChanged();
}

void WaveView::zoomFull()
{
    ViewRange next = m_range;
    next.zoomFull();
    applyRange(next);
}

void WaveView::zoomToRange(qlonglong fromFrame, qlonglong toFrame)
{
    if (!m_item)
        return;
    ViewRange next = m_range;
    next.showRange(double(fromFrame), double(toFrame));
    applyRange(next);
}

void WaveView::scrollToFrame(double startFrame)
{
    ViewRange next = m_range;
    next.scrollTo(startFrame);
    applyRange(next);
}

void WaveView::setVisibleRange(double fromFrame, double toFrame)
{
    ViewRange next = m_range;
    next.showRange(fromFrame, toFrame);
    applyRange(next);
}

// Geometry ---------------------------------------------------------------------------------

int WaveView::contentWidth() const
{
    // Never below 1, even when the widget is narrower than its gutter, because the width is used
    // as a divisor.
    return std::max(1, width() - gutterWidth);
}

int WaveView::laneCount() const
{
    // A document without channels still gets one lane; only a missing item gives none.
    return m_item ? std::max(1, m_item->document()->channelCount()) : 0;
}

QRect WaveView::overviewRect() const
{
    return QRect(0, 0, contentWidth(), overviewHeight);
}

// Scales the visible frames to the overview's width: of 48000 frames, 12000 to 24000 become pixels
// 250 to 500 in a width of 1000. Rounding outwards and a minimum of 3 pixels keep the window
// visible at deep zoom, except where the right edge cuts it off.
QRect WaveView::overviewWindowRect() const
{
    const QRect o = overviewRect();
    const double length = double(m_range.length);
    if (length <= 0.0)
        return o;
    const double w = o.width();
    const int x0 = int(std::floor(m_range.startFrame * w / length));
    const int x1 = int(std::ceil(std::min(m_range.startFrame + m_range.width * m_range.framesPerPixel, length) * w / length));
    const int right = std::min(o.width(), std::max(x0 + 3, x1));
    return QRect(x0, o.top(), right - x0, o.height());
}

QRect WaveView::rulerRect() const
{
    return QRect(0, overviewHeight, contentWidth(), rulerHeight);
}

QRect WaveView::markerStripRect() const
{
    return QRect(0, overviewHeight + tickBandHeight, contentWidth(), rulerHeight - tickBandHeight);
}

int WaveView::waveAreaHeight() const
{
    const int available = height() > contentTop ? height() - contentTop : 0;
    if (!m_hub || !m_hub->spectralVisible())
        return available;
    // Below this share the waveform folds away completely and leaves its height to the spectral
    // area.
    if (m_spectralSplit < 0.02)
        return 0;
    // The handle's height comes off before the split is applied, so 400 remaining pixels at 0.5
    // give the waveform 200.
    return std::max(0, int(std::lround((available - splitHandleHeight) * m_spectralSplit)));
}

QRect WaveView::waveAreaRect() const
{
    return QRect(0, contentTop, contentWidth(), waveAreaHeight());
}

QRect WaveView::splitHandleRect() const
{
    if (!m_hub || !m_hub->spectralVisible())
        return {};
    return QRect(0, contentTop + waveAreaHeight(), contentWidth(), splitHandleHeight);
}

QRect WaveView::spectralAreaRect() const
{
    if (!m_hub || !m_hub->spectralVisible())
        return {};
    const int top = contentTop + waveAreaHeight() + splitHandleHeight;
    return QRect(0, top, contentWidth(), std::max(0, height() - top));
}

QRect WaveView::laneSlice(const QRect &area, int i, int n)
{
    const int h = area.height();
    if (n <= 0 || i < 0 || i >= n || h <= 0)
        return {};
    // Both edges are computed from the full height, so rounding does not add up over the lanes.
    // Three lanes in 100 pixels start at 0, 33 and 66 and are 32, 32 and 34 high, with one pixel
    // free between neighbours.
    const int top = area.top() + int(qint64(i) * h / n);
    const int end = area.top() + int(qint64(i + 1) * h / n);
    const int gap = i < n - 1 ? 1 : 0;
    return QRect(area.left(), top, area.width(), std::max(0, end - top - gap));
}

QRect WaveView::laneRect(int channel) const
{
    return laneSlice(waveAreaRect(), channel, laneCount());
}

QRect WaveView::spectralLaneRect(int channel) const
{
    return laneSlice(spectralAreaRect(), channel, laneCount());
}

QRect WaveView::gutterLabelRect(const QRect &lane) const
{
    return QRect(contentWidth(), lane.top(), 46, lane.height());
}

QRect WaveView::channelButtonRect(int channel) const
{
    QRect lane = laneRect(channel);
    // With the waveform folded away the buttons move to the spectral lanes, so channels keep their
    // button.
    if (lane.height() <= 0)
        lane = spectralLaneRect(channel);
    if (lane.height() <= 0)
        return {};
    return QRect(width() - 19, lane.top() + 4, 17, std::min(18, std::max(8, lane.height() - 8)));
}

QRectF WaveView::fadeHandleRect(bool fadeOut) const
{
    const QRect area = waveAreaRect();
    if (!m_item || m_range.length <= 0 || area.height() < 40)
        return {};
    double frame = fadeOut ? double(m_range.length) : 0.0;
    // During a fade drag the handle sits at the end of the fade being drawn, not at the edge of
    // the document.
    if (m_dragMode == DragMode::FadeDrag && m_fadeOut == fadeOut)
        frame = fadeOut ? double(m_range.length - m_fadeLength) : double(m_fadeLength);
    const double x = xForFrame(frame);
    // One pixel of tolerance keeps a handle that lies exactly on the edge from vanishing through
    // rounding.
    if (x < -1.0 || x > contentWidth() + 1.0)
        return {};
    return QRectF(fadeOut ? x - 17.0 : x + 3.0, area.top() + 4.0, 14.0, 14.0);
}

QRectF WaveView::gainHandleRect() const
{
    if (!m_item || m_range.length <= 0)
        return {};
    QRect reference = waveAreaRect();
    // The handle is 42 high and starts 24 below the top, so 90 leaves the same 24 beneath it.
    if (reference.height() < 90)
        reference = spectralAreaRect();
    if (reference.height() < 90)
        return {};
    const double w = contentWidth();
    double x = w / 2.0;
    const model::FrameRange selected = selection().range;
    // Centred on the visible part of the selection: one reaching from x -300 to 600 puts it at
    // 300. A selection scrolled out of view leaves it in the middle of the content.
    if (selected.length > 0) {
        const double from = std::max(0.0, xForFrame(double(selected.start)));
        const double to = std::min(w, xForFrame(double(selected.start + selected.length)));
        if (to > from)
            x = (from + to) / 2.0;
    }
    // Half the handle plus 5 pixels stay clear at both sides. The inner max keeps the bounds in
    // order on a narrow widget, as std::clamp requires.
    x = std::clamp(x, 26.0, std::max(26.0, w - 26.0));
    return QRectF(x - 21.0, reference.top() + 24.0, 42.0, 42.0);
}

QRectF WaveView::markerFlagRect(quint64 id, int part) const
{
    const QRect strip = markerStripRect();
    for (const model::Marker &marker : markers()) {
        if (marker.id != id)
            continue;
        const double x = xForFrame(double(marker.start));
        const double xe = xForFrame(double(marker.start + marker.length));
        // A marker without length has a single flag, whichever part is asked for. For a range,
        // part 1 is its start, part 2 its end and any other value the stretch between them.
        if (marker.length <= 0)
            return QRectF(x - 4.0, strip.top(), 13.0, 16.0);
        if (part == 1)
            return QRectF(x - 4.0, strip.top(), 9.0, 16.0);
        if (part == 2)
            return QRectF(xe - 5.0, strip.top(), 9.0, 16.0);
        return QRectF(x, strip.top(), std::max(1.0, xe - x), 16.0);
    }
    return {};
}

// Mappings ---------------------------------------------------------------------------------

double WaveView::yForValue(int channel, double value) const
{
    const QRect lane = laneRect(channel);
    const double h = lane.height();
    // In a lane 200 high at zoom 1 and centre 0, the value 1 lies at the top, 0 at 100 and -1 at
    // 200. valueAtY() is the inverse and has to change along with it.
    return lane.top() + h / 2.0 - (value - m_amplitude.center) * m_amplitude.zoom * h / 2.0;
}

double WaveView::valueAtY(int channel, double y) const
{
    const QRect lane = laneRect(channel);
    // A collapsed lane counts as one pixel high, which avoids a division by zero.
    const double h = lane.height() < 2 ? 1.0 : double(lane.height());
    return m_amplitude.center - (y - lane.top() - h / 2.0) * 2.0 / (h * m_amplitude.zoom);
}

double WaveView::yForFrequency(int channel, double hz) const
{
    const QRect lane = spectralLaneRect(channel);
    // Positions on the frequency scale count from the bottom of the lane, y from the top. The
    // scale itself is left to the tiles, so both directions follow the same setting.
    return lane.top() + (1.0 - m_spectralTiles->positionOf(hz)) * lane.height();
}

double WaveView::frequencyAtY(int channel, double y) const
{
    const QRect lane = spectralLaneRect(channel);
    if (lane.height() <= 0)
        return 0.0;
    return m_spectralTiles->frequencyAt(1.0 - (y - lane.top()) / lane.height());
}

QPointF WaveView::samplePoint(int channel, qint64 frame) const
{
    const float *sample = m_waveform->samples(channel, frame, 1);
    // Without the sample at hand the result is a null point, which callers have to tell from a
    // real position.
    if (!sample)
        return {};
    return QPointF(xForFrame(double(frame)), yForValue(channel, *sample));
}

// Zones are tried in a fixed order, and the first match wins. Zones that belong to no channel
// carry -1 as their channel.
WaveView::Hit WaveView::hitTest(const QPointF &pos) const
{
    if (!m_item)
        return {};
    const QPoint p(int(std::lround(pos.x())), int(std::lround(pos.y())));
    const int n = laneCount();
    const auto inside = [&p](const QRect &rect, int grow) {
        return !rect.isEmpty() && rect.adjusted(0, 0, 0, grow).contains(p);
    };
    if (p.x() < contentWidth()) {
        if (overviewRect().contains(p))
            return {HitZone::Overview, -1};
        if (rulerRect().contains(p))
            return {HitZone::Ruler, -1};
        if (inside(splitHandleRect(), 0))
            return {HitZone::SplitHandle, -1};
        for (int i = 0; i < n; ++i) {
            // The extra pixel covers the gap under a lane, so the line between two lanes is no
            // dead spot. The split handle was tested before, so it is not overlapped.
            if (inside(laneRect(i), 1))
                return {HitZone::WaveLane, i};
            if (inside(spectralLaneRect(i), 1))
                return {HitZone::SpectralLane, i};
        }
        return {};
    }
    // Buttons lie within the gutter and are tested before its labels, with 2 pixels added around
    // them to make them easier to hit.
    for (int i = 0; i < n; ++i) {
        const QRect button = channelButtonRect(i);
        if (!button.isEmpty() && button.adjusted(-2, -2, 2, 2).contains(p))
            return {HitZone::ChannelButton, i};
    }
    for (int i = 0; i < n; ++i) {
        if (inside(gutterLabelRect(laneRect(i)), 0))
            return {HitZone::AmplitudeGutter, i};
        if (inside(gutterLabelRect(spectralLaneRect(i)), 0))
            return {HitZone::SpectralGutter, i};
    }
    return {};
}

// State ------------------------------------------------------------------------------------

QString WaveView::currentTool() const
{
    const QString tool = m_hub ? m_hub->toolId() : timeSelectionTool;
    // Tools of the multitrack view act here as time selection; the hub's own choice stays as it
    // is.
    for (const QString *multitrackTool : {&moveTool, &razorTool, &slipTool, &brushTool})
        if (tool == *multitrackTool)
            return timeSelectionTool;
    return tool;
}

services::LiveRecordingPeaks *WaveView::livePeaks() const
{
    Transport *transport = m_hub ? m_hub->transport() : nullptr;
    services::EngineHost *host = transport ? transport->engineHost() : nullptr;
    if (!host || !m_item)
        return nullptr;
    services::RecordingService *recording = host->recording();
    // A recording into another item is no concern of this view, so it gets no live peaks and shows
    // its plain document.
    if (!recording->isRecording() || recording->recordingItem() != m_item.data())
        return nullptr;
    services::LiveRecordingPeaks *peaks = recording->livePeaks();
    return peaks && peaks->isActive() ? peaks : nullptr;
}

model::MarkerList WaveView::markers() const
{
    if (!m_item)
        return {};
    model::MarkerList list = m_item->document()->data()->markers;
    // While a marker is dragged its working copy replaces the stored one in this list, so geometry
    // and drawing follow the mouse and the document stays untouched.
    if (m_dragMode == DragMode::MarkerDrag) {
        for (model::Marker &marker : list)
            if (marker.id == m_markerWorking.id)
                marker = m_markerWorking;
    }
    return list;
}

model::WaveSelectionState WaveView::selection() const
{
    return m_item ? m_item->selection()->state() : model::WaveSelectionState{};
}

WavePalette WaveView::wavePalette() const
{
    const services::Session *session = m_hub ? m_hub->services().session : nullptr;
    // Built afresh at each call, so changed preferences need no invalidation here.
    return makeWavePalette(session ? session->preferences() : nullptr);
}

void WaveView::loadSpectralSettings()
{
    services::Session *session = m_hub ? m_hub->services().session : nullptr;
    if (!session)
        return;
    const services::Preferences *prefs = session->preferences();
    SpectralSettings settings;
    const int fft = std::clamp(prefs->value(QLatin1String(fftSizeKey), 1024).toInt(), 64, 65536);
    // Rounded up to a power of two: 1000 becomes 1024. The upper limit is a power of two itself,
    // so rounding cannot exceed it.
    settings.fftSize = int(std::bit_ceil(unsigned(fft)));
    settings.window = std::clamp(prefs->value(QLatin1String(windowKey), 4).toInt(), 0, 6);
    settings.logScale = prefs->value(QLatin1String(logScaleKey), false).toBool();
    settings.colorMap = std::clamp(prefs->spectrogramColorMap(), 0, 3);
    settings.rangeDb = std::clamp(prefs->spectrogramRangeDb(), 20.0, 160.0);
    m_spectralTiles->setSettings(settings);
}

void WaveView::setSpectralSettings(const SpectralSettings &settings)
{
    // The values are stored as given; limits are applied only when loadSpectralSettings() reads
    // them back.
    if (services::Session *session = m_hub ? m_hub->services().session : nullptr) {
        services::Preferences *prefs = session->preferences();
        prefs->setValue(QLatin1String(fftSizeKey), settings.fftSize);
        prefs->setValue(QLatin1String(windowKey), settings.window);
        prefs->setValue(QLatin1String(logScaleKey), settings.logScale);
        prefs->setSpectrogramColorMap(settings.colorMap);
        prefs->setSpectrogramRangeDb(settings.rangeDb);
    }
    // Set directly as well, so the new settings take effect even when there is no session to store
    // them in.
    m_spectralTiles->setSettings(settings);
    update();
}

} // namespace cv::ui::editor
