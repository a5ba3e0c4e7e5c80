// Direct manipulation in the waveform view: the gain and fade handles, drawing samples, and
// moving and renaming markers on the ruler. Each gesture that changes the document is one
// undo step, written when the gesture ends.

#include "ui/editor/WaveView.h"

#include "model/WaveDocument.h"
#include "services/Session.h"
#include "services/WaveEditor.h"
#include "services/WaveItem.h"
#include "ui/editor/Hub.h"
#include "ui/editor/WaveformData.h"
#include "ui/kit/Theme.h"

#include <QFontMetrics>
#include <QLineEdit>

#include <algorithm>
#include <cmath>

namespace cv::ui::editor {

namespace {

// Yields null both when there is no hub and when the hub has no session, so the finish methods
// need one test before they use the editing service.
services::Session *sessionOf(const Hub *hub)
{
    return hub ? hub->services().session : nullptr;
}

} // namespace

// Gain ---------------------------------------------------------------------------------------

void WaveView::pressGain()
{
    // Opens a document gesture that holds the live preview until finishGain cancels it. m_gainDb
    // is the gain the pointer asks for and m_gainApplied the gain the samples already carry, so
    // both have to start at zero together.
    m_dragMode = DragMode::GainDrag;
    m_gainDb = 0.0;
    m_gainApplied = 0.0;
    m_item->document()->beginGesture(tr("Amplify"));
}

void WaveView::moveGain(const QPointF &pos)
{
    const double dx = pos.x() - m_pressPos.x();
    const double dy = pos.y() - m_pressPos.y();
    // Right and up raise the gain by 0.1 dB per pixel, rounded to a tenth: 30 pixels right and 20
    // up give (30 + 20) * 0.1 = 5.0 dB.
    m_gainDb = std::clamp(std::round((dx - dy) * 0.1 * 10.0) / 10.0, -48.0, 48.0);
    model::WaveDocument *document = m_item->document();
    // A step skipped while the item is busy is not lost: m_gainApplied stays behind, and the next
    // move covers the whole difference.
    if (std::abs(m_gainDb - m_gainApplied) >= 1e-6 && document->inGesture() && !m_item->isBusy()) {
        // The live preview goes to the document directly: the gesture is abandoned at the end
        // and applied once through the editing service, so a favourite being recorded gets
        // one step with the final gain instead of every step of the drag.
        const model::WaveSelection *selection = m_item->selection();
        // The samples already carry m_gainApplied, so only the difference is applied. Going from
        // 6.0 to 8.0 dB multiplies by 10^(2/20), about 1.26; using the full 8.0 would stack the
        // gains.
        const double factor = std::pow(10.0, (m_gainDb - m_gainApplied) / 20.0);
        if (document->amplify(selection->effectiveRange(), factor, selection->state().channelMask))
            m_gainApplied = m_gainDb;
    }
    update();
}

// Takes the preview back before the total gain goes to the editing service. In the other order the
// service would amplify samples that already carry the gain.
void WaveView::finishGain()
{
    model::WaveDocument *document = m_item->document();
    if (document->inGesture())
        document->cancelGesture();
    const double gain = std::exchange(m_gainDb, 0.0);
    m_gainApplied = 0.0;
    services::Session *session = sessionOf(m_hub);
    // Gains come in steps of 0.1 dB, so this drops just the drag that ended at zero.
    if (std::abs(gain) < 0.05 || !session)
        return;
    const services::OpResult result = session->waveEditor()->gain(m_item.data(), gain);
    if (!result.ok && m_hub)
        m_hub->showMessage(result.message);
}

// Fades --------------------------------------------------------------------------------------

void WaveView::pressFade(bool fadeOut)
{
    // Nothing is written to the document before finishFade. The length starts at zero so that a
    // click without a move ends as no fade.
    m_dragMode = DragMode::FadeDrag;
    m_fadeOut = fadeOut;
    m_fadeLength = 0;
    m_fadeCurve = 0;
}

void WaveView::moveFade(const QPointF &pos)
{
    const qint64 length = m_item->document()->length();
    const qint64 f = m_range.frameAtX(std::clamp(pos.x(), 0.0, double(contentWidth())));
    // A fade in reaches from frame 0 to the pointer, a fade out from the pointer to the end. With
    // 48000 frames and the pointer at 40000 that is 40000 frames in or 8000 out.
    m_fadeLength = std::clamp<qint64>(m_fadeOut ? length - f : f, 0, length);
    const double dy = pos.y() - m_pressPos.y();
    // The offset from the press picks the curve: 30 pixels up gives 1, 40 down gives 2, 70 down
    // gives 3, and small offsets give 0. The test for 64 has to come before the one for 24, or 3
    // could not be reached.
    m_fadeCurve = dy < -24.0 ? 1 : dy > 64.0 ? 3 : dy > 24.0 ? 2 : 0;
    if (m_hub)
        m_hub->setStatusHint(tr("Fade %1: drag sideways for the length, up or down for the curve")
                                 .arg(m_fadeOut ? tr("out") : tr("in")));
    update();
}

void WaveView::finishFade()
{
    // Reset ahead of the early return, so an abandoned fade leaves no length behind.
    const qint64 fadeLength = std::exchange(m_fadeLength, 0);
    if (m_hub)
        m_hub->setStatusHint(QString());
    services::Session *session = sessionOf(m_hub);
    if (fadeLength <= 0 || !session)
        return;
    const qint64 length = m_item->document()->length();
    // A fade out starts at length - fadeLength so that it ends exactly at the last frame.
    const model::FrameRange range = m_fadeOut ? model::FrameRange{length - fadeLength, fadeLength}
                                              : model::FrameRange{0, fadeLength};
    // A result of 0 is treated as failure, and the reason is read from the session's last result.
    if (session->waveEditor()->fade(m_item.data(), m_fadeOut, range, m_fadeCurve) == 0 && m_hub)
        m_hub->showMessage(session->lastResult().message);
}

// Drawn samples ------------------------------------------------------------------------------

bool WaveView::sampleHit(const QPointF &pos, int *channel, qint64 *frame) const
{
    // Samples can be grabbed only when neighbouring frames are at least 6 pixels apart, which
    // matches the 6 pixel reach tested below.
    if (!m_item || m_range.framesPerPixel > 1.0 / 6.0 || m_range.length <= 0)
        return false;
    const Hit hit = hitTest(pos);
    if (hit.zone != HitZone::WaveLane)
        return false;
    // Rounds to the nearest frame instead of cutting off: at 0.1 frames per pixel from frame 100,
    // x = 27 is 102.7 and picks frame 103.
    const qint64 f = std::clamp<qint64>(std::llround(m_range.framesPerPixel * pos.x() + m_range.startFrame), 0,
                                        m_item->document()->length() - 1);
    if (!m_waveform->samples(hit.lane, f, 1))
        return false;
    const QPointF point = samplePoint(hit.lane, f);
    // The pointer must be near the drawn point in both directions. The outputs are written only
    // after this last test, so a miss leaves the caller's values as they were.
    if (std::abs(pos.x() - point.x()) > 6.0 || std::abs(pos.y() - point.y()) > 6.0)
        return false;
    *channel = hit.lane;
    *frame = f;
    return true;
}

// Starts the stroke with the sample's present value. A click without a move therefore ends with an
// unchanged value, which finishSample drops.
void WaveView::pressSample(int channel, qint64 frame)
{
    m_dragMode = DragMode::SampleDraw;
    m_drawChannel = channel;
    m_drawLastFrame = frame;
    const float *sample = m_waveform->samples(channel, frame, 1);
    m_drawLastValue = sample ? *sample : 0.0f;
    m_drawnSamples = std::make_unique<std::map<qint64, float>>();
    (*m_drawnSamples)[frame] = m_drawLastValue;
}

void WaveView::moveSample(const QPointF &pos)
{
    if (m_drawChannel < 0 || !m_drawnSamples)
        return;
    const qint64 f = std::clamp<qint64>(std::llround(m_range.framesPerPixel * pos.x() + m_range.startFrame), 0,
                                        m_item->document()->length() - 1);
    const double v = std::clamp(valueAtY(m_drawChannel, pos.y()), -1.0, 1.0);
    const double from = m_drawLastValue;
    // Handled apart because the line below divides by the distance between the two frames, which
    // is zero here.
    if (f == m_drawLastFrame) {
        (*m_drawnSamples)[f] = float(v);
    } else {
        // A straight line from the last point, one value per frame, so a fast stroke leaves no gaps.
        const qint64 step = f > m_drawLastFrame ? 1 : -1;
        // Runs in either direction and starts one past the last point, which is already stored.
        // From frame 10 at 0.0 to frame 14 at 0.8 it writes 0.2, 0.4, 0.6 and 0.8.
        for (qint64 k = m_drawLastFrame + step;; k += step) {
            const double t = double(k - m_drawLastFrame) / double(f - m_drawLastFrame);
            (*m_drawnSamples)[k] = float(from + (v - from) * t);
            if (k == f)
                break;
        }
    }
    m_drawLastFrame = f;
    m_drawLastValue = float(v);
    update();
}

void WaveView::finishSample()
{
    // Taking the map and channel out of the members first ends the stroke on every path, the early
    // returns included.
    const std::unique_ptr<std::map<qint64, float>> drawn = std::move(m_drawnSamples);
    const int channel = std::exchange(m_drawChannel, -1);
    services::Session *session = sessionOf(m_hub);
    if (!drawn || drawn->empty() || channel < 0 || !session || m_item->isBusy())
        return;
    const qint64 first = drawn->begin()->first;
    QList<float> values;
    values.reserve(qsizetype(drawn->size()));
    // The map is sorted by frame, and moveSample fills every frame it crosses, so the keys have no
    // gaps. The first frame and a plain list of values are enough to describe the stroke.
    for (const auto &entry : *drawn)
        values.append(entry.second);
    // A stroke that ends on the values already there makes no undo step. If the current samples
    // can't be had, the edit still goes ahead.
    if (const float *current = m_waveform->samples(channel, first, values.size());
        current && std::equal(values.cbegin(), values.cend(), current))
        return;
    const services::OpResult result = session->waveEditor()->editSamples(m_item.data(), channel, first, values);
    if (!result.ok && m_hub)
        m_hub->showMessage(result.message);
}

// Markers ------------------------------------------------------------------------------------

std::pair<quint64, int> WaveView::markerAt(const QPointF &pos) const
{
    // The second value is the part that was hit: 1 for the start handle, 2 for the end handle, 0
    // for the flag as a whole. An id of 0 means no marker.
    if (!m_item || !rulerRect().contains(pos.toPoint()))
        return {0, 0};
    const model::MarkerList list = markers();
    // Walks backwards so that the later marker in the list wins where flags overlap.
    for (auto it = list.crbegin(); it != list.crend(); ++it) {
        const model::Marker &marker = *it;
        if (marker.length > 0) {
            // The two handles are tried before the whole flag, so they win wherever they share
            // space with it.
            for (const int part : {1, 2, 0})
                if (markerFlagRect(marker.id, part).contains(pos))
                    return {marker.id, part};
        } else if (markerFlagRect(marker.id, 0).contains(pos)) {
            return {marker.id, 0};
        }
    }
    return {0, 0};
}

quint64 WaveView::markerLabelAt(const QPointF &pos) const
{
    if (!m_item || !rulerRect().contains(pos.toPoint()))
        return 0;
    const model::MarkerList list = markers();
    const QFontMetrics metrics(Theme::smallFont());
    const QList<QRectF> labels = markerLabelRects(list);
    for (qsizetype i = 0; i < list.size(); ++i) {
        QRectF label = labels.at(i);
        // Only the text itself, not the room it may take up to the next marker.
        label.setWidth(std::min(label.width(), double(metrics.horizontalAdvance(list.at(i).name)) + 2.0));
        if (label.contains(pos))
            return list.at(i).id;
    }
    return 0;
}

void WaveView::setSelectedMarker(quint64 id)
{
    // Leaving early on the same id keeps the signal for real changes.
    if (id == m_selectedMarker)
        return;
    m_selectedMarker = id;
    update(rulerRect());
    emit selectedMarkerChanged();
}

// Selects the marker and sets up a drag on a copy; the document is written in finishMarker. If the
// id is no longer in the document, no drag starts.
void WaveView::pressMarker(quint64 id, int handle)
{
    setSelectedMarker(id);
    const std::optional<model::Marker> marker = model::markerById(m_item->document()->data()->markers, id);
    if (!marker)
        return;
    m_markerOriginal = *marker;
    m_markerWorking = *marker;
    m_markerHandle = handle;
    m_markerMoved = false;
    m_dragMode = DragMode::MarkerDrag;
    update(rulerRect());
}

void WaveView::moveMarker(const QPointF &pos)
{
    const double dx = pos.x() - m_pressPos.x();
    // Moves under 2 pixels are ignored until the drag has begun. After that they count, so the
    // marker can be brought back to its old place.
    if (std::abs(dx) < 2.0 && !m_markerMoved)
        return;
    m_markerMoved = true;
    const qint64 delta = std::llround(dx * m_range.framesPerPixel);
    const qint64 length = m_item->document()->length();
    const qint64 id = qint64(m_markerOriginal.id);
    const qint64 start = m_markerOriginal.start;
    const qint64 end = m_markerOriginal.start + m_markerOriginal.length;
    // Each move starts again from the original marker, so rounding and snapping do not add up over
    // the drag.
    model::Marker working = m_markerOriginal;
    if (m_markerOriginal.length > 0 && m_markerHandle == 1) {
        // The end stays put and at least one frame remains: a marker from 100 to 200 dragged by
        // 150 stops at start 199 with length 1.
        working.start = std::clamp<qint64>(snapFrame(start + delta, id), 0, std::max<qint64>(0, end - 1));
        working.length = end - working.start;
    } else if (m_markerOriginal.length > 0 && m_markerHandle == 2) {
        // The upper limit is raised to start + 1 so that the clamp keeps valid limits even when
        // the marker starts at or past the document's end.
        const qint64 newEnd = std::clamp<qint64>(snapFrame(end + delta, id), start + 1, std::max(start + 1, length));
        working.length = newEnd - start;
    } else {
        // The latest start that keeps the whole marker inside: 800 for a length of 200 in 1000
        // frames, or 0 when the marker is longer than the document.
        const qint64 latest = std::max<qint64>(0, length - m_markerOriginal.length);
        const qint64 moved = std::clamp<qint64>(start + delta, 0, latest);
        // Limited again after snapping, since the snapped frame need not lie within the limit.
        working.start = std::clamp<qint64>(snapFrame(moved, id), 0, latest);
    }
    m_markerWorking = working;
    update(rulerRect());
}

void WaveView::finishMarker()
{
    update(rulerRect());
    if (!m_markerMoved || m_markerWorking == m_markerOriginal)
        return;
    // A marker written while an operation runs would make that operation drop its result.
    if (m_item->isBusy()) {
        if (m_hub)
            m_hub->showMessage(services::busyText(*m_item));
        return;
    }
    if (!m_item->document()->editMarker(m_markerWorking, tr("Move Marker")) && m_hub)
        m_hub->showMessage(m_item->document()->lastError());
}

void WaveView::beginMarkerRename(quint64 id)
{
    if (!m_item)
        return;
    const std::optional<model::Marker> marker = model::markerById(m_item->document()->data()->markers, id);
    if (!marker)
        return;
    // The editor is created on first use and reused for later renames. The event filter is what
    // lets the view catch Escape in it.
    if (!m_markerNameEdit) {
        m_markerNameEdit = new QLineEdit(this);
        m_markerNameEdit->setObjectName(QStringLiteral("editor.markerNameEdit"));
        m_markerNameEdit->setFont(Theme::font());
        m_markerNameEdit->setFrame(false);
        m_markerNameEdit->installEventFilter(this);
        connect(m_markerNameEdit, &QLineEdit::editingFinished, this, &WaveView::commitMarkerRename);
    }
    setSelectedMarker(id);
    m_renamingMarker = id;
    const int w = contentWidth();
    // Places the field 10 pixels right of the marker's start but keeps its 140 pixels inside the
    // view: with a width of 800, x is at most 660.
    const int x = std::clamp(int((double(marker->start) - m_range.startFrame) / m_range.framesPerPixel) + 10, 0,
                             std::max(w - 140, 0));
    const QRect strip = markerStripRect();
    m_markerNameEdit->setGeometry(x, strip.top(), 140, strip.height());
    m_markerNameEdit->setText(marker->name);
    m_markerNameEdit->show();
    m_markerNameEdit->setFocus(Qt::OtherFocusReason);
    m_markerNameEdit->selectAll();
    update(rulerRect());
}

void WaveView::commitMarkerRename()
{
    // Hiding the editor ends its editing once more; only the first end counts.
    const quint64 id = std::exchange(m_renamingMarker, 0);
    if (id == 0 || !m_markerNameEdit)
        return;
    const QString name = m_markerNameEdit->text().trimmed();
    m_markerNameEdit->hide();
    // Focus comes back to the view only while it is shown, as the editing may also end because the
    // view is being hidden.
    if (isVisible())
        setFocus(Qt::OtherFocusReason);
    update(rulerRect());
    if (!m_item)
        return;
    // Looked up afresh, since the marker may have been removed or changed while its name was being
    // typed. An empty name keeps the old one.
    std::optional<model::Marker> marker = model::markerById(m_item->document()->data()->markers, id);
    if (!marker || name.isEmpty() || name == marker->name)
        return;
    if (m_item->isBusy()) {
        if (m_hub)
            m_hub->showMessage(services::busyText(*m_item));
        return;
    }
    marker->name = name;
    if (!m_item->document()->editMarker(*marker, tr("Rename Marker")) && m_hub)
        m_hub->showMessage(m_item->document()->lastError());
}

void WaveView::cancelMarkerRename()
{
    // Cleared before the hide, because hiding ends the editing and calls commitMarkerRename. With
    // the id at 0 that call returns without saving the text.
    m_renamingMarker = 0;
    if (m_markerNameEdit)
        m_markerNameEdit->hide();
    if (isVisible())
        setFocus(Qt::OtherFocusReason);
    update(rulerRect());
}

} // namespace cv::ui::editor
