#pragma once

#include <QColor>
#include <QString>

namespace cv::services {
class Preferences;
}

namespace cv::ui::editor {

// The waveform colours of one paint: the user's appearance choices where they are valid
// colours, the house colours otherwise, and the shades derived from them.
struct WavePalette {
    QColor background;
    QColor selectionBackground;
    QColor wave;
    QColor waveRms;
    QColor selectedWave;
    QColor selectedWaveRms;
    QColor faintWave;    // the zero line of exact-sample drawing
    QColor pendingColor; // the hatch over columns whose data is not there yet
};

// Built from the current theme and, when given, the preferences.
WavePalette makeWavePalette(const services::Preferences *preferences);

// The opaque colour a + (b - a) x t in each of red, green and blue.
QColor blendColors(const QColor &a, const QColor &b, double t);
// The theme role's colour with its alpha set.
QColor roleColor(int role, int alpha = 255);

// Numbers in the keys of cached pictures: positions and zooms with 17 significant digits,
// pixel ratios and tempos in their shortest exact form.
QString keyNumber(double value);
QString keyShortest(double value);

} // namespace cv::ui::editor
