/*
 * Reads times and ranges from JSON into whole frames, and writes frame counts and length limits as
 * text for messages. parseTime takes a number as frames or tries a string as a marker, a keyword,
 * a unit time and a clock time, in that order; parseRange takes a named range or runs parseTime on
 * both ends of a pair. Values stay doubles until one shared range check has passed, and only then
 * are rounded to frames. On failure the result is left untouched and `error` holds a message that
 * starts with the caller's label.
 */
#include "headless/TimeContext.h"

#include "services/DocumentLimits.h"

#include <QJsonArray>
#include <QRegularExpression>

#include <cmath>
#include <limits>
#include <optional>

namespace cv::headless {

namespace {

// Far above any real length (about 6500 years at 44.1 kHz) and still exact in a double,
// so the rounded value always fits a frame count.
constexpr double kMaxFrames = 9e15;

const QRegularExpression &unitPattern()
{
    // Digits are needed after a decimal point: ".5s" and "12.5 ms" match, "5.s" does not. The unit
    // is required too, so the string "48000" is no time although the number 48000 is.
    static const QRegularExpression pattern(QStringLiteral("^([+-]?[0-9]*\\.?[0-9]+)\\s*(s|ms|smp)$"));
    return pattern;
}

const QRegularExpression &clockPattern()
{
    // The hours are optional: "1:02.500" is 1 minute and 2.5 seconds, "1:02:03" starts with an
    // hour. Fields are not held below 60, so "90:00" is 90 minutes.
    static const QRegularExpression pattern(QStringLiteral("^([+-]?)(?:(\\d+):)?(\\d+):(\\d+(?:\\.\\d+)?)$"));
    return pattern;
}

// A digit string too long for a double reads as infinite, which the range check refuses.
double numberOf(const QString &text)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok ? value : std::numeric_limits<double>::infinity();
}

std::optional<double> markerTime(const QString &text, const model::MarkerList &markers)
{
    // The first marker in list order that fits wins, whether by its name or by its name with
    // ".end". With a start of 1000 and a length of 500, "verse.end" gives 1500; for a point marker
    // the end is its start.
    for (const model::Marker &marker : markers) {
        if (marker.name == text)
            return double(marker.start);
        if (!marker.name.isEmpty() && marker.name + QLatin1String(".end") == text)
            return double(marker.start + std::max<core::Frames>(marker.length, 0));
    }
    return std::nullopt;
}

std::optional<double> unitTime(const QString &text, int sampleRate)
{
    const QRegularExpressionMatch match = unitPattern().match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const double number = numberOf(match.captured(1));
    const QString unit = match.captured(2);
    if (unit == QLatin1String("s"))
        return number * sampleRate;
    if (unit == QLatin1String("ms"))
        return number * sampleRate / 1000.0;
    return number;
}

std::optional<double> clockTime(const QString &text, int sampleRate)
{
    const QRegularExpressionMatch match = clockPattern().match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const double hours = match.captured(2).isEmpty() ? 0.0 : numberOf(match.captured(2));
    // For "1:02.500" this is 60 + 2.5 = 62.5 seconds, or 3000000 frames at 48 kHz.
    const double seconds = hours * 3600.0 + numberOf(match.captured(3)) * 60.0 + numberOf(match.captured(4));
    // The sign covers the whole sum: "-1:30" is -90 seconds, not -60 + 30.
    return (match.captured(1) == QLatin1String("-") ? -seconds : seconds) * sampleRate;
}

// The frames a string names, or the message of why it names none.
std::optional<double> stringTime(const QString &text, const TimeContext &context, QString *problem)
{
    // Markers come first, so one that is named "start", "end" or "10s" hides the built-in meaning
    // of that text.
    if (const std::optional<double> marker = markerTime(text, context.markers))
        return marker;
    if (text == QLatin1String("start"))
        return 0.0;
    if (text == QLatin1String("end"))
        return double(context.length);
    if (const std::optional<double> value = unitTime(text, context.sampleRate))
        return value;
    if (const std::optional<double> value = clockTime(text, context.sampleRate))
        return value;
    *problem = QStringLiteral("\"%1\" is not a time or a marker.").arg(text);
    return std::nullopt;
}

QString timeError(const QString &label, const QString &problem)
{
    return QStringLiteral("%1: %2 Times are frames (a number), \"12.5s\", \"250ms\", \"48000smp\", "
                          "\"1:02.500\", \"start\", \"end\" or a marker name.")
        .arg(label, problem);
}

const model::Marker *markerNamed(const QString &name, const model::MarkerList &markers)
{
    for (const model::Marker &marker : markers) {
        if (marker.name == name)
            return &marker;
    }
    return nullptr;
}

bool stringRange(const QString &text, const TimeContext &context, model::FrameRange selection,
                 model::FrameRange *range, const QString &label, QString *error)
{
    // The keywords are tested before the markers here, the other way round from stringTime, so a
    // marker named "all" cannot be chosen as a range. With nothing selected, "selection" means the
    // whole length, which gives an empty range when that length is 0.
    if (text == QLatin1String("all") || (text == QLatin1String("selection") && selection.length <= 0)) {
        *range = {0, context.length};
        return true;
    }
    if (text == QLatin1String("selection")) {
        *range = selection;
        return true;
    }
    if (const model::Marker *marker = markerNamed(text, context.markers)) {
        // A point marker is refused because its length of 0 would make an empty range.
        if (marker->length > 0) {
            *range = {marker->start, marker->length};
            return true;
        }
        *error = QStringLiteral("%1: the marker \"%2\" is a point, not a range.").arg(label, text);
        return false;
    }
    *error = QStringLiteral("%1: \"%2\" is not a range. A range is [start, end], the name of a range marker, "
                            "\"all\" or \"selection\".")
                 .arg(label, text);
    return false;
}

} // namespace

bool parseTime(const QJsonValue &value, const TimeContext &context, core::Frames *frame, const QString &label,
               QString *error, bool allowNegative)
{
    double frames = 0.0;
    QString problem;
    if (value.isDouble()) {
        frames = value.toDouble();
    } else if (value.isString()) {
        const std::optional<double> named = stringTime(value.toString().trimmed(), context, &problem);
        if (!named) {
            *error = timeError(label, problem);
            return false;
        }
        frames = *named;
    } else {
        *error = timeError(label, QStringLiteral("a number or a string is expected."));
        return false;
    }
    // This has to come before the conversion to an integer, which is undefined for infinite or too
    // large doubles. The sign is tested before rounding, so -0.2 is refused although it would
    // round to 0. A value that passes is rounded to the nearest frame: "0.5ms" at 44100 Hz is
    // 22.05 and becomes 22.
    if (!std::isfinite(frames) || std::abs(frames) > kMaxFrames)
        problem = QStringLiteral("the value is out of range.");
    else if (frames < 0.0 && !allowNegative)
        problem = QStringLiteral("a time cannot be negative.");
    if (!problem.isEmpty()) {
        *error = timeError(label, problem);
        return false;
    }
    *frame = core::Frames(std::round(frames));
    return true;
}

bool parseRange(const QJsonValue &value, const TimeContext &context, model::FrameRange selection,
                model::FrameRange *range, const QString &label, QString *error)
{
    if (value.isString())
        return stringRange(value.toString().trimmed(), context, selection, range, label, error);
    const QJsonArray pair = value.toArray();
    if (!value.isArray() || pair.size() != 2) {
        *error = QStringLiteral("%1: a range is [start, end], the name of a range marker, \"all\" or \"selection\".")
                     .arg(label);
        return false;
    }
    // Both ends go into locals first, so `range` keeps its old value if either end fails.
    core::Frames start = 0;
    core::Frames end = 0;
    if (!parseTime(pair.at(0), context, &start, label, error) || !parseTime(pair.at(1), context, &end, label, error))
        return false;
    // The ends are compared after rounding, so [0.1, 0.4] is 0 to 0 and counts as empty below. The
    // end is exclusive: [1000, 1500] gives a start of 1000 and a length of 500.
    if (end < start) {
        *error = QStringLiteral("%1: the range ends before it starts.").arg(label);
        return false;
    }
    // Never taken for "nothing given": callers read an empty range as the whole file.
    if (end == start) {
        *error = QStringLiteral("%1 is empty.").arg(label);
        return false;
    }
    *range = {start, end - start};
    return true;
}

} // namespace cv::headless

namespace cv::headless {

QString clockText(core::Frames frames, int sampleRate)
{
    // Whole-number division drops the part of a second: 178800000 frames at 48 kHz are 3725
    // seconds, shown as "1:02:05". Hours are neither padded nor capped.
    const long long seconds = sampleRate > 0 ? frames / sampleRate : 0;
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600)
        .arg((seconds / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString lengthRefusal(core::Frames result, core::Frames current, int sampleRate)
{
    // An empty string means that the length is allowed. The current length is passed along because
    // the decision may depend on it, not on the result alone.
    if (services::lengthAllowed(result, current))
        return {};
    return QStringLiteral("The file would be %1 frames long (%2 at %3 Hz); a file grows to at most %4 frames (%5).")
        .arg(QString::number(result), clockText(result, sampleRate), QString::number(sampleRate),
             QString::number(services::kMaxDocumentFrames), clockText(services::kMaxDocumentFrames, sampleRate));
}

QString lengthLimitText()
{
    // The limit is a number of frames, so the time it amounts to depends on the rate: at 96 kHz it
    // is half of what is shown here.
    return QStringLiteral("%1 frames (%2 at 48 kHz)")
        .arg(QString::number(services::kMaxDocumentFrames), clockText(services::kMaxDocumentFrames, 48000));
}

} // namespace cv::headless
