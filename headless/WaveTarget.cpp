/*
 * Turns the place arguments of a wave tool call into a selection checked against the open file,
 * and lends a selection to that file for one service call. Reading works on a copy of a selection
 * and goes in a fixed order, time first, then channels, then the frequency band, because a new
 * time drops any earlier band and the band step needs the final range. The first problem ends the
 * reading with false and a message in `error`, which must point to a string. The override half
 * does change the item's own selection and can put it back.
 */
#include "headless/WaveTarget.h"

#include "core/NumberText.h"
#include "headless/ArgReader.h"
#include "headless/ResultJson.h"
#include "model/WaveDocument.h"
#include "services/WaveItem.h"

#include <QStringList>

#include <cmath>

namespace cv::headless {

namespace {

// One bit per channel, bit 0 being the first; all 32 are set whatever the layout's channel count.
constexpr quint32 kAllChannels = 0xffffffffu;

QString frameText(core::Frames frames)
{
    return QString::number(qint64(frames));
}

// "range": [start, end], a range marker, "all" or "selection", within the file.
bool readRangeKey(const QJsonObject &args, const TimeContext &context, model::WaveSelectionState *state,
                  QString *error)
{
    // The current range goes in by value as the meaning of "selection", so the result can be
    // written back to the same field.
    return readFileRange(args.value(QLatin1String("range")), context, state->range, &state->range, error);
}

} // namespace

bool readFileRange(const QJsonValue &value, const TimeContext &context, model::FrameRange selection,
                   model::FrameRange *range, QString *error)
{
    model::FrameRange read;
    if (!parseRange(value, context, selection, &read, QStringLiteral("\"range\""), error))
        return false;
    // The end is exclusive and may equal the file's length: in 1000 frames, start 900 with length
    // 100 passes and length 101 is refused.
    if (read.start > context.length || read.start + read.length > context.length) {
        *error = QStringLiteral("\"range\" reaches past the end of the file (%1 frames, %2 s).")
                     .arg(frameText(context.length))
                     .arg(secondsOf(context.length, context.sampleRate));
        return false;
    }
    *range = read;
    return true;
}

namespace {

// "at": a caret at a time within the file (its very end included).
bool readAtKey(const QJsonObject &args, const TimeContext &context, model::WaveSelectionState *state, QString *error)
{
    core::Frames frame = 0;
    if (!parseTime(args.value(QLatin1String("at")), context, &frame, QStringLiteral("\"at\""), error))
        return false;
    if (frame > context.length) {
        *error = QStringLiteral("\"at\" is past the end of the file (%1 frames).").arg(frameText(context.length));
        return false;
    }
    // Length 0 marks a caret. If the call also gives a band, readBand takes this as no range and
    // widens it to the whole file.
    state->range = {frame, 0};
    return true;
}

// "low_hz" / "high_hz": a band within 0 .. Nyquist, over the whole file when no range is set.
bool readBand(const QJsonObject &args, const TimeContext &context, model::WaveSelectionState *state, QString *error)
{
    const double nyquist = context.sampleRate / 2.0;
    // A key left out keeps its edge of the spectrum: at 48000 Hz, "high_hz" 8000 alone gives 0 to
    // 8000, and "low_hz" 300 alone gives 300 to 24000.
    double low = 0.0;
    double high = nyquist;
    // Every tool that takes a band bounds it as select does; the file adds its Nyquist frequency.
    ArgReader reader(args, QStringLiteral("the frequency band"), ArgRows::ofTool(QStringLiteral("select")));
    reader.readNumber("low_hz", &low, nyquist);
    reader.readNumber("high_hz", &high, nyquist);
    // Compared only while both keys read well, so an earlier message is not replaced. Equal edges
    // are refused too, as is "low_hz" alone at the Nyquist frequency.
    if (reader.ok() && !(low < high))
        reader.fail(QStringLiteral("\"high_hz\" must be above \"low_hz\"."));
    if (!reader.ok()) {
        *error = reader.error();
        return false;
    }
    if (state->range.length <= 0)
        state->range = {0, context.length};
    state->spectralMode = model::SpectralMode::Band;
    state->lowFrequency = low;
    state->highFrequency = high;
    state->points.clear();
    return true;
}

// A name's position in the list is the 0-based channel index that channelIndexOf returns.
QStringList channelNames(core::ChannelLayout layout)
{
    QStringList names;
    for (int c = 0; c < layout.channels; ++c)
        names.append(core::channelName(layout, c));
    return names;
}

// The 0-based channel an element of "channels" names, or -1. A number is checked as a
// double, so 1e30 or -2^31 can never wrap into a valid index.
int channelIndexOf(const QJsonValue &element, const QStringList &names)
{
    if (element.isDouble()) {
        // Fractions are cut before the shift to 0-based: 2.7 becomes index 1, while 0.5 becomes -1
        // and is refused.
        const double index = std::trunc(element.toDouble()) - 1.0;
        return index >= 0.0 && index < double(names.size()) ? int(index) : -1;
    }
    const QString text = element.toString();
    int found = -1;
    for (int c = 0; c < names.size(); ++c) {
        if (text.compare(names.at(c), Qt::CaseInsensitive) == 0)
            found = c;
    }
    // The aliases are tried only after the layout's own names found nothing, and a mono file
    // refuses them.
    if (found < 0 && names.size() >= 2) {
        if (text.compare(QLatin1String("left"), Qt::CaseInsensitive) == 0)
            found = 0;
        else if (text.compare(QLatin1String("right"), Qt::CaseInsensitive) == 0)
            found = 1;
    }
    return found;
}

QString elementText(const QJsonValue &element)
{
    if (element.isDouble())
        return core::numberText(element.toDouble(), 'g', 6);
    // The quotes keep the text "9" apart from the number 9 in the refusal.
    return QStringLiteral("\"%1\"").arg(element.toString());
}

} // namespace

TimeContext waveTimeContext(services::WaveItem *item)
{
    // Holding the pointer keeps one snapshot alive, so rate, length and markers all come from the
    // same state of the document.
    const std::shared_ptr<const model::WaveData> data = item->document()->data();
    return TimeContext{data->sampleRate, data->length(), data->markers};
}

bool readWaveTarget(services::WaveItem *item, const QJsonObject &args, bool wholeFileDefault, WaveTarget *target,
                    QString *error)
{
    return readWaveTarget(item, item->selection()->state(), args, wholeFileDefault, target, error);
}

bool readWaveTarget(services::WaveItem *item, const model::WaveSelectionState &current, const QJsonObject &args,
                    bool wholeFileDefault, WaveTarget *target, QString *error)
{
    const TimeContext context = waveTimeContext(item);
    model::WaveSelectionState state = current;
    bool given = false;
    // A newly set time range replaces the old selection's spectral part as well; otherwise a tool
    // would still act on the earlier band or points.
    const auto timeOnly = [&state] {
        state.spectralMode = model::SpectralMode::None;
        state.points.clear();
    };
    if (args.contains(QLatin1String("range"))) {
        if (!readRangeKey(args, context, &state, error))
            return false;
        timeOnly();
        given = true;
    } else if (args.contains(QLatin1String("at"))) {
        if (!readAtKey(args, context, &state, error))
            return false;
        timeOnly();
        given = true;
    } else if (wholeFileDefault) {
        // `given` stays false here, since the call itself named no target.
        state.range = {0, context.length};
        timeOnly();
    }
    if (args.contains(QLatin1String("channels"))) {
        const core::ChannelLayout layout = item->document()->data()->layout;
        if (!readChannels(args.value(QLatin1String("channels")), layout, &state.channelMask, error))
            return false;
        given = true;
    }
    // Must follow the time keys: timeOnly would wipe the band, and readBand fills in the range
    // only if it is still empty.
    if (args.contains(QLatin1String("low_hz")) || args.contains(QLatin1String("high_hz"))) {
        if (!readBand(args, context, &state, error))
            return false;
        given = true;
    }
    // Written only once every key has passed, so a refused call leaves `target` as it was.
    target->state = state;
    target->given = given;
    return true;
}

bool readChannels(const QJsonValue &value, core::ChannelLayout layout, quint32 *mask, QString *error)
{
    // "all" counts only as the whole value; inside a list it is looked up like any channel name.
    if (value.isString() && value.toString().compare(QLatin1String("all"), Qt::CaseInsensitive) == 0) {
        *mask = kAllChannels;
        return true;
    }
    const QStringList names = channelNames(layout);
    quint32 chosen = 0;
    for (const QJsonValue &element : asArray(value)) {
        const int index = channelIndexOf(element, names);
        if (index < 0) {
            *error = QStringLiteral("\"channels\": there is no channel %1. Channels: \"all\", numbers 1..%2 or names (%3).")
                         .arg(elementText(element), QString::number(layout.channels), names.join(QLatin1String(", ")));
            return false;
        }
        // Naming a channel twice sets the same bit: [1, 3, 3] gives binary 101, which is 5.
        chosen |= 1u << index;
    }
    // Reached with no bit set when the list is empty.
    if (chosen == 0) {
        *error = QStringLiteral("\"channels\" must name at least one channel.");
        return false;
    }
    *mask = chosen;
    return true;
}

QJsonArray rangeJson(model::FrameRange range)
{
    // JSON numbers are doubles, exact for whole frames up to 2^53. Start 100 with length 50 gives
    // [100, 150].
    return QJsonArray{double(range.start), double(range.start + range.length)};
}

SelectionOverride::SelectionOverride(services::WaveItem *item, const model::WaveSelectionState &state, bool restore)
    : m_selection(item->selection()), m_saved(item->selection()->state()), m_restore(restore)
{
    // The earlier state was already saved in the initialiser list, before this overwrites it.
    m_selection->setState(state);
}

SelectionOverride::~SelectionOverride()
{
    end();
}

void SelectionOverride::end()
{
    // The guarded pointer turns null if the selection is destroyed during the service call, and
    // then nothing is restored.
    if (m_restore && m_selection)
        m_selection->setState(m_saved);
    // Makes a second end, such as the destructor's after an explicit call, do nothing, so it
    // cannot overwrite a selection set in between.
    m_restore = false;
}

} // namespace cv::headless
