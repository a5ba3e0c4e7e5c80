// The controller's view state: zoom, scrolling, rows, view options, snapping and time texts.
#include "ui/multitrack/Controller.h"

#include "core/TimeFormat.h"
#include "model/SessionData.h"
#include "model/SessionSelection.h"
#include "model/TempoMap.h"
#include "ui/kit/PropertyBus.h"
#include "ui/kit/UiState.h"

#include <algorithm>
#include <cmath>

namespace cv::ui::multitrack {

namespace {

// The closest zoom draws one frame 32 pixels wide.
constexpr double kMinFramesPerPixel = 1.0 / 32.0;
constexpr double kMaxFramesPerPixel = 1.0e6;
// Below the view's last row there is always room to drop a new track.
constexpr int kScrollSlack = 40;
// Snap reach in screen pixels; snap() turns it into frames at the current zoom, so it feels
// equally strong at each zoom level.
constexpr double kSnapPixels = 8.0;
constexpr int kBarsBeats = int(core::TimeFormat::barsBeats);

// Falls back to 48000 without a session or with a rate of zero or less, so the time texts always
// get a positive rate.
int textRate(const model::SessionData *data)
{
    return data && data->settings.sampleRate > 0 ? data->settings.sampleRate : 48000;
}

// The tempo in force at the given frame, which bars-and-beats text needs; without a session it is
// the default Tempo.
core::Tempo tempoAtFrame(const model::SessionData *data, qint64 frame)
{
    if (!data)
        return {};
    const model::TempoEvent event = model::tempoAt(data->settings.tempo, frame);
    return core::Tempo{event.bpm, event.beatsPerBar, event.beatUnit};
}

// A length in bars and beats would depend on where it starts: lengths are shown in time.
core::TimeFormat durationFormat(int format)
{
    return format == kBarsBeats ? core::TimeFormat::decimal : core::TimeFormat(format);
}

} // namespace

// Takes the largest of four wishes: 30 s past the session's end, one minute, 10 s past the
// playhead and 10 s past the selection's end. At 48000 a 10 s session asks for 40 s, so the minute
// wins with 2,880,000 frames; a playhead at 55 s raises that to 65 s. setZoom() derives its outer
// limit from this length.
qint64 Controller::timelineLength() const
{
    const qint64 rate = m_snapshot ? m_snapshot->settings.sampleRate : 48000;
    const qint64 sessionLength = m_snapshot ? m_snapshot->length() : 0;
    qint64 length = std::max({sessionLength + 30 * rate, 60 * rate, playheadFrame() + 10 * rate});
    if (const model::SessionSelection *chosen = selection()) {
        const model::FrameRange range = chosen->timeRange();
        length = std::max(length, range.start + range.length + 10 * rate);
    }
    return length;
}

int Controller::maxScrollY() const
{
    // Rows 500 pixels high in a 300 pixel view can scroll by 240; rows of 200 would give -60,
    // which becomes 0.
    return std::max(0, m_layout.totalHeight() - m_viewHeight + kScrollSlack);
}

void Controller::setZoom(double framesPerPixel, double anchorX)
{
    const double width = m_viewWidth < 2 ? 1.0 : double(m_viewWidth);
    // Zooming out stops once the timeline fills a quarter of the view: 2,880,000 frames in 1000
    // pixels give a cap of 11520 frames per pixel, so the timeline takes 250 pixels. The lower
    // bound of 1/16 keeps the cap above kMinFramesPerPixel.
    const double cap = std::max(1.0 / 16.0, std::min(kMaxFramesPerPixel, double(timelineLength()) * 4.0 / width));
    const double wanted = std::max(std::min(framesPerPixel, cap), kMinFramesPerPixel);
    const double old = m_viewState.framesPerPixel;
    if (!(wanted != old))
        return;
    // Keeps the frame under anchorX in place, and so needs the old zoom before it is overwritten.
    // With scroll 1000, anchor 200 and zoom 10 to 5, the scroll becomes 2000, and frame 3000 stays
    // at pixel 200. Near the start the limit of 0 wins and the anchor shifts.
    m_viewState.scrollX = std::max(0.0, m_viewState.scrollX + anchorX * (old - wanted));
    m_viewState.framesPerPixel = wanted;
    emit viewChanged();
}

void Controller::setScrollX(double frames)
{
    // Only the left end is limited; scrolling past timelineLength() is allowed here.
    const double scroll = std::max(0.0, frames);
    if (scroll == m_viewState.scrollX)
        return;
    m_viewState.scrollX = scroll;
    emit viewChanged();
}

void Controller::setScrollY(int pixels)
{
    // maxScrollY() is never negative, which std::clamp relies on for its bounds to be in order.
    int scroll = std::clamp(pixels, 0, maxScrollY());
    if (scroll < 1)
        scroll = 0;
    if (scroll == m_viewState.scrollY)
        return;
    m_viewState.scrollY = scroll;
    emit viewChanged();
}

void Controller::setViewSize(int width, int height)
{
    if (width == m_viewWidth && height == m_viewHeight)
        return;
    m_viewWidth = width < 2 ? 1 : width;
    m_viewHeight = height < 2 ? 1 : height;
    // A taller view lowers maxScrollY(), so the scroll is limited again once the new height is
    // stored.
    m_viewState.scrollY = std::clamp(m_viewState.scrollY, 0, maxScrollY());
    m_viewState.scrollX = std::max(0.0, m_viewState.scrollX);
    emit viewChanged();
}

void Controller::revealFrame(qint64 frame)
{
    const double x = (double(frame) - m_viewState.scrollX) / m_viewState.framesPerPixel;
    if (x >= 0.0 && x <= m_viewWidth - 1)
        return;
    // Puts the frame a quarter of the width from the left, leaving most of the view for what
    // follows. At 800 pixels and 100 frames per pixel the view starts 20000 frames before it, or
    // at 0 when the frame is nearer the start.
    setScrollX(double(frame) - m_viewWidth * 0.25 * m_viewState.framesPerPixel);
}

void Controller::scrollTrackIntoView(core::Id track)
{
    const TrackLayout::Row *row = m_layout.findTrackRow(track);
    if (!row)
        return;
    const int top = row->y;
    const int bottom = row->y + row->height;
    if (top >= m_viewState.scrollY && bottom <= m_viewState.scrollY + m_viewHeight)
        return;
    // Moves no further than needed: a row above the view lands at its top, one below at its
    // bottom. A row from 300 to 380 in a 200 pixel view at scroll 0 gives scroll 180.
    setScrollY(top < m_viewState.scrollY ? top : bottom - m_viewHeight);
}

void Controller::setSnapIndicator(qint64 frame)
{
    if (frame == m_snapIndicatorFrame)
        return;
    m_snapIndicatorFrame = frame;
    emit viewChanged();
}

void Controller::relayout()
{
    // Must be a copy, since build() and clear() change the layout in place and the comparison
    // below needs the old rows.
    const QList<TrackLayout::Row> before = m_layout.rows();
    if (m_snapshot)
        m_layout.build(*m_snapshot, m_viewState.collapsedTracks, m_viewState.automationShownTracks);
    else
        m_layout.clear();
    m_viewState.scrollY = std::clamp(m_viewState.scrollY, 0, maxScrollY());
    m_viewState.scrollX = std::max(0.0, m_viewState.scrollX);
    const QList<TrackLayout::Row> &after = m_layout.rows();
    const bool same = std::equal(before.cbegin(), before.cend(), after.cbegin(), after.cend(),
                                 [](const TrackLayout::Row &a, const TrackLayout::Row &b) { return a.sameAs(b); });
    if (!same)
        emit layoutChanged();
}

void Controller::setTrackCollapsed(core::Id track, bool collapsed)
{
    if (m_viewState.collapsedTracks.contains(track) == collapsed)
        return;
    if (collapsed)
        m_viewState.collapsedTracks.insert(track);
    else
        m_viewState.collapsedTracks.remove(track);
    // Reads the set changed above, so it has to come after it.
    relayout();
    updateActions();
}

void Controller::setAutomationShown(core::Id track, bool shown)
{
    if (m_viewState.automationShownTracks.contains(track) == shown)
        return;
    if (shown)
        m_viewState.automationShownTracks.insert(track);
    else
        m_viewState.automationShownTracks.remove(track);
    relayout();
    updateActions();
    // relayout() signals only when rows differ; this signal goes out even when they come out the
    // same.
    emit layoutChanged();
}

void Controller::setEnvelopeVisibility(bool volume, bool pan)
{
    // Both flags are set in one call, so changing the two sends a single signal.
    if (m_viewState.showVolumeEnvelopes == volume && m_viewState.showPanEnvelopes == pan)
        return;
    m_viewState.showVolumeEnvelopes = volume;
    m_viewState.showPanEnvelopes = pan;
    updateActions();
    emit uiStateChanged();
}

void Controller::setWideStrips(bool wide)
{
    if (m_viewState.wideStrips == wide)
        return;
    m_viewState.wideStrips = wide;
    updateActions();
    emit uiStateChanged();
}

void Controller::setStretchMode(bool on)
{
    if (m_stretchMode == on)
        return;
    m_stretchMode = on;
    updateActions();
    emit uiStateChanged();
}

bool Controller::musicalGrid(MusicalGrid *out) const
{
    // On false, `out` is left untouched; snap() counts on that for its default grid.
    if (!m_snapshot || timeFormat() != kBarsBeats || !out)
        return false;
    // The tempo at the view's left edge decides the step for the whole view.
    const model::TempoEvent tempo =
        model::tempoAt(m_snapshot->settings.tempo, core::Frames(std::llround(m_viewState.scrollX)));
    const double pixelsPerBeat =
        model::framesPerBeat(tempo, m_snapshot->settings.sampleRate) / m_viewState.framesPerPixel;
    // A beat of 24000 frames is 480 pixels wide at 50 frames per pixel and gets 16; at 100 it is
    // 240 pixels and gets 4; at 4000 it is 6 pixels, so the flag turns false.
    if (pixelsPerBeat >= 256.0)
        *out = {true, 16};
    else if (pixelsPerBeat >= 64.0)
        *out = {true, 4};
    else
        *out = {pixelsPerBeat >= 12.0, 1};
    return true;
}

qint64 Controller::snap(qint64 frame, const QList<core::Id> &excludedClips, bool *snapped) const
{
    if (snapped)
        *snapped = false;
    const std::shared_ptr<const model::SessionData> data = m_snapshot;
    if (!data)
        return frame;
    // Only an explicit false switches snapping off; with no value on the bus it stays on.
    if (m_services.uiState && bus::snap.get(m_services.uiState) == std::optional<bool>(false))
        return frame;
    model::SnapOptions options;
    options.clips = m_snap.clips;
    options.markers = m_snap.markers;
    MusicalGrid grid{true, 1};
    // Grid snapping needs both the option and the bars-and-beats format. When musicalGrid()
    // declines, the step comes from the default above but the grid stays off.
    options.grid = m_snap.grid && musicalGrid(&grid);
    options.gridStep = grid.spec();
    options.excludeClips = excludedClips;
    if (m_snap.playhead)
        options.extraFrames.append(playheadFrame());
    // An empty selection adds no targets; otherwise both of its edges attract.
    if (const model::SessionSelection *chosen = selection(); chosen && chosen->timeRange().length > 0) {
        const model::FrameRange range = chosen->timeRange();
        options.extraFrames.append(range.start);
        options.extraFrames.append(range.start + range.length);
    }
    // At 100 frames per pixel this is 800 frames. At the closest zoom 8 pixels are a quarter of a
    // frame, which rounds to 0 and is raised to 1.
    const core::Frames tolerance = std::max<core::Frames>(1, std::llround(m_viewState.framesPerPixel * kSnapPixels));
    const model::SnapResult result = data->snap(frame, tolerance, options);
    if (snapped)
        *snapped = result.snapped;
    return std::max<qint64>(0, result.frame);
}

qint64 Controller::snapRange(qint64 start, qint64 length, const QList<core::Id> &excludedClips, bool *snapped) const
{
    bool startSnapped = false;
    bool endSnapped = false;
    const qint64 byStart = snap(start, excludedClips, &startSnapped);
    // Snaps the end, then takes the length off again, so that both candidates are start positions
    // and the length never changes.
    const qint64 byEnd = snap(start + length, excludedClips, &endSnapped) - length;
    if (snapped)
        *snapped = startSnapped || endSnapped;
    // The smaller move wins, and a tie goes to the start. With start 1000 and length 500, a start
    // snapped to 1010 and an end snapped to 1495 give 1010 and 995; 995 is nearer and is returned.
    if (startSnapped && endSnapped)
        return std::llabs(byEnd - start) < std::llabs(byStart - start) ? byEnd : byStart;
    if (startSnapped)
        return byStart;
    return endSnapped ? byEnd : start;
}

QString Controller::formatTime(qint64 frame) const
{
    const model::SessionData *data = m_snapshot.get();
    return core::formatTime(frame, textRate(data), core::TimeFormat(timeFormat()), tempoAtFrame(data, frame));
}

QString Controller::formatDuration(qint64 frames) const
{
    // The default tempo is enough, because durationFormat() never passes on bars and beats.
    return core::formatTime(frames, textRate(m_snapshot.get()), durationFormat(timeFormat()), core::Tempo{});
}

qint64 Controller::parseTime(const QString &text, qint64 fallback, bool *ok) const
{
    const model::SessionData *data = m_snapshot.get();
    // The typed position is not known before parsing, so the tempo is taken at the fallback frame.
    return core::parseTime(text, textRate(data), core::TimeFormat(timeFormat()), tempoAtFrame(data, fallback), fallback,
                           ok);
}

qint64 Controller::parseDuration(const QString &text, qint64 fallback, bool *ok) const
{
    return core::parseTime(text, textRate(m_snapshot.get()), durationFormat(timeFormat()), core::Tempo{}, fallback, ok);
}

} // namespace cv::ui::multitrack
