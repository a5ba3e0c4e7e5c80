/*
 * Holds the arithmetic of scrolling and zooming a waveform view, horizontally in frames and
 * vertically in sample values. Zooming solves for the scroll position that leaves the anchor in
 * place, then hands over to clamp(), which pulls the result back into the document. Changes of
 * width or length first ask whether the whole document was in view, because the answer is lost
 * once the field is overwritten.
 */
#include "ui/editor/ViewRange.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace cv::ui::editor {

double ViewRange::maxFramesPerPixel() const
{
    return std::max(minFramesPerPixel, double(length) / double(std::max(1, width)));
}

void ViewRange::clamp()
{
    // Zoom comes first because the furthest start depends on it: 48000 frames at 12 a pixel over
    // 1000 pixels allow a start up to 36000.
    framesPerPixel = std::clamp(framesPerPixel, minFramesPerPixel, maxFramesPerPixel());
    startFrame = std::clamp(startFrame, 0.0, std::max(0.0, double(length) - double(width) * framesPerPixel));
}

void ViewRange::scrollTo(double start)
{
    startFrame = start;
    clamp();
}

void ViewRange::setFramesPerPixelAt(double fpp, double anchorX)
{
    const double next = std::clamp(fpp, minFramesPerPixel, maxFramesPerPixel());
    // Uses the zoom already limited, or the anchor would drift at the limits. Start 1000 at 10
    // frames a pixel has frame 3000 under x 200; at 5 the start becomes 2000.
    startFrame = anchorX * framesPerPixel + startFrame - next * anchorX;
    framesPerPixel = next;
    clamp();
}

void ViewRange::zoomAt(double anchorX, double factor)
{
    if (factor <= 0.0)
        return;
    setFramesPerPixelAt(framesPerPixel / factor, anchorX);
}

void ViewRange::zoomFull()
{
    startFrame = 0.0;
    framesPerPixel = maxFramesPerPixel();
    clamp();
}

void ViewRange::showRange(double from, double to)
{
    if (from > to)
        std::swap(from, to);
    framesPerPixel = std::clamp(std::max(double(width) / 64.0, to - from) / double(std::max(1, width)), minFramesPerPixel,
                                maxFramesPerPixel());
    startFrame = (from + to) / 2.0 - framesPerPixel * double(width) / 2.0;
    clamp();
}

void ViewRange::setWidth(int w)
{
    const bool whole = showsWhole();
    width = std::max(1, w);
    if (whole)
        framesPerPixel = maxFramesPerPixel();
    clamp();
}

void ViewRange::setLength(qint64 n)
{
    const bool whole = showsWhole() || length < 1;
    length = std::max<qint64>(0, n);
    if (whole)
        framesPerPixel = maxFramesPerPixel();
    clamp();
}

qint64 ViewRange::frameAtX(double x) const
{
    return std::clamp<qint64>(qint64(std::llround(x * framesPerPixel + startFrame)), 0, length);
}

void AmplitudeZoom::clamp()
{
    zoom = std::clamp(zoom, 1.0, maxZoom);
    // At zoom 4 the centre may lie within -0.75..0.75, so the outermost view shows 0.5..1.
    const double limit = 1.0 - 1.0 / zoom;
    center = std::clamp(center, -limit, limit);
}

void AmplitudeZoom::zoomAt(double factor, double anchorValue)
{
    if (factor <= 0.0)
        return;
    const double next = std::clamp(zoom * factor, 1.0, maxZoom);
    center = anchorValue - (anchorValue - center) * zoom / next;
    zoom = next;
    clamp();
}

void AmplitudeZoom::pan(double delta)
{
    center += delta;
    clamp();
}

} // namespace cv::ui::editor
