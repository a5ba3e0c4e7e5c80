#pragma once

#include "core/TimeFormat.h"
#include "ui/editor/ViewRange.h"

#include <QList>
#include <QString>

namespace cv::ui::editor {

// One mark of a scale: a sample value, a frequency in Hz or a frame; minor ticks carry no label.
struct ScaleTick {
    double value = 0.0;
    QString label;
    bool major = false;

    bool operator==(const ScaleTick &) const = default;
};

// The distance of two major ruler ticks and the minor intervals between them (1: none).
struct RulerStep {
    double frames = 0.0;
    int subdivisions = 1;

    bool operator==(const RulerStep &) const = default;
};

// How the amplitude scale labels its values (the hub's ampScale); the numbers are those
// stored under "editor/ampScale" and published on the bus.
enum class AmplitudeScale { Decibels = 0, Percent = 1, SampleValues = 2, Normalized = 3 };

// Frames of the smallest unit a time format writes: a millisecond, a video frame, a tick
// of 1/480 beat; 0 for sample counts, which are exact.
double formatUnit(int sampleRate, int format, const core::Tempo &tempo);
// Frames of one video frame for the timecode formats (2..5); 0 for the others.
double videoFrameLength(int sampleRate, int format);

// The candidate ruler steps of each kind of format, shortest first.
QList<RulerStep> decimalSteps(int sampleRate);
QList<RulerStep> sampleSteps();
QList<RulerStep> timecodeSteps(int sampleRate, int format);
QList<RulerStep> musicalSteps(int sampleRate, const core::Tempo &tempo);

// The shortest step whose labels of labelWidth pixels do not collide at the range's zoom.
RulerStep rulerStep(const ViewRange &range, int sampleRate, int format, const core::Tempo &tempo, int labelWidth);
// The ticks of the visible range, major ones labelled; none for more than 20000 ticks.
QList<ScaleTick> rulerTicks(const ViewRange &range, int sampleRate, int format, const core::Tempo &tempo, int labelWidth);
// Frames between snap positions on the ruler, the minor step when asked for and usable; at least 1.
double rulerSnapStep(const ViewRange &range, int sampleRate, int format, const core::Tempo &tempo, int labelWidth,
                     bool minor);

QList<ScaleTick> amplitudeTicks(const AmplitudeZoom &zoom, AmplitudeScale scale, int laneHeight, int fontHeight,
                               int bitDepth);
// Appends a labelled major tick at every multiple of step within lo..hi.
void appendStepTicks(double step, double lo, double hi, AmplitudeScale scale, int bitDepth, QList<ScaleTick> &ticks);
QString amplitudeLabel(double value, AmplitudeScale scale, int bitDepth);

QList<ScaleTick> frequencyTicks(double lowest, double highest, bool logarithmic, int laneHeight, int fontHeight);
QString frequencyLabel(double hz);

// The display name of a time format index; empty outside 0..6.
QString timeFormatName(int format);

// The ids of the commands that choose each time format, in the order of the format indices.
const QStringList &timeFormatCommandIds();

} // namespace cv::ui::editor
