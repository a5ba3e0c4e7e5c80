/*
 * Holds the selection of a document and keeps it valid. The setters work on a copy of the current
 * state and pass it to setState, which normalizes it, compares it with the stored one and emits
 * changed() only when something differs. Changes of the document take the same path, so a
 * shortened file or a new channel count corrects the selection too. The rules themselves live in
 * normalized(), and a setter may hand over raw values as long as it goes through setState.
 */
#include "model/WaveSelection.h"

#include "model/WaveDocument.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace cv::model {

namespace {

// Every bit set stands for all channels whatever their number, so it stays right when the channel
// count changes.
constexpr quint32 kAllChannels = 0xffffffffu;

// Two channels give binary 11. From 32 on the shift would be undefined, so that case returns the
// full mask.
quint32 channelsMask(int channels)
{
    return channels >= 32 ? kAllChannels : (1u << channels) - 1u;
}

// start + length without overflowing on hostile values.
core::Frames endOf(core::Frames start, core::Frames length)
{
    core::Frames end = 0;
    // A sum can only overflow when both values have the same sign, so the sign of the length tells
    // which limit was passed.
    if (__builtin_add_overflow(start, length, &end))
        end = length > 0 ? std::numeric_limits<core::Frames>::max() : std::numeric_limits<core::Frames>::min();
    return end;
}

bool differs(const WaveSelectionState &a, const WaveSelectionState &b)
{
    // Frequencies compare with ==, so a NaN always counts as a change.
    if (a.range.start != b.range.start || a.range.length != b.range.length || a.channelMask != b.channelMask
        || a.spectralMode != b.spectralMode || !(a.lowFrequency == b.lowFrequency)
        || !(a.highFrequency == b.highFrequency) || a.points.size() != b.points.size())
        return true;
    // The sizes were found equal above, so the index is valid in both lists.
    for (qsizetype i = 0; i < a.points.size(); ++i) {
        if (a.points[i].frame != b.points[i].frame || !(a.points[i].frequency == b.points[i].frequency))
            return true;
    }
    return false;
}

} // namespace

WaveSelection::WaveSelection(QObject *parent)
    : QObject(parent)
{
}

void WaveSelection::setDocument(WaveDocument *document)
{
    if (document == m_document)
        return;
    // Cuts both connections made below, so a document that is no longer attached cannot change
    // this selection.
    if (m_document)
        disconnect(m_document, nullptr, this, nullptr);
    m_document = document;
    m_lastChannelCount = document ? document->channelCount() : -1;
    if (document) {
        connect(document, &WaveDocument::changed, this, &WaveSelection::documentChanged);
        // By the time destroyed is emitted the WaveDocument part is already gone, so only the
        // pointer is cleared and the document is not asked for anything. The last state stays as
        // it was.
        connect(document, &QObject::destroyed, this, [this] { m_document = nullptr; });
    }
    setState(WaveSelectionState());
}

WaveSelectionState WaveSelection::normalized(const WaveSelectionState &given) const
{
    WaveSelectionState s = given;
    // Turned round when negative; both ends kept exactly, saturating only at the limits.
    core::Frames first = s.range.start;
    // A range of start 100 and length -30 gives the ends 100 and 70, which are swapped into start
    // 70 and length 30.
    core::Frames end = endOf(s.range.start, s.range.length);
    if (s.range.length < 0)
        std::swap(first, end);
    // The builtin returns true on overflow, so this branch is the normal one. Ends too far apart
    // for a length get the largest length instead.
    if (!__builtin_sub_overflow(end, first, &s.range.length))
        s.range.start = first;
    else
        s.range = FrameRange{first, std::numeric_limits<core::Frames>::max()};
    if (m_document) {
        const core::Frames total = m_document->length();
        // With 1000 frames, 900 to 1200 becomes start 900 and length 100. A range wholly past the
        // end becomes an empty one at 1000, and one wholly before 0 an empty one at 0.
        const core::Frames start = std::clamp<core::Frames>(first, 0, total);
        s.range = FrameRange{start, std::max(std::min(total, end), start) - start};
        const int channels = m_document->channelCount();
        // A mask that names no existing channel means all of them: 4 on a stereo file, or 0. If at
        // least one bit fits, the mask is kept as given.
        if ((s.channelMask & channelsMask(channels)) == 0)
            s.channelMask = kAllChannels;
    }
    if (s.spectralMode != SpectralMode::None) {
        // The order counts: swap first, then limit. At 48000 Hz a band of 20000 to 30000 ends at
        // 24000, while 25000 to 30000 turns out empty and is dropped below.
        if (s.lowFrequency > s.highFrequency)
            std::swap(s.lowFrequency, s.highFrequency);
        s.lowFrequency = std::max(0.0, s.lowFrequency);
        if (m_document)
            s.highFrequency = std::min(s.highFrequency, m_document->sampleRate() / 2.0);
        if (s.spectralMode == SpectralMode::Band)
            s.points.clear();
        // Written as a negated "less than" so that a NaN frequency also ends the region. A region
        // needs a range with frames in it, and a polygon at least three points.
        if (!(s.lowFrequency < s.highFrequency) || s.range.length <= 0
            || (s.spectralMode == SpectralMode::FreeForm && s.points.size() < 3))
            s.spectralMode = SpectralMode::None;
    }
    // Leftover values are wiped so that two states without a region compare equal and do not cause
    // a needless changed().
    if (s.spectralMode == SpectralMode::None) {
        s.lowFrequency = 0.0;
        s.highFrequency = 0.0;
        s.points.clear();
    }
    return s;
}

void WaveSelection::setState(const WaveSelectionState &state)
{
    const WaveSelectionState next = normalized(state);
    if (!differs(next, m_state))
        return;
    // Stored before the signal, so a slot that calls state() sees the new selection.
    m_state = next;
    emit changed();
}

void WaveSelection::setRange(FrameRange range)
{
    WaveSelectionState s = m_state;
    s.range = range;
    // A polygon is tied to its own frames, and the new range would no longer be its bounding box.
    // A band simply moves to the new range.
    if (s.spectralMode == SpectralMode::FreeForm)
        s.spectralMode = SpectralMode::None;
    setState(s);
}

void WaveSelection::selectAll()
{
    if (!m_document)
        return;
    WaveSelectionState s = m_state;
    s.range = FrameRange{0, m_document->length()};
    if (s.spectralMode == SpectralMode::FreeForm)
        s.spectralMode = SpectralMode::None;
    setState(s);
}

void WaveSelection::clearSpectral()
{
    WaveSelectionState s = m_state;
    // Setting the mode is enough; normalized() clears the band and the points. Range and channels
    // stay.
    s.spectralMode = SpectralMode::None;
    setState(s);
}

void WaveSelection::setChannelMask(quint32 mask)
{
    WaveSelectionState s = m_state;
    s.channelMask = mask;
    setState(s);
}

void WaveSelection::setChannelSelected(int channel, bool on)
{
    if (channel < 0 || channel > 31)
        return;
    quint32 mask = m_state.channelMask;
    const int channels = m_document ? m_document->channelCount() : 0;
    // Bits above the real channels are removed first. On stereo with everything selected,
    // switching channel 0 off gives 3 and then 2; with the high bits left in, the mask could not
    // reach 0.
    if (m_document && channels <= 31)
        mask &= channelsMask(channels);
    if (on)
        mask |= 1u << channel;
    else
        mask &= ~(1u << channel);
    // Back to the full mask once every channel is on. Switching the last one off leaves 0, which
    // normalized() also turns into all channels.
    if (m_document && mask == channelsMask(channels))
        mask = kAllChannels;
    WaveSelectionState s = m_state;
    s.channelMask = mask;
    setState(s);
}

void WaveSelection::setSpectralBand(FrameRange range, double low, double high)
{
    WaveSelectionState s = m_state;
    s.range = range;
    s.spectralMode = SpectralMode::Band;
    s.lowFrequency = low;
    s.highFrequency = high;
    s.points.clear();
    setState(s);
}

void WaveSelection::setFreeForm(const QList<SpectralPoint> &points)
{
    WaveSelectionState s = m_state;
    // Too few points for a polygon only end the region; the time range stays.
    if (points.size() < 3) {
        s.spectralMode = SpectralMode::None;
        setState(s);
        return;
    }
    core::Frames first = points.front().frame;
    core::Frames last = first;
    double low = points.front().frequency;
    double high = low;
    for (const SpectralPoint &p : points) {
        first = std::min(first, p.frame);
        last = std::max(last, p.frame);
        low = std::min(low, p.frequency);
        high = std::max(high, p.frequency);
    }
    // The bounding box: points at frames 100, 300 and 200 give start 100 and length 200. Points
    // that all share one frame give length 0, and normalized() then drops the region.
    s.range = FrameRange{first, last - first};
    s.lowFrequency = low;
    s.highFrequency = high;
    s.spectralMode = SpectralMode::FreeForm;
    s.points = points;
    setState(s);
}

FrameRange WaveSelection::effectiveRange() const
{
    if (!m_state.range.isEmpty() || !m_document)
        return m_state.range;
    return FrameRange{0, m_document->length()};
}

void WaveSelection::documentChanged(const WaveChange &change)
{
    if (!m_document)
        return;
    // Kind 3 starts again from a default selection. For other kinds the present state is run
    // through setState once more to fit the new length and sample rate.
    WaveSelectionState s = change.kind == 3 ? WaveSelectionState() : m_state;
    const int channels = m_document->channelCount();
    if (channels != m_lastChannelCount) {
        m_lastChannelCount = channels;
        // After a change in the channel count the old bits may point at other channels, so they
        // are not carried over.
        s.channelMask = kAllChannels;
    }
    setState(s);
}

} // namespace cv::model
