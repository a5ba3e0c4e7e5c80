#pragma once

#include "core/Types.h"
#include "model/FrameRange.h"
#include "model/Marker.h"

#include <QJsonValue>
#include <QString>

namespace cv::headless {

// What a time or range in tool arguments is measured against: the item the tool works
// on. A session's times are frames at the session's sample rate.
struct TimeContext {
    int sampleRate = 0;
    core::Frames length = 0;  // the value of "end" and the end of "all"
    model::MarkerList markers;
};

// A time in tool arguments: a JSON number of frames, or a string that names a marker
// ("name", "name.end"), "start", "end", a number with the unit s, ms or smp ("12.5s"), or
// a clock time ("1:02.500", "1:00:00"); rounded to the nearest frame, halves away from
// zero. Negative results only where `allowNegative` (signed offsets). On failure the
// frame is left unchanged and `error` reads "<label>: <what is wrong> Times are ...".
// The label is the argument's name in double quotes ("\"length\"").
bool parseTime(const QJsonValue &value, const TimeContext &context, core::Frames *frame, const QString &label,
               QString *error, bool allowNegative = false);

// A range in tool arguments: "all", "selection" (the whole item when `selection` is
// empty), the name of a range marker, or [start, end] of two times with end after start
// ("<label> is empty." when they are equal). Neither this nor parseTime clamps
// to the item's length. On failure the range is left unchanged.
bool parseRange(const QJsonValue &value, const TimeContext &context, model::FrameRange selection,
                model::FrameRange *range, const QString &label, QString *error);

} // namespace cv::headless

namespace cv::headless {

// The refusal of a result `result` frames long in place of audio `current` frames long at
// `sampleRate`, when it would outgrow the longest document (services::kMaxDocumentFrames):
// "The file would be 9000000000000000 frames long (52083333333:20:00 at 48000 Hz); a file
// grows to at most 4294967295 frames (24:51:18)." Empty when the length is allowed.
QString lengthRefusal(core::Frames result, core::Frames current, int sampleRate);

// A length as hours:minutes:seconds ("24:51:18"), the seconds rounded down: a length says
// how long, not where.
QString clockText(core::Frames frames, int sampleRate);

// The length limit in words for descriptions and help: "4294967295 frames (24:51:18 at
// 48 kHz)".
QString lengthLimitText();

} // namespace cv::headless
