#pragma once

#include "core/Types.h"

#include <QString>

namespace cv::core {

// How positions are shown; the value is stored in the "time/format" preference.
enum class TimeFormat : int {
    decimal = 0,   // m:ss.mmm, or h:mm:ss.mmm from one hour on
    samples = 1,   // the frame number
    smpte24 = 2,   // hh:mm:ss:ff
    smpte25 = 3,
    smpte2997 = 4, // hh:mm:ss;ff, drop-frame
    smpte30 = 5,
    barsBeats = 6, // bar:beat.ticks, 1920 ticks per whole note
};

// The tempo and metre in force at a position (bpm > 0, beatsPerBar and beatUnit >= 1).
struct Tempo {
    double bpm = 120.0;
    int beatsPerBar = 4;
    int beatUnit = 4; // note value of one beat: 4 = quarter note
};

// Frames in one beat: rate x 60 / bpm x 4 / beatUnit.
double framesPerBeat(int sampleRate, const Tempo &tempo);

// Empty for an unknown format, and for a sample rate or tempo that cannot place the position.
QString formatTime(Frames position, int sampleRate, TimeFormat format, const Tempo &tempo = {});
// The frame position of a text in the given format, or `fallback` with `ok` false when
// the text does not read or names a position beyond the 64-bit frame range.
Frames parseTime(const QString &text, int sampleRate, TimeFormat format, const Tempo &tempo,
                 Frames fallback, bool *ok = nullptr);

// The timecode halves of formatTime and parseTime (formats smpte24 to smpte30). Formatting
// truncates to the timecode frame; parsing returns the first sample of that frame.
QString formatSmpte(Frames position, int sampleRate, TimeFormat format);
bool parseSmpte(const QString &text, int sampleRate, TimeFormat format, Frames *position);

// The decimal text of value padded on the left with "0" to width (never cut).
QString zeroPadded(qint64 value, int width);

} // namespace cv::core
