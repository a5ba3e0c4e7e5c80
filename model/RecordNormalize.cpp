/*
 * Brings colours, markers and clip envelopes into a fixed form and range, by rejecting, replacing
 * or clamping what does not fit.
 */
#include "model/RecordNormalize.h"

namespace cv::model {

QString normalizeColor(const QString &color)
{
    const QString text = color.trimmed().toLower();
    // Just the six-digit form passes: " #FF8800 " becomes "#ff8800", while "#f80" gives an empty
    // result.
    if (text.size() != 7 || text[0] != QLatin1Char('#'))
        return {};
    for (qsizetype i = 1; i < 7; ++i) {
        const QChar c = text[i];
        const bool hex = (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
        if (!hex)
            return {};
    }
    return text;
}

bool normalizeMarker(Marker &marker)
{
    const core::Frames start = boundFrames(marker.start, 0);
    const core::Frames length = boundFrames(marker.length, 0);
    if (start == marker.start && length == marker.length)
        return false;
    marker.start = start;
    marker.length = length;
    return true;
}

void normalizeClipEnvelope(Envelope &envelope, bool decibels)
{
    const double low = decibels ? -144.0 : -1.0;
    const double high = decibels ? 40.0 : 1.0;
    for (qsizetype i = 0; i < envelope.keys.size(); ++i) {
        const Keyframe &k = envelope.keys.at(i);
        // An infinite value becomes 0, not the nearest limit. A NaN also becomes 0 and is written
        // back, because the comparison below finds it different from any number.
        const double value = normalizedNumber(k.value, 0.0, low, high);
        // Frames stay where they are; only a position off the bounded timeline is pulled in.
        const core::Frames frame = std::clamp(k.frame, -kMaxFramePosition, kMaxFramePosition);
        if (value != k.value || frame != k.frame) {
            envelope.keys[i].value = value;
            envelope.keys[i].frame = frame;
        }
    }
    envelope.normalize();
}

} // namespace cv::model
