/*
 * Works out where the marks of the time ruler, the amplitude scale and the frequency scale go and
 * what they say; nothing is drawn here and no state is kept between calls. For the ruler, the time
 * format yields a list of candidate steps in ascending order, rulerStep takes the first that
 * leaves room for the labels, and rulerTicks and rulerSnapStep both build on that choice, so marks
 * and snapping agree. Steps stay fractional frame counts until a tick is placed, because a video
 * frame or a beat need not be a whole number of samples. The two vertical scales look for the
 * smallest round step whose labels keep a gap of the font height plus a few pixels.
 */
#include "ui/editor/RulerTicks.h"

#include "core/NumberText.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace cv::ui::editor {

namespace {

// 30000/1001, the exact rate behind the name 29.97.
constexpr double ntscRate = 29.97002997002997;

struct DecimalRow {
    double seconds;
    int subdivisions;
};

// Each row subdivides into steps that read as round numbers in its own unit.
constexpr DecimalRow decimalRows[] = {
    {0.001, 5}, {0.002, 2}, {0.005, 5}, {0.01, 5},  {0.02, 2},    {0.05, 5},    {0.1, 5},    {0.2, 2},    {0.5, 5},
    {1, 5},     {2, 2},     {5, 5},     {10, 5},    {15, 3},      {30, 3},      {60, 6},     {120, 2},    {300, 5},
    {600, 5},   {900, 3},   {1800, 3},  {3600, 6},  {7200, 2},    {18000, 5},   {36000, 5},
};
// Timecode keeps whole video frames below a second: it takes the rows from one second on.
constexpr int firstTimecodeRow = 9;
// Rows 9 to 23, that is 1 s to 18000 s. Inserting or removing a row above them shifts both
// constants, and their sum must stay within the table.
constexpr int timecodeRowCount = 15;

// Indexed by the time format, so the order must match core::TimeFormat and timeFormatCommandIds.
// The macro only marks the strings for extraction; timeFormatName translates them on each call.
const char *const formatNames[] = {
    QT_TRANSLATE_NOOP("cv::ui::editor", "Decimal (mm:ss.ddd)"),
    QT_TRANSLATE_NOOP("cv::ui::editor", "Samples"),
    QT_TRANSLATE_NOOP("cv::ui::editor", "SMPTE 24 fps"),
    QT_TRANSLATE_NOOP("cv::ui::editor", "SMPTE 25 fps"),
    QT_TRANSLATE_NOOP("cv::ui::editor", "SMPTE 29.97 fps Drop"),
    QT_TRANSLATE_NOOP("cv::ui::editor", "SMPTE 30 fps"),
    QT_TRANSLATE_NOOP("cv::ui::editor", "Bars and Beats"),
};

// Relies on the timecode formats having consecutive values from smpte24 to smpte30.
bool isTimecode(int format)
{
    return format >= int(core::TimeFormat::smpte24) && format <= int(core::TimeFormat::smpte30);
}

// 0 means that the format has no video frames; videoFrameLength passes that on instead of dividing
// by it.
double framesPerSecond(int format)
{
    switch (core::TimeFormat(format)) {
    case core::TimeFormat::smpte24: return 24.0;
    case core::TimeFormat::smpte25: return 25.0;
    case core::TimeFormat::smpte2997: return ntscRate;
    case core::TimeFormat::smpte30: return 30.0;
    default: return 0.0;
    }
}

// Drop-frame timecode still counts 30 frames to its second.
double nominalFramesPerSecond(int format)
{
    return format == int(core::TimeFormat::smpte2997) ? 30.0 : framesPerSecond(format);
}

QList<RulerStep> candidatesFor(int sampleRate, int format, const core::Tempo &tempo)
{
    if (format == int(core::TimeFormat::samples))
        return sampleSteps();
    QList<RulerStep> steps;
    if (format == int(core::TimeFormat::barsBeats))
        steps = musicalSteps(sampleRate, tempo);
    else if (isTimecode(format))
        steps = timecodeSteps(sampleRate, format);
    else
        steps = decimalSteps(sampleRate);
    // Closer in than the format's first step the ruler counts samples.
    if (!steps.isEmpty() && steps.front().frames > 1.0) {
        // At 48000 Hz the first decimal step is 1 ms or 48 frames, so 1, 2, 5, 10 and 20 samples
        // go in front of it. Only shorter steps are taken, which keeps the list ascending as
        // rulerStep needs it.
        QList<RulerStep> shorter;
        for (const RulerStep &step : sampleSteps())
            if (step.frames < steps.front().frames)
                shorter.append(step);
        steps = shorter + steps;
    }
    return steps;
}

QString translated(const char *text)
{
    return QCoreApplication::translate("cv::ui::editor", text);
}

// -0 would print its sign.
double positiveZero(double value)
{
    return value + 0.0;
}

} // namespace

double formatUnit(int sampleRate, int format, const core::Tempo &tempo)
{
    if (format == int(core::TimeFormat::samples))
        return 0.0;
    if (isTimecode(format))
        return videoFrameLength(sampleRate, format);
    if (format == int(core::TimeFormat::barsBeats))
        return core::framesPerBeat(sampleRate, tempo) / 480.0;
    return sampleRate / 1000.0;
}

// At 48000 Hz a frame is 1920 samples long at 25 fps and 1601.6 at 29.97 fps.
double videoFrameLength(int sampleRate, int format)
{
    const double fps = framesPerSecond(format);
    return fps > 0.0 ? sampleRate / fps : 0.0;
}

QList<RulerStep> decimalSteps(int sampleRate)
{
    QList<RulerStep> steps;
    for (const DecimalRow &row : decimalRows) {
        const double frames = sampleRate * row.seconds;
        // At low sample rates the first rows are shorter than one sample and drop out: at 500 Hz,
        // 0.001 s would be half a frame. A rate of 0 leaves the list empty.
        if (frames >= 1.0)
            steps.append({frames, row.subdivisions});
    }
    return steps;
}

QList<RulerStep> sampleSteps()
{
    QList<RulerStep> steps;
    double decade = 1.0;
    // Twelve decades reach from 1 to 5e11 frames. A step of one sample cannot be divided; 2 and 5
    // divide into single samples, 10 into five parts of 2.
    for (int n = 0; n < 12; ++n, decade *= 10.0) {
        steps.append({decade, n == 0 ? 1 : 5});
        steps.append({2.0 * decade, 2});
        steps.append({5.0 * decade, 5});
    }
    return steps;
}

QList<RulerStep> timecodeSteps(int sampleRate, int format)
{
    const double c = videoFrameLength(sampleRate, format);
    if (c <= 0.0)
        return {};
    QList<RulerStep> steps{{c, 1}, {2.0 * c, 2}, {5.0 * c, 5}, {10.0 * c, 5}};
    // The second of the timecode, not of the clock: at 48000 Hz and 29.97 fps it is 30 * 1601.6 =
    // 48048 samples, so the marks stay on whole video frames.
    const double second = nominalFramesPerSecond(format) * c;
    for (int i = firstTimecodeRow; i < firstTimecodeRow + timecodeRowCount; ++i)
        steps.append({second * decimalRows[i].seconds, decimalRows[i].subdivisions});
    return steps;
}

QList<RulerStep> musicalSteps(int sampleRate, const core::Tempo &tempo)
{
    const double b = core::framesPerBeat(sampleRate, tempo);
    // Guards against a bar without beats, which would give steps of length 0.
    const int k = std::max(1, tempo.beatsPerBar);
    // With b = 24000 and four beats to the bar the steps are 1500, 6000, 24000 and 96000 frames.
    // The bar divides into its beats, longer steps into 2 or 4 equal groups of bars.
    QList<RulerStep> steps{{b / 16.0, 1}, {b / 4.0, 4}, {b, 4}, {b * k, k}};
    for (int m = 2; m <= 4096; m *= 2)
        steps.append({m * b * k, m == 2 ? 2 : 4});
    return steps;
}

RulerStep rulerStep(const ViewRange &range, int sampleRate, int format, const core::Tempo &tempo, int labelWidth)
{
    const QList<RulerStep> steps = candidatesFor(sampleRate, format, tempo);
    if (steps.isEmpty())
        return {};
    // Labels need their own width and 14 pixels of air. With labelWidth 66 at 10 frames per pixel
    // that is 800 frames; at 48000 Hz the decimal format then takes 960 frames, or 0.02 s.
    const double threshold = (labelWidth + 14) * range.framesPerPixel;
    const double unit = formatUnit(sampleRate, format, tempo);
    for (const RulerStep &step : steps) {
        // A step the format cannot write exactly needs room for its "+n" suffix too.
        const double needed = step.frames < unit ? 1.45 * threshold : threshold;
        // The sixteenth of a beat can be shorter than a sample, hence the test against 1.
        if (step.frames >= 1.0 && step.frames >= needed)
            return step;
    }
    // Zoomed out so far that no step is wide enough, the longest one has to do.
    return steps.back();
}

QList<ScaleTick> rulerTicks(const ViewRange &range, int sampleRate, int format, const core::Tempo &tempo, int labelWidth)
{
    if (sampleRate <= 0 || range.width <= 0)
        return {};
    const RulerStep step = rulerStep(range, sampleRate, format, tempo, labelWidth);
    if (step.frames <= 0.0)
        return {};
    int n = std::max(1, step.subdivisions);
    double h = step.frames / n;
    // Minor ticks are left out when they would fall between samples or stand closer than 4 pixels.
    // From here on h is the distance of neighbouring ticks and every n-th of them is major.
    if (h < 1.0 || h / range.framesPerPixel < 4.0) {
        n = 1;
        h = step.frames;
    }
    // Ticks are numbered from frame 0 and not from the left edge, so scrolling never changes which
    // of them are major. Rounding outwards includes the tick on or just beyond either edge.
    const double i0 = std::floor(range.startFrame / h);
    const double i1 = std::ceil((range.width * range.framesPerPixel + range.startFrame) / h);
    // Checked while the numbers are still doubles, before they are cast to integers and bound the
    // loop.
    if (i1 - i0 > 20000.0)
        return {};

    const double unit = formatUnit(sampleRate, format, tempo);
    const bool partialUnits = step.frames < unit;
    const auto formatFrame = [&](qint64 frame) {
        return core::formatTime(frame, sampleRate, core::TimeFormat(format), tempo);
    };
    QList<ScaleTick> ticks;
    // Starts at 0 even if the range begins before the first frame, and ends at the document's
    // length with half a frame of tolerance.
    for (qint64 i = std::max<qint64>(0, qint64(i0)); i <= qint64(i1); ++i) {
        if (double(i) * h > double(range.length) + 0.5)
            break;
        // The first whole sample at or after the exact position: video frame 1 at 1601.6 goes to
        // 1602, since 1601 still belongs to frame 0. The small tolerance keeps a product such as
        // 48.0000000001 from being pushed on to 49.
        const qint64 frame = qint64(std::ceil(double(i) * h - 1e-6));
        ScaleTick tick{double(frame), QString(), i % n == 0};
        if (tick.major && !partialUnits) {
            tick.label = formatFrame(frame);
        } else if (tick.major) {
            // The start of the unit the tick lies in, and the samples past it.
            const qint64 whole = qint64(std::ceil(std::floor(double(frame) / unit + 1e-9) * unit - 1e-6));
            // With a unit of 48 samples, frame 100 lies in the unit that starts at 96, so its
            // label is the time of 96 followed by " +4".
            tick.label = formatFrame(whole);
            if (frame != whole)
                tick.label += QStringLiteral(" +%1").arg(frame - whole);
        }
        ticks.append(tick);
    }
    return ticks;
}

double rulerSnapStep(const ViewRange &range, int sampleRate, int format, const core::Tempo &tempo, int labelWidth,
                     bool minor)
{
    const RulerStep step = rulerStep(range, sampleRate, format, tempo, labelWidth);
    double frames = step.frames;
    // Only the length in samples counts here, not the 4 pixels rulerTicks asks for, so snapping
    // can be finer than the marks drawn.
    if (minor && step.subdivisions > 1 && step.frames / step.subdivisions >= 1.0)
        frames = step.frames / step.subdivisions;
    // Also turns the empty step of an empty candidate list into 1.
    return std::max(1.0, frames);
}

void appendStepTicks(double step, double lo, double hi, AmplitudeScale scale, int bitDepth, QList<ScaleTick> &ticks)
{
    // Written as a negation so that NaN is refused as well.
    if (!(step > 0.0))
        return;
    // The tolerance keeps a multiple lying on the edge when the division rounds to the wrong side.
    // From -1 to 1 with a step of 0.25 the indices run from -4 to 4. Each value is multiplied out
    // afresh, so errors do not add up.
    const qint64 first = qint64(std::ceil(lo / step - 1e-9));
    const qint64 last = qint64(std::floor(hi / step + 1e-9));
    for (qint64 i = first; i <= last; ++i) {
        const double value = positiveZero(double(i) * step);
        ticks.append({value, amplitudeLabel(value, scale, bitDepth), true});
    }
}

QList<ScaleTick> amplitudeTicks(const AmplitudeZoom &zoom, AmplitudeScale scale, int laneHeight, int fontHeight,
                               int bitDepth)
{
    QList<ScaleTick> ticks;
    if (laneHeight < 8 || zoom.zoom <= 0.0)
        return ticks;
    // Zoom 1 around centre 0 shows -1 to 1; zoom 2 shows half of that.
    const double lo = zoom.center - 1.0 / zoom.zoom;
    const double hi = zoom.center + 1.0 / zoom.zoom;
    const double pixelsPerUnit = laneHeight / (hi - lo);
    const double gap = fontHeight + 6;
    // The least amplitude between two labels. A lane of 200 pixels at zoom 1 has 100 pixels per
    // unit; with a font height of 12 the gap is 18 pixels, s is 0.18, e is 0.1 and the step
    // becomes 0.2.
    const double s = gap / pixelsPerUnit;
    const double e = std::pow(10.0, std::floor(std::log10(s)));
    const auto firstStep = [&](std::initializer_list<double> factors) {
        for (double factor : factors)
            if (factor * e >= s)
                return factor * e;
        return 10.0 * e;
    };

    if (scale != AmplitudeScale::Decibels) {
        appendStepTicks(firstStep({1.0, 2.0, 2.5, 5.0, 10.0}), lo, hi, scale, bitDepth, ticks);
        return ticks;
    }
    // Beyond this zoom a view centred on 0 ends below -24 dB, where the tables have hardly any
    // marks left. Even steps of amplitude take over, still labelled in decibels.
    if (zoom.zoom > 16.0) {
        appendStepTicks(firstStep({1.0, 2.0, 5.0, 10.0}), lo, hi, AmplitudeScale::Decibels, bitDepth, ticks);
        return ticks;
    }
    // From dense to sparse; the first table whose visible marks all keep the gap is used.
    static const QList<QList<int>> tables{
        {0, -1, -2, -3, -4, -6, -9, -12, -18, -24, -36, -48},
        {0, -3, -6, -9, -12, -18, -24, -36, -48},
        {0, -6, -12, -18, -24, -36},
        {0, -6, -12, -24},
        {0, -12},
        {0},
    };
    for (const QList<int> &table : tables) {
        // Silence is a candidate in every table, so the marks next to it must keep their distance
        // from it too. At 100 pixels per unit and a gap of 18, -24 dB is only 6 pixels from the
        // centre, which rules out the first four tables and leaves {0, -12}.
        QList<double> values{0.0};
        for (int db : table) {
            const double amplitude = std::pow(10.0, db / 20.0);
            values.append(amplitude);
            values.append(-amplitude);
        }
        std::sort(values.begin(), values.end());
        // Done before the gaps are measured, so that crowded marks outside the view do not rule a
        // table out.
        values.erase(std::remove_if(values.begin(), values.end(),
                                    [&](double v) { return v < lo - 1e-9 || v > hi + 1e-9; }),
                     values.end());
        bool fits = true;
        for (qsizetype i = 1; i < values.size() && fits; ++i)
            fits = (values.at(i) - values.at(i - 1)) * pixelsPerUnit >= gap;
        if (!fits)
            continue;
        for (double value : std::as_const(values))
            ticks.append({value, amplitudeLabel(value, AmplitudeScale::Decibels, bitDepth), true});
        return ticks;
    }
    return ticks;
}

QString amplitudeLabel(double value, AmplitudeScale scale, int bitDepth)
{
    switch (scale) {
    case AmplitudeScale::Decibels: {
        // Below -140 dB the value counts as silence; this also keeps 0 away from the logarithm.
        if (std::abs(value) < 1e-7)
            return QStringLiteral("-∞");
        // Rounded to tenths first: 0.5012 gives -6.0 and is written as a whole number, 0.7 gives
        // -3.1 and keeps its decimal.
        const double c = std::round(20.0 * std::log10(std::abs(value)) * 10.0) / 10.0;
        if (std::abs(c - std::round(c)) <= 0.05)
            return QString::number(qint64(std::llround(c)));
        return core::fixedText(positiveZero(c), 1);
    }
    case AmplitudeScale::Percent:
        return core::numberText(positiveZero(std::round(value * 1000.0) / 10.0), 'g', 4);
    case AmplitudeScale::SampleValues: {
        // Depths outside 8 to 32 count as 16, and those above 24 are labelled on the 24-bit scale.
        // At 16 bits 0.5 becomes 16384.
        int bits = bitDepth >= 8 && bitDepth <= 32 ? bitDepth : 16;
        bits = std::min(bits, 24);
        return QString::number(qint64(std::llround(std::ldexp(value, bits - 1))));
    }
    case AmplitudeScale::Normalized:
        break;
    }
    return core::numberText(positiveZero(std::round(value * 10000.0) / 10000.0), 'g', 4);
}

QList<ScaleTick> frequencyTicks(double lowest, double highest, bool logarithmic, int laneHeight, int fontHeight)
{
    QList<ScaleTick> ticks;
    if (!(lowest < highest) || laneHeight < 8)
        return ticks;
    const double gap = fontHeight + 4;
    if (logarithmic) {
        // A logarithmic axis cannot start at 0, so it starts at 1 Hz at the lowest.
        lowest = std::max(lowest, 1.0);
        if (!(lowest < highest))
            return ticks;
        const double span = std::log(highest / lowest);
        double lastY = 0.0;
        for (double decade = 1.0; decade < 10.0 * highest; decade *= 10.0) {
            for (double factor : {1.0, 2.0, 5.0}) {
                const double f = factor * decade;
                if (f < lowest || f > highest)
                    continue;
                // Measured from the top of the lane, so y falls as the frequency rises. From 20 Hz
                // to 20 kHz in 100 pixels with a gap of 16, 20 Hz is at 100, 50 Hz at 86.7 is
                // dropped as too close, and 100 Hz at 76.7 is kept.
                const double y = (1.0 - std::log(f / lowest) / span) * laneHeight;
                if (!ticks.isEmpty() && y > lastY - gap)
                    continue;
                ticks.append({f, frequencyLabel(f), true});
                lastY = y;
            }
        }
        return ticks;
    }
    // The least distance of two labels in Hz. 0 to 24000 Hz in 300 pixels with a gap of 16 gives
    // 1280, so the step becomes 2000.
    const double g = (highest - lowest) * gap / laneHeight;
    const double e = std::pow(10.0, std::floor(std::log10(g)));
    double step = 10.0 * e;
    for (double factor : {1.0, 2.0, 5.0, 10.0}) {
        if (factor * e >= g) {
            step = factor * e;
            break;
        }
    }
    for (qint64 i = qint64(std::ceil(lowest / step - 1e-9)); double(i) * step <= highest + 1e-6; ++i) {
        const double f = positiveZero(double(i) * step);
        ticks.append({f, frequencyLabel(f), true});
    }
    return ticks;
}

QString frequencyLabel(double hz)
{
    if (hz >= 1000.0) {
        const double k = hz / 1000.0;
        QString number;
        // Within 5 Hz of a full kilohertz the decimals are left out: 2004 Hz reads as 2k.
        if (std::abs(k - std::round(k)) <= 0.005)
            number = QString::number(qint64(std::llround(k)));
        else
            number = core::fixedText(k, k < 10.0 ? 2 : 1);
        return translated(QT_TRANSLATE_NOOP("cv::ui::editor", "%1k")).arg(number);
    }
    if (hz >= 100.0 || std::abs(hz - std::round(hz)) <= 0.05)
        return QString::number(qint64(std::llround(hz)));
    return core::fixedText(positiveZero(hz), 1);
}

const QStringList &timeFormatCommandIds()
{
    // Same order as formatNames: the position in the list is the format index.
    static const QStringList ids{
        QStringLiteral("editor.timeFormat.decimal"),    QStringLiteral("editor.timeFormat.samples"),
        QStringLiteral("editor.timeFormat.smpte24"),    QStringLiteral("editor.timeFormat.smpte25"),
        QStringLiteral("editor.timeFormat.smpte2997"), QStringLiteral("editor.timeFormat.smpte30"),
        QStringLiteral("editor.timeFormat.barsBeats")};
    return ids;
}

QString timeFormatName(int format)
{
    if (format < 0 || format >= int(std::size(formatNames)))
        return {};
    return translated(formatNames[format]);
}

} // namespace cv::ui::editor
