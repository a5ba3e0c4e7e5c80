/*
 * Converts between a signed 64-bit sample position and its text as minutes and seconds, a plain
 * sample count, SMPTE timecode or bars and beats. Formatting splits off the sign, lets one helper
 * per format turn the unsigned magnitude into text, and puts the minus sign back in front. Parsing
 * mirrors this: it strips one leading minus, has the format's reader produce a non-negative
 * position, and negates at the end. The helpers divide by sample rate and tempo without checking
 * them, so the public functions test both first. Nothing is shared between calls.
 */
#include "core/TimeFormat.h"

#include <QStringList>

#include <cmath>
#include <limits>

namespace cv::core {

namespace {

constexpr double kDropFrameFps = 30000.0 / 1001.0;
// Absorbs rounding error at timecode frame bounds. Formatting adds it before rounding down and
// parsing subtracts it before rounding up, so a product that lands a hair on the wrong side of a
// whole number still gives that number.
constexpr double kTimecodeGuard = 1e-9;
constexpr double kTickGuard = 1e-6;
constexpr double kTicksPerWhole = 1920.0;
// 2^63: every finite double below it converts to a 64-bit frame count.
constexpr double kFrameLimit = 9223372036854775808.0;

// Keeps zero, negative, infinite and NaN values out of the divisions in framesPerBeat() and the
// bar arithmetic. NaN fails the first comparison.
bool validTempo(const Tempo &tempo)
{
    return tempo.bpm > 0.0 && std::isfinite(tempo.bpm) && tempo.beatsPerBar >= 1 && tempo.beatUnit >= 1;
}

// A double position rounded to a frame; false when it lies outside the frame range
// (including inf and NaN), so a hostile text cannot reach an undefined conversion.
bool toFrames(double value, Frames *out)
{
    if (!(value > -kFrameLimit && value < kFrameLimit))
        return false;
    *out = std::llround(value);
    return true;
}

// The range is tested after rounding up, on the value that is converted. A guarded zero, -1e-9,
// rounds up to 0, so timecode zero is sample 0.
bool ceilToFrames(double value, Frames *out)
{
    value = std::ceil(value);
    if (!(value > -kFrameLimit && value < kFrameLimit))
        return false;
    *out = Frames(value);
    return true;
}

// Truncation of a non-negative double to an unsigned count, saturating.
quint64 floorToCount(double value)
{
    // Written as a negation so that NaN also gives 0 instead of reaching the conversion.
    if (!(value > 0.0))
        return 0;
    if (value >= 18446744073709551616.0)
        return std::numeric_limits<quint64>::max();
    return quint64(std::floor(value));
}

// Accepts a sign and surrounding spaces, and fails on empty text. Callers that need a non-negative
// number use readCount() or check the range themselves.
bool readInteger(const QString &text, qint64 *value)
{
    bool ok = false;
    *value = text.trimmed().toLongLong(&ok, 10);
    return ok;
}

bool readCount(const QString &text, qint64 *value)
{
    return readInteger(text, value) && *value >= 0;
}

QString padded(quint64 value, int width)
{
    return QString::number(value).rightJustified(width, QLatin1Char('0'));
}

double timecodeFps(TimeFormat format)
{
    switch (format) {
    case TimeFormat::smpte24: return 24.0;
    case TimeFormat::smpte25: return 25.0;
    case TimeFormat::smpte2997: return kDropFrameFps;
    default: return 30.0;
    }
}

// Timecode labels per second, which for 29.97 is 30: drop-frame counts labels in whole thirties
// and corrects the drift by skipping some.
int nominalFps(TimeFormat format)
{
    return int(std::lround(timecodeFps(format)));
}

QString formatDecimal(quint64 magnitude, int sampleRate)
{
    // 128-bit so that a position near the 64-bit limit at a low rate keeps its exact milliseconds.
    using Wide = unsigned __int128;
    const Wide rate = Wide(sampleRate);
    // At 48000 Hz, frame 24 is exactly half a millisecond: (24 * 2000 + 48000) / 96000 = 1, while
    // frame 23 gives 0. Rounding comes before the split into fields, so 59.9996 s carries over to
    // 1:00.000 and never shows 60 seconds.
    const Wide ms = (Wide(magnitude) * 2000u + rate) / (2u * rate); // rounded half up
    const quint64 hours = quint64(ms / 3600000u);
    const quint64 minutes = quint64(ms / 60000u - Wide(hours) * 60u);
    const quint64 seconds = quint64(ms / 1000u - (ms / 60000u) * 60u);
    const quint64 millis = quint64(ms % 1000u);
    QString text;
    if (hours < 1)
        text = QString::number(minutes);
    else
        text = QString::number(hours) + QLatin1Char(':') + padded(minutes, 2);
    return text + QLatin1Char(':') + padded(seconds, 2) + QLatin1Char('.') + padded(millis, 3);
}

QString formatSmpteMagnitude(quint64 magnitude, int sampleRate, TimeFormat format)
{
    const double fps = timecodeFps(format);
    const quint64 nominal = quint64(nominalFps(format));
    const quint64 frameNumber = floorToCount(double(magnitude) * fps / double(sampleRate) + kTimecodeGuard);
    quint64 displayed = frameNumber;
    if (format == TimeFormat::smpte2997) {
        // Labels 0 and 1 are skipped at every minute but each tenth one.
        const quint64 d = frameNumber / 17982u;
        // Ten minutes hold 10 * 60 * 30 - 18 = 17982 real frames, since nine of the ten minutes
        // skip two labels. What remains is the frame within the current ten minutes.
        const quint64 m = frameNumber % 17982u;
        // The first minute of ten has 1800 frames and the others 1798, hence the shift by 2; the
        // test for m < 2 keeps the unsigned subtraction from wrapping. Frame 1799 adds 0 and shows
        // 00:00:59;29, frame 1800 adds 2 and shows 00:01:00;02, and frame 17982 adds 18 and shows
        // 00:10:00;00.
        const quint64 extra = 18u * d + (m < 2 ? 0u : 2u * ((m - 2u) / 1798u));
        displayed = frameNumber > std::numeric_limits<quint64>::max() - extra
            ? std::numeric_limits<quint64>::max()
            : frameNumber + extra;
    }
    const quint64 secs = displayed / nominal;
    const quint64 frames = displayed % nominal;
    const QChar separator = format == TimeFormat::smpte2997 ? QLatin1Char(';') : QLatin1Char(':');
    // Hours are not wrapped at 24 and simply grow wider than two digits.
    return padded(secs / 3600u, 2) + QLatin1Char(':') + padded((secs / 60u) % 60u, 2) + QLatin1Char(':')
        + padded(secs % 60u, 2) + separator + padded(frames, 2);
}

// At 48000 Hz, 120 bpm and 4/4 a beat is 24000 frames of 480 ticks. Position 108000 is 4.5 beats
// or 2160 ticks, which splits into 4 beats and 240 ticks and reads 2:1.240, as bars and beats
// count from 1 but ticks from 0.
QString formatBarsBeats(quint64 magnitude, int sampleRate, const Tempo &tempo)
{
    const double ticksPerBeat = kTicksPerWhole / tempo.beatUnit;
    // Saturating: beyond the 64-bit range the text is already far past any session.
    const quint64 totalTicks =
        floorToCount(double(magnitude) / framesPerBeat(sampleRate, tempo) * ticksPerBeat + kTickGuard);
    // At least one tick per beat, or a beat unit above 3840 would divide by zero.
    const quint64 wholeTicks = quint64(std::max<long>(1, std::lround(ticksPerBeat)));
    const quint64 beats = totalTicks / wholeTicks;
    const quint64 ticks = totalTicks % wholeTicks;
    const quint64 perBar = quint64(tempo.beatsPerBar);
    const quint64 bar = beats / perBar;
    const quint64 beat = beats % perBar;
    return QString::number(bar + 1) + QLatin1Char(':') + QString::number(beat + 1) + QLatin1Char('.')
        + padded(ticks, 3);
}

// Reads s, m:s or h:m:s. Fields are not limited to 59, so "90" is ninety seconds.
bool parseDecimal(const QString &text, int sampleRate, Frames *result)
{
    const QStringList parts = text.split(QLatin1Char(':'));
    if (parts.size() > 3)
        return false;
    // Folded in doubles: integer hours or minutes large enough to overflow are then
    // refused by the range check below instead of wrapping.
    double seconds = 0.0;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        QString part = parts.at(i).trimmed();
        part.replace(QLatin1Char(','), QLatin1Char('.'));
        double value = 0.0;
        if (i == parts.size() - 1) {
            bool ok = false;
            value = part.toDouble(&ok);
            if (!ok || !std::isfinite(value) || value < 0.0)
                return false;
        } else {
            qint64 whole = 0;
            if (!readCount(part, &whole))
                return false;
            value = double(whole);
        }
        // Each further field moves the earlier ones up by a factor of 60: "1:02:03.5" goes 1, 62,
        // 3723.5 seconds.
        seconds = i == 0 ? value : seconds * 60.0 + value;
    }
    return toFrames(double(sampleRate) * seconds, result);
}

// Beat and ticks may be left out, so "3" is the start of bar 3.
bool parseBarsBeats(const QString &text, int sampleRate, const Tempo &tempo, Frames *result)
{
    const QStringList parts = text.split(QLatin1Char(':'));
    if (parts.size() > 2)
        return false;
    qint64 bar = 0;
    qint64 beat = 1;
    qint64 ticks = 0;
    if (!readInteger(parts.at(0), &bar))
        return false;
    if (parts.size() == 2) {
        const QStringList pieces = parts.at(1).split(QLatin1Char('.'));
        if (pieces.size() > 2)
            return false;
        if (!readInteger(pieces.at(0), &beat))
            return false;
        if (pieces.size() == 2 && !readInteger(pieces.at(1), &ticks))
            return false;
    }
    // Must precede the subtraction of 1 from the bar, which could overflow for the most negative
    // value. Ticks have no upper limit here; a surplus runs on into the following beats.
    if (bar < 1 || beat < 1 || beat > tempo.beatsPerBar || ticks < 0)
        return false;
    // The reverse of formatBarsBeats(): "2:1.240" in 4/4 gives 4 + 0 + 240 / 480 = 4.5 beats.
    const double beats = double(bar - 1) * tempo.beatsPerBar + double(beat - 1)
        + double(ticks) / (kTicksPerWhole / tempo.beatUnit);
    return toFrames(framesPerBeat(sampleRate, tempo) * beats, result);
}

// Relies on the four timecode formats being adjacent in the enum.
bool isTimecode(TimeFormat format)
{
    return format >= TimeFormat::smpte24 && format <= TimeFormat::smpte30;
}

} // namespace

// The tempo counts quarter notes whatever the beat unit: at 48000 Hz and 120 bpm a quarter beat is
// 24000 frames and an eighth beat 12000. The tempo must be valid, as both of its divisors are used
// unchecked.
double framesPerBeat(int sampleRate, const Tempo &tempo)
{
    return double(sampleRate) * 60.0 / tempo.bpm * 4.0 / tempo.beatUnit;
}

QString zeroPadded(qint64 value, int width)
{
    return QString::number(value).rightJustified(width, QLatin1Char('0'));
}

QString formatSmpte(Frames position, int sampleRate, TimeFormat format)
{
    if (sampleRate <= 0)
        return {};
    // The magnitude as unsigned, so the most negative position has one too.
    const quint64 magnitude = position < 0 ? 0u - quint64(position) : quint64(position);
    const QString text = formatSmpteMagnitude(magnitude, sampleRate, format);
    return position < 0 ? QLatin1Char('-') + text : text;
}

QString formatTime(Frames position, int sampleRate, TimeFormat format, const Tempo &tempo)
{
    // Working on the magnitude makes truncation go towards zero, so a negative position reads as
    // its positive twin with a minus sign, even where the digits are all zero.
    const quint64 magnitude = position < 0 ? 0u - quint64(position) : quint64(position);
    QString text;
    switch (format) {
    case TimeFormat::decimal:
        if (sampleRate <= 0)
            return {};
        text = formatDecimal(magnitude, sampleRate);
        break;
    case TimeFormat::samples:
        text = QString::number(magnitude);
        break;
    case TimeFormat::smpte24:
    case TimeFormat::smpte25:
    case TimeFormat::smpte2997:
    case TimeFormat::smpte30:
        if (sampleRate <= 0)
            return {};
        text = formatSmpteMagnitude(magnitude, sampleRate, format);
        break;
    case TimeFormat::barsBeats:
        if (sampleRate <= 0 || !validTempo(tempo))
            return {};
        text = formatBarsBeats(magnitude, sampleRate, tempo);
        break;
    default:
        return {};
    }
    return position < 0 ? QLatin1Char('-') + text : text;
}

bool parseSmpte(const QString &text, int sampleRate, TimeFormat format, Frames *position)
{
    if (sampleRate <= 0 || !isTimecode(format))
        return false;
    QString copy = text;
    copy.replace(QLatin1Char(';'), QLatin1Char(':'));
    const QStringList parts = copy.split(QLatin1Char(':'));
    if (parts.isEmpty() || parts.size() > 4)
        return false;
    qint64 fields[4] = {0, 0, 0, 0}; // hours, minutes, seconds, frames, filled from the right
    // Short texts fill the low fields: "1:10" has offset 2 and means 1 second and 10 frames.
    const qsizetype offset = 4 - parts.size();
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (!readCount(parts.at(i), &fields[offset + i]))
            return false;
    }
    const auto [hours, minutes, seconds, frames] = fields;
    // Checked arithmetic: fields are not range-checked, so their sum may not fit.
    qint64 frameNumber = 0;
    if (format == TimeFormat::smpte2997) {
        qint64 totalMinutes = 0;
        qint64 secs = 0;
        if (__builtin_mul_overflow(hours, qint64(60), &totalMinutes)
            || __builtin_add_overflow(totalMinutes, minutes, &totalMinutes)
            || __builtin_mul_overflow(totalMinutes, qint64(60), &secs)
            || __builtin_add_overflow(secs, seconds, &secs)
            || __builtin_mul_overflow(secs, qint64(30), &frameNumber)
            || __builtin_add_overflow(frameNumber, frames, &frameNumber))
            return false;
        // Takes out the labels skipped so far, two per minute except each tenth. For 00:01:00;02
        // the label count 1802 becomes real frame 1800, which at 48000 Hz is sample 2882880.
        frameNumber -= 2 * (totalMinutes - totalMinutes / 10);
        return ceilToFrames(double(frameNumber) * double(sampleRate) / kDropFrameFps - kTimecodeGuard,
                            position);
    }
    const qint64 nominal = nominalFps(format);
    qint64 secs = 0;
    qint64 minuteSecs = 0;
    if (__builtin_mul_overflow(hours, qint64(3600), &secs)
        || __builtin_mul_overflow(minutes, qint64(60), &minuteSecs)
        || __builtin_add_overflow(secs, minuteSecs, &secs)
        || __builtin_add_overflow(secs, seconds, &secs)
        || __builtin_mul_overflow(secs, nominal, &frameNumber)
        || __builtin_add_overflow(frameNumber, frames, &frameNumber))
        return false;
    // At 25 fps "10:05" is frame 255, so sample 489600 at 48000 Hz.
    return ceilToFrames(double(frameNumber) * double(sampleRate) / double(nominal) - kTimecodeGuard, position);
}

Frames parseTime(const QString &input, int sampleRate, TimeFormat format, const Tempo &tempo,
                 Frames fallback, bool *ok)
{
    if (ok)
        *ok = true;
    const auto fail = [&] {
        if (ok)
            *ok = false;
        return fallback;
    };
    QString text = input.trimmed();
    if (text.isEmpty())
        return fail();
    const bool negative = text.startsWith(QLatin1Char('-'));
    if (negative)
        text = text.mid(1).trimmed();

    Frames result = 0;
    switch (format) {
    case TimeFormat::samples: {
        // A second sign after the leading "-" is not a position.
        if (!readCount(text, &result))
            return fail();
        break;
    }
    case TimeFormat::decimal:
        if (sampleRate <= 0 || !parseDecimal(text, sampleRate, &result))
            return fail();
        break;
    case TimeFormat::smpte24:
    case TimeFormat::smpte25:
    case TimeFormat::smpte2997:
    case TimeFormat::smpte30:
        if (sampleRate <= 0)
            return fail();
        // A point without any separator means seconds, not timecode: at 48000 Hz "1.5" is sample
        // 72000, while "15" is fifteen timecode frames.
        if (text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char(':'))
            && !text.contains(QLatin1Char(';'))) {
            bool read = false;
            const double seconds = text.toDouble(&read);
            if (!read || seconds < 0.0 || !toFrames(double(sampleRate) * seconds, &result))
                return fail();
        } else if (!parseSmpte(text, sampleRate, format, &result)) {
            return fail();
        }
        break;
    case TimeFormat::barsBeats:
        if (sampleRate <= 0 || !validTempo(tempo) || !parseBarsBeats(text, sampleRate, tempo, &result))
            return fail();
        break;
    default:
        return fail();
    }
    // Cannot overflow, since each reader leaves a result between 0 and the largest 64-bit value.
    return negative ? -result : result;
}

} // namespace cv::core
