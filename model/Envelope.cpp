/*
 * Evaluates and edits a curve made of keyframes. The binary searches and the slope divisions need
 * the keys in increasing frame order with no frame twice; setKey keeps that order and normalize
 * restores it. For a frame between two keys, segmentCurve turns the gap into a cubic that
 * envelopeValueAt evaluates. slice uses the same evaluation to create keys at its cut edges, and
 * thin drops keys that lie close enough to a straight line.
 */
#include "model/Envelope.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace cv::model {

namespace {

// Index of the first key after the frame.
int upperIndex(const Keyframe *keys, int count, core::Frames frame)
{
    // A key exactly on the frame is not after it, so the result minus one is the last key at or
    // before the frame, or -1 when there is none. With keys at 0, 100 and 200, frame 100 gives 2.
    const Keyframe *it = std::upper_bound(keys, keys + count, frame,
                                          [](core::Frames f, const Keyframe &k) { return f < k.frame; });
    return int(it - keys);
}

double slopeBetween(const Keyframe &a, const Keyframe &b)
{
    return (b.value - a.value) / double(b.frame - a.frame);
}

// Douglas-Peucker over keys[first..last] (both ends kept); marks dropped keys.
void reduce(const QList<Keyframe> &keys, int first, int last, double tolerance, std::vector<bool> &keep)
{
    // An explicit stack, not recursion: a crafted envelope of many keys would otherwise
    // split one key at a time and overflow the call stack. Each span is independent, so
    // the order they are handled in does not change the result.
    std::vector<std::pair<int, int>> spans{{first, last}};
    while (!spans.empty()) {
        const auto [from, to] = spans.back();
        spans.pop_back();
        if (to - from < 2)
            continue;
        const Keyframe &a = keys[from];
        const Keyframe &b = keys[to];
        const double span = double(b.frame - a.frame);
        int worst = -1;
        double worstDeviation = -1.0;
        for (int i = from + 1; i < to; ++i) {
            // Position within the span, 0 to 1. For keys (0, 0), (50, 1) and (100, 0) the line at
            // frame 50 is 0, so the deviation is 1 and a tolerance of 0.5 keeps the middle key.
            const double t = span != 0.0 ? double(keys[i].frame - a.frame) / span : 0.0;
            const double line = a.value + (b.value - a.value) * t;
            const double deviation = std::abs(keys[i].value - line);
            if (deviation > worstDeviation) {
                worstDeviation = deviation;
                worst = i;
            }
        }
        // A deviation equal to the tolerance still drops the keys, so a tolerance of 0 removes
        // those exactly on the line. thin passes no negative tolerance, so worst is a real index
        // whenever this branch is taken.
        if (tolerance < worstDeviation) {
            spans.emplace_back(worst, to);
            spans.emplace_back(from, worst);
        } else {
            for (int i = from + 1; i < to; ++i)
                keep[size_t(i)] = false;
        }
    }
}

// The end of a range; one lying beyond the 64-bit frames is pinned there instead of wrapping.
core::Frames rangeEnd(FrameRange range)
{
    core::Frames end = 0;
    if (__builtin_add_overflow(range.start, range.length, &end))
        return range.length > 0 ? std::numeric_limits<core::Frames>::max() : std::numeric_limits<core::Frames>::min();
    return end;
}

} // namespace

// The cubic runs over t from 0 at key i to 1 at key i + 1, so i + 1 must be a valid index and the
// two frames must differ.
SegmentCurve segmentCurve(const Keyframe *keys, int count, int i)
{
    SegmentCurve c;
    const Keyframe &k0 = keys[i];
    const Keyframe &k1 = keys[i + 1];
    c.x0 = double(k0.frame);
    c.y0 = k0.value;
    c.dx = double(k1.frame - k0.frame);
    const double dy = k1.value - k0.value;
    if (k0.interp == Interp::Hold)
        return c;
    if (k0.interp == Interp::Linear) {
        c.c1 = dy;
        return c;
    }
    const double s = dy / c.dx;
    // An inner key takes its slope from the keys on either side of it; an end key has only one
    // neighbour and takes the secant. Keys (0, 0), (10, 10), (20, 10) give the first segment s =
    // 1, m0 = 1 and m1 = 0.5.
    double m0 = i == 0 ? s : slopeBetween(keys[i - 1], k1);
    double m1 = i + 2 >= count ? s : slopeBetween(k0, keys[i + 2]);
    // Equal end values stay flat whatever the neighbours do, and the divisions by s below are
    // avoided.
    if (s == 0.0) {
        m0 = 0.0;
        m1 = 0.0;
    } else {
        // Limiting each end slope to 0..3 times the secant keeps the cubic monotone.
        m0 = s * std::clamp(m0 / s, 0.0, 3.0);
        m1 = s * std::clamp(m1 / s, 0.0, 3.0);
    }
    // Hermite form: the three coefficients add up to dy, so t = 1 lands on the next key. The
    // example above gives 10, 5 and -5, which sum to 10.
    c.c1 = c.dx * m0;
    c.c2 = 3.0 * dy - 2.0 * c.dx * m0 - c.dx * m1;
    c.c3 = c.dx * m0 - 2.0 * dy + c.dx * m1;
    return c;
}

double envelopeValueAt(const Keyframe *keys, int count, core::Frames frame, double fallback)
{
    if (count <= 0)
        return fallback;
    const int i = upperIndex(keys, count, frame) - 1;
    // Before the first key and from the last key on, the curve holds the end value. What remains
    // has a key on both sides, as segmentCurve needs.
    if (i < 0)
        return keys[0].value;
    if (i >= count - 1)
        return keys[count - 1].value;
    const SegmentCurve c = segmentCurve(keys, count, i);
    const double t = (double(frame) - c.x0) / c.dx;
    return ((c.c3 * t + c.c2) * t + c.c1) * t + c.y0;
}

double Envelope::valueAt(core::Frames frame, double fallback) const
{
    return envelopeValueAt(keys.constData(), int(keys.size()), frame, fallback);
}

int Envelope::indexOf(core::Frames frame) const
{
    const auto it = std::lower_bound(keys.cbegin(), keys.cend(), frame,
                                     [](const Keyframe &k, core::Frames f) { return k.frame < f; });
    if (it == keys.cend() || it->frame != frame)
        return -1;
    return int(it - keys.cbegin());
}

bool Envelope::setKey(const Keyframe &key)
{
    const auto it = std::lower_bound(keys.cbegin(), keys.cend(), key.frame,
                                     [](const Keyframe &k, core::Frames f) { return k.frame < f; });
    const qsizetype at = it - keys.cbegin();
    if (it != keys.cend() && it->frame == key.frame) {
        if (it->value == key.value && it->interp == key.interp)
            return false;
        keys[at].value = key.value;
        keys[at].interp = key.interp;
        return true;
    }
    keys.insert(at, key);
    return true;
}

bool Envelope::removeAt(core::Frames frame)
{
    const int i = indexOf(frame);
    if (i < 0)
        return false;
    keys.removeAt(i);
    return true;
}

int Envelope::clearRange(FrameRange range)
{
    const core::Frames end = rangeEnd(range);
    // The range is half open: start 10 and length 5 take frames 10 to 14 and leave 15. A length of
    // zero or less matches nothing.
    const bool any = std::any_of(keys.cbegin(), keys.cend(),
                                 [&](const Keyframe &k) { return k.frame >= range.start && k.frame < end; });
    if (!any)
        return 0;
    const qsizetype before = keys.size();
    keys.removeIf([&](const Keyframe &k) { return k.frame >= range.start && k.frame < end; });
    return int(before - keys.size());
}

void Envelope::removeTime(FrameRange range)
{
    if (range.length <= 0)
        return;
    // Must come before the move, or later keys could land on or before keys still inside the
    // range. Removing 50 frames from 100 deletes a key at 120, moves one at 150 to 100 and leaves
    // one at 99.
    clearRange(range);
    const core::Frames end = rangeEnd(range);
    // Checked on const iterators first, because the loop below detaches a shared list even if it
    // moves nothing.
    const bool moves = std::any_of(keys.cbegin(), keys.cend(), [&](const Keyframe &k) { return k.frame >= end; });
    if (!moves)
        return;
    for (Keyframe &k : keys) {
        if (k.frame >= end)
            k.frame -= range.length;
    }
}

void Envelope::shift(core::Frames offset)
{
    if (offset == 0 || keys.isEmpty())
        return;
    for (Keyframe &k : keys)
        k.frame += offset;
}

// Both ends are inclusive, so the two slices Clip::split takes at one frame can each hold a key
// there and meet at the same value. Frames in the result count from a.
Envelope Envelope::slice(core::Frames a, core::Frames b) const
{
    Envelope result;
    if (keys.isEmpty() || b < a)
        return result;
    for (const Keyframe &k : keys) {
        if (k.frame >= a && k.frame <= b)
            result.keys.append(Keyframe{k.frame - a, k.value, k.interp});
    }
    // The interpolation of the key that shapes the curve at a frame.
    const auto interpAt = [this](core::Frames f) {
        // When all keys lie after b there is none at or before it; the index is raised to 0 so
        // that the first key's interpolation is used.
        const int i = upperIndex(keys.constData(), int(keys.size()), f) - 1;
        return keys[std::max(i, 0)].interp;
    };
    // Edge keys preserve the value where the cut falls between keys. Linear keys (0, 0) and (100,
    // 10) sliced from 40 to 60 have no key inside and become (0, 4) and (20, 6).
    if (keys.first().frame < a && (result.keys.isEmpty() || result.keys.first().frame != 0))
        result.keys.prepend(Keyframe{0, valueAt(a, 0.0), interpAt(a)});
    if (keys.last().frame > b && (result.keys.isEmpty() || result.keys.last().frame < b - a))
        result.keys.append(Keyframe{b - a, valueAt(b, 0.0), interpAt(b)});
    return result;
}

bool Envelope::operator==(const Envelope &other) const
{
    // Key by key even for shared storage, so a NaN value is unequal to itself as any
    // other floating-point field is.
    if (keys.size() != other.keys.size())
        return false;
    for (qsizetype i = 0; i < keys.size(); ++i) {
        if (!(keys.at(i) == other.keys.at(i)))
            return false;
    }
    return true;
}

void Envelope::normalize()
{
    QList<Keyframe> sorted = keys;
    // The sort must be stable: of several keys on one frame, the one latest in the old list
    // overwrites the others below.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Keyframe &x, const Keyframe &y) { return x.frame < y.frame; });
    QList<Keyframe> result;
    result.reserve(sorted.size());
    for (Keyframe k : sorted) {
        if (!std::isfinite(k.value))
            k.value = 0.0;
        if (!result.isEmpty() && result.last().frame == k.frame) {
            result.last().value = k.value;
            result.last().interp = k.interp;
        } else {
            result.append(k);
        }
    }
    // Compared by hand: a NaN in the old list must count as a change.
    bool same = result.size() == keys.size();
    for (qsizetype i = 0; same && i < result.size(); ++i) {
        same = result.at(i).frame == keys.at(i).frame && result.at(i).interp == keys.at(i).interp
            && result.at(i).value == keys.at(i).value;
    }
    if (!same)
        keys = result;
}

int Envelope::thin(double tolerance)
{
    const int count = int(keys.size());
    if (count < 3)
        return 0;
    tolerance = std::max(tolerance, 0.0);
    std::vector<bool> fixed(size_t(count), false);
    fixed.front() = true;
    fixed.back() = true;
    for (int i = 0; i < count; ++i) {
        // A key's interpolation shapes the segment up to the next key, so both ends of a segment
        // that is not linear are kept; reduce measures only against straight lines.
        if (keys.at(i).interp != Interp::Linear) {
            fixed[size_t(i)] = true;
            if (i + 1 < count)
                fixed[size_t(i + 1)] = true;
        }
    }
    std::vector<bool> keep(size_t(count), true);
    int first = 0;
    for (int i = 1; i < count; ++i) {
        // Each pair of neighbouring fixed keys bounds one span: fixed indices 0, 3, 4 and 9 give
        // 0-3, 3-4 and 4-9. The last key is fixed, so the final span is always handled.
        if (fixed[size_t(i)]) {
            reduce(keys, first, i, tolerance, keep);
            first = i;
        }
    }
    const int removed = int(std::count(keep.begin(), keep.end(), false));
    if (removed == 0)
        return 0;
    QList<Keyframe> result;
    result.reserve(count - removed);
    for (int i = 0; i < count; ++i) {
        if (keep[size_t(i)])
            result.append(keys.at(i));
    }
    keys = result;
    return removed;
}

} // namespace cv::model
