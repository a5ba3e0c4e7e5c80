#pragma once

#include "ui/editor/ViewRange.h"

#include <QColor>
#include <QSize>

class QImage;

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

} // namespace cv::ui::editor
