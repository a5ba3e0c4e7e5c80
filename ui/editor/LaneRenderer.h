#pragma once

#include "ui/editor/ViewRange.h"

#include <QColor>
#include <QSize>

class QImage;
class QPainter;

namespace cv::ui::editor {

class WaveformData;
struct WavePalette;

// What one lane's waveform picture is drawn from.
struct LaneRendering {
    int channel = 0;
    QSize size;                 // logical pixels
    double devicePixelRatio = 1.0;
    QColor wave;                // the peaks and the sample line
    QColor rms;                 // the RMS bars and the sample points
    ViewRange range;            // as the view shows it; its width is the lane's
    AmplitudeZoom amplitude;
};

// Renders one channel's lane into *out (drawn over entirely, transparent where nothing is
// drawn; its storage is kept when the size stays): exact samples as a line when half a sample
// a pixel or closer and the samples are loaded, with a square on every sample from six pixels
// a sample; otherwise a min/max column per pixel with RMS bars from four frames a pixel, and
// a hatch over columns still computed. The picture has the lane's size times the pixel ratio.
void renderLane(QImage *out, const LaneRendering &lane, const WavePalette &palette, WaveformData &data);

// What QPainter::drawLine from (`x1`, `y`) to (`x2`, `y`) draws with a 1-px solid pen of
// square caps, antialiasing off, `y` on a pixel centre and `x1` left of `x2`: the columns
// floor(x1) to floor(x2), both ends taken to 1/64 px once cut a pixel outside the image. On an
// image painted untransformed and unclipped it fills that one-row rectangle: QPainter hands
// each pixel of a long translucent line to its thread pool as a span of its own and waits,
// where a rectangle is one span a row. Elsewhere, and for equal ends (a point), QPainter
// draws the line.
void drawPixelRow(QPainter &painter, double x1, double x2, double y, const QColor &colour);

} // namespace cv::ui::editor
