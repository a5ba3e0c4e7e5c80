#pragma once

#include <QtGlobal>

namespace cv::ui::editor {

// The part of a document the waveform view shows: the frame at the left edge of the content
// column (fractional), frames per horizontal pixel (at most 64 pixels a frame), the content
// width in pixels and the document's length. The display data is asked for by it.
//
// Every operation ends in clamp(), so a range is always one the view can show: never
// closer than 64 pixels a frame, never further out than the whole document over the
// width, never scrolled before the start or past the end.
struct ViewRange {
    static constexpr double minFramesPerPixel = 1.0 / 64.0;

    double startFrame = 0.0;
    double framesPerPixel = 1.0;
    int width = 1;
    qint64 length = 0;

    bool operator==(const ViewRange &) const = default;

    // The whole document over the width; 1/64 for an empty one.
    double maxFramesPerPixel() const;
    void clamp();
    void scrollTo(double start);
    // Keeps the frame under anchorX where it is.
    void setFramesPerPixelAt(double fpp, double anchorX);
    // factor > 1 zooms in; a factor of 0 or less does nothing.
    void zoomAt(double anchorX, double factor);
    void zoomFull();
    // Centres the frames from..to (in either order), widened to width/64 frames at least.
    void showRange(double from, double to);
    // A view that showed the whole document keeps showing all of it.
    void setWidth(int w);
    void setLength(qint64 n);

    double xForFrame(double frame) const { return (frame - startFrame) / framesPerPixel; }
    // Rounded to the nearest frame and clamped to 0..length.
    qint64 frameAtX(double x) const;

private:
    bool showsWhole() const { return framesPerPixel >= 0.999999 * maxFramesPerPixel(); }
};

// The vertical zoom of the waveform lanes: a lane shows the values from center - 1/zoom
// (bottom) to center + 1/zoom (top). zoom stays in 1..512 and the shown values inside -1..1.
struct AmplitudeZoom {
    static constexpr double maxZoom = 512.0;

    double zoom = 1.0;
    double center = 0.0;

    bool operator==(const AmplitudeZoom &) const = default;

    // The value at anchorValue stays where it is; a factor of 0 or less does nothing.
    void zoomAt(double factor, double anchorValue);
    void pan(double delta);
    void clamp();
};

} // namespace cv::ui::editor
