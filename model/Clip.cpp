#include "model/Clip.h"

#include "model/RecordNormalize.h"

#include <algorithm>
#include <cmath>

namespace cv::model {

core::Frames Clip::sourceLength() const
{
    // A clip not yet normalized may hold any stretch: it never divides by zero or by a NaN.
    if (stretch == 1.0 || !(stretch > 0.0) || !std::isfinite(stretch))
        return length;
    return core::Frames(std::llround(std::clamp(double(length) / stretch, -double(kMaxFramePosition),
                                                double(kMaxFramePosition))));
}

core::Frames Clip::clampFades()
{
    fadeIn.length = std::max<core::Frames>(std::min(fadeIn.length, length), 0);
    fadeOut.length = std::max<core::Frames>(std::min(fadeOut.length, length - fadeIn.length), 0);
    return fadeOut.length;
}

bool Clip::split(core::Frames frame, Clip *left, Clip *right) const
{
    core::Frames d = 0;
    // A frame so far off that the distance overflows is outside the clip.
    if (__builtin_sub_overflow(frame, start, &d) || d < 1 || d >= length)
        return false;
    Clip l = *this;
    l.length = d;
    l.fadeOut.length = 0;
    l.volumeEnvelope = volumeEnvelope.slice(0, d);
    l.panEnvelope = panEnvelope.slice(0, d);
    l.clampFades();

    Clip r = *this;
    r.id = 0;
    r.start = frame;
    r.length = length - d;
    // Kept on the bounded timeline like every source offset of a session.
    r.sourceOffset = boundFrames(sourceOffset + (stretch == 1.0 ? d : core::Frames(std::llround(double(d) / stretch))), 0);
    r.fadeIn.length = 0;
    r.volumeEnvelope = volumeEnvelope.slice(d, length);
    r.panEnvelope = panEnvelope.slice(d, length);
    r.clampFades();

    if (left)
        *left = l;
    if (right)
        *right = r;
    return true;
}

bool Clip::normalize()
{
    bool changed = false;
    const auto bound = [&changed](core::Frames &value, core::Frames minimum) {
        const core::Frames v = boundFrames(value, minimum);
        changed |= v != value;
        value = v;
    };
    bound(start, 0);
    bound(length, 1);
    bound(sourceOffset, 0);
    if (take < 0) {
        take = 0;
        changed = true;
    }
    const QString c = normalizeColor(color);
    if (c != color) {
        color = c;
        changed = true;
    }
    changed |= normalizeNumber(gainDb, 0.0, -144.0, 40.0);
    changed |= normalizeNumber(stretch, 1.0, 0.25, 4.0);
    changed |= normalizeNumber(pitchSemitones, 0.0, -24.0, 24.0);
    changed |= normalizeNumber(pitchCents, 0.0, -100.0, 100.0);
    changed |= fadeIn.normalize();
    changed |= fadeOut.normalize();
    const core::Frames fadeInBefore = fadeIn.length;
    const core::Frames fadeOutBefore = fadeOut.length;
    clampFades();
    changed |= fadeIn.length != fadeInBefore || fadeOut.length != fadeOutBefore;
    const Envelope volumeBefore = volumeEnvelope;
    const Envelope panBefore = panEnvelope;
    normalizeClipEnvelope(volumeEnvelope, true);
    normalizeClipEnvelope(panEnvelope, false);
    // Envelope equality sees a NaN as a change, which normalisation always mends.
    changed |= !(volumeEnvelope == volumeBefore) || !(panEnvelope == panBefore);
    changed |= rack.normalize();
    return changed;
}

} // namespace cv::model
