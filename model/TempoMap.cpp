#include "model/TempoMap.h"

#include "core/TimeFormat.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace cv::model {

namespace {

constexpr core::Frames kEndOfTime = std::numeric_limits<core::Frames>::max();
// Tempo events live on the same bounded timeline as every other session position.
constexpr core::Frames kTempoFrameLimit = core::Frames(1) << 53;

// llround is undefined beyond the 64-bit range; positions here stay far inside it,
// so a wild product is pinned instead of wrapping.
core::Frames tempoRoundFrames(double value)
{
    constexpr double limit = 4.0e18;
    if (std::isnan(value))
        return 0;
    return core::Frames(std::llround(std::clamp(value, -limit, limit)));
}

// Frames handed in from outside (a ruler, a snap) are pinned well inside the 64-bit
// range, so stepping through beats can neither overflow nor stall on a saturated product.
constexpr core::Frames kStepLimit = core::Frames(1) << 60;

core::Frames pinned(core::Frames frame)
{
    return std::clamp(frame, -kStepLimit, kStepLimit);
}

core::Frames saturatingEnd(FrameRange range)
{
    core::Frames end = 0;
    if (__builtin_add_overflow(range.start, range.length, &end))
        return std::numeric_limits<core::Frames>::max();
    return end;
}

bool validBeatUnit(int unit)
{
    return unit == 1 || unit == 2 || unit == 4 || unit == 8 || unit == 16 || unit == 32;
}

TempoSegment segmentAt(const TempoMap &list, int sampleRate, core::Frames frame)
{
    if (list.isEmpty())
        return {TempoEvent{}, kEndOfTime, 0};
    qsizetype i = 0;
    qint64 bars = 0;
    for (;;) {
        const bool last = i + 1 >= list.size();
        const core::Frames next = last ? kEndOfTime : list[i + 1].frame;
        if (frame < next || last)
            return {list[i], next, bars};
        bars += barsInSpan(list[i], sampleRate, next - list[i].frame);
        ++i;
    }
}

double gridStepFrames(const TempoEvent &event, int sampleRate, const GridSpec &grid)
{
    const double beats = grid.beats == 0 ? double(event.beatsPerBar) : 1.0 / std::max(grid.division, 1);
    return std::max(framesPerBeat(event, sampleRate) * beats, 1.0);
}

} // namespace

TempoMap normalizeTempoMap(const TempoMap &list)
{
    TempoMap result;
    for (TempoEvent e : list) {
        if (!std::isfinite(e.bpm))
            e.bpm = 120.0;
        e.bpm = std::clamp(e.bpm, 20.0, 400.0);
        e.beatsPerBar = std::clamp(e.beatsPerBar, 1, 32);
        if (!validBeatUnit(e.beatUnit))
            e.beatUnit = 4;
        e.frame = std::clamp<core::Frames>(e.frame, 0, kTempoFrameLimit);
        const auto at = std::lower_bound(result.begin(), result.end(), e.frame,
                                         [](const TempoEvent &a, core::Frames f) { return a.frame < f; });
        if (at != result.end() && at->frame == e.frame)
            *at = e;
        else
            result.insert(at, e);
    }
    if (result.isEmpty())
        result.append(TempoEvent{});
    result.first().frame = 0;
    return result;
}

TempoEvent tempoAt(const TempoMap &list, core::Frames frame)
{
    TempoEvent event;
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (i > 0 && list[i].frame > frame)
            break;
        event = list[i];
    }
    return event;
}

double framesPerBeat(const TempoEvent &event, int sampleRate)
{
    return core::framesPerBeat(sampleRate, core::Tempo{event.bpm, event.beatsPerBar, event.beatUnit});
}

qint64 barsInSpan(const TempoEvent &event, int sampleRate, core::Frames length)
{
    const double framesPerBar = event.beatsPerBar * framesPerBeat(event, sampleRate);
    const double bars = std::ceil(double(length) / framesPerBar - 1e-9);
    if (!(bars >= 1.0))
        return 1;
    // Far beyond any real timeline, and small enough that sums over segments cannot overflow.
    constexpr double maxBars = double(qint64(1) << 53);
    return bars >= maxBars ? qint64(maxBars) : qint64(bars);
}

TempoSegment tempoSegmentAt(const TempoMap &list, int sampleRate, core::Frames frame)
{
    return segmentAt(list, sampleRate, frame);
}

qint64 stepIndexAt(core::Frames origin, double step, core::Frames frame)
{
    if (!(step > 0.0))
        step = 1.0;
    origin = pinned(origin);
    frame = pinned(frame);
    qint64 k = tempoRoundFrames(std::floor(double(frame - origin) / step + 1e-9));
    while (origin + tempoRoundFrames(double(k) * step) > frame)
        --k;
    while (origin + tempoRoundFrames(double(k + 1) * step) <= frame)
        ++k;
    return k;
}

BarBeat barBeatAt(const TempoMap &list, int sampleRate, core::Frames frame)
{
    const TempoSegment seg = segmentAt(list, sampleRate, frame);
    const double f = std::max(framesPerBeat(seg.event, sampleRate), 1.0);
    const qint64 k = stepIndexAt(seg.event.frame, f, frame);
    const qint64 perBar = seg.event.beatsPerBar;
    qint64 h = k / perBar;
    if (k % perBar != 0 && k < 0)
        --h;
    BarBeat result;
    result.bar = seg.firstBar + h;
    result.beat = int(k - h * perBar);
    const double into = double(frame) - double(seg.event.frame) - double(tempoRoundFrames(double(k) * f));
    result.fraction = std::clamp(into / f, 0.0, 1.0);
    return result;
}

core::Frames frameAtBarBeat(const TempoMap &list, int sampleRate, qint64 bar, double beats)
{
    TempoEvent event;
    qint64 firstBar = 0;
    if (!list.isEmpty()) {
        qsizetype i = 0;
        while (i + 1 < list.size() && list[i + 1].frame != kEndOfTime) {
            const qint64 segEnd = firstBar + barsInSpan(list[i], sampleRate, list[i + 1].frame - list[i].frame);
            if (bar < segEnd)
                break;
            firstBar = segEnd;
            ++i;
        }
        event = list[i];
    }
    const double beatsFromEvent = (double(bar) - double(firstBar)) * event.beatsPerBar + beats;
    return event.frame + tempoRoundFrames(beatsFromEvent * framesPerBeat(event, sampleRate));
}

core::Frames gridLineAtOrBefore(const TempoMap &list, int sampleRate, core::Frames frame, const GridSpec &grid)
{
    const TempoSegment seg = segmentAt(list, sampleRate, frame);
    const double s = gridStepFrames(seg.event, sampleRate, grid);
    const qint64 k = stepIndexAt(seg.event.frame, s, frame);
    return seg.event.frame + tempoRoundFrames(double(k) * s);
}

core::Frames gridLineAfter(const TempoMap &list, int sampleRate, core::Frames frame, const GridSpec &grid)
{
    const TempoSegment seg = segmentAt(list, sampleRate, frame);
    const double s = gridStepFrames(seg.event, sampleRate, grid);
    const qint64 k = stepIndexAt(seg.event.frame, s, frame);
    return std::min(seg.event.frame + tempoRoundFrames(double(k + 1) * s), seg.end);
}

core::Frames nearestGridLine(const TempoMap &list, int sampleRate, core::Frames frame, const GridSpec &grid)
{
    const core::Frames before = gridLineAtOrBefore(list, sampleRate, frame, grid);
    const core::Frames after = gridLineAfter(list, sampleRate, frame, grid);
    return after - frame < frame - before ? after : before;
}

QList<core::Frames> gridLines(const TempoMap &list, int sampleRate, FrameRange range, const GridSpec &grid,
                              int maxCount)
{
    QList<core::Frames> result;
    if (range.length <= 0)
        return result;
    const core::Frames end = saturatingEnd(range);
    core::Frames c = gridLineAtOrBefore(list, sampleRate, range.start, grid);
    if (c < range.start)
        c = gridLineAfter(list, sampleRate, c, grid);
    if (c >= end)
        return result;
    while (result.size() < maxCount) {
        result.append(c);
        const core::Frames f = gridLineAfter(list, sampleRate, c, grid);
        if (f <= c || f >= end)
            break;
        c = f;
    }
    return result;
}

} // namespace cv::model
