#pragma once

#include "core/Types.h"
#include "model/FrameRange.h"

#include <QList>

namespace cv::model {

// One change of tempo or metre on a session's timeline.
struct TempoEvent {
    core::Frames frame = 0;
    double bpm = 120.0;
    int beatsPerBar = 4;
    int beatUnit = 4; // note value counted as one beat: 4 = quarter note

    bool operator==(const TempoEvent &) const = default;
};

using TempoMap = QList<TempoEvent>;

// The stretch of the timeline that one event governs. `end` is the next event's
// frame (INT64_MAX for the last); `firstBar` the bar in which the event starts.
struct TempoSegment {
    TempoEvent event;
    core::Frames end = 0;
    qint64 firstBar = 0;
};

// A musical position: bars counted from 0, beat 0 .. beatsPerBar - 1, fraction 0 .. 1.
struct BarBeat {
    qint64 bar = 0;
    int beat = 0;
    double fraction = 0.0;
};

// Which grid lines exist: `beats` 0 = a line per bar, else `division` lines per beat.
struct GridSpec {
    int beats = 0;
    int division = 1;
};

// Sorted, clamped and never empty, its first event at frame 0. Every stored map
// has this form; the other functions expect it.
TempoMap normalizeTempoMap(const TempoMap &list);

TempoEvent tempoAt(const TempoMap &list, core::Frames frame);
double framesPerBeat(const TempoEvent &event, int sampleRate);
// Whole bars in a span, a partial bar counting as one; at least 1.
qint64 barsInSpan(const TempoEvent &event, int sampleRate, core::Frames length);
TempoSegment tempoSegmentAt(const TempoMap &list, int sampleRate, core::Frames frame);
// The largest k with origin + llround(k x step) <= frame.
qint64 stepIndexAt(core::Frames origin, double step, core::Frames frame);
BarBeat barBeatAt(const TempoMap &list, int sampleRate, core::Frames frame);
core::Frames frameAtBarBeat(const TempoMap &list, int sampleRate, qint64 bar, double beats);

core::Frames gridLineAtOrBefore(const TempoMap &list, int sampleRate, core::Frames frame, const GridSpec &grid);
// Strictly after the frame, and never beyond the start of the next tempo event.
core::Frames gridLineAfter(const TempoMap &list, int sampleRate, core::Frames frame, const GridSpec &grid);
// A tie goes to the earlier line.
core::Frames nearestGridLine(const TempoMap &list, int sampleRate, core::Frames frame, const GridSpec &grid);
QList<core::Frames> gridLines(const TempoMap &list, int sampleRate, FrameRange range, const GridSpec &grid,
                              int maxCount);

} // namespace cv::model
