#pragma once

#include <QString>

namespace cv::dsp {

struct SpectrumPeak
{
    bool found = false;
    int bin = 0;
    double frequency = 0.0; // Hz, refined between bins
    double level = 0.0;     // dB, refined between bins
};

struct NoteInfo
{
    bool valid = false;
    int note = 0;            // MIDI note number 0 .. 135
    QString name;            // letter, sharp and octave, such as "A4"
    double cents = 0.0;      // deviation from the note, -50 .. +50
    double noteFrequency = 0.0;
};

// The loudest bin between lowHz and highHz of a dB spectrum with bins binHz apart, refined
// by a parabola through it and its neighbours. Bin 0 (DC) is never reported; a spectrum of
// silence has no peak.
SpectrumPeak findPeak(const float *levels, int count, double binHz, double lowHz, double highHz);

// The nearest equal-tempered note to hz with A4 at referenceA4 Hz.
NoteInfo noteForFrequency(double hz, double referenceA4);

} // namespace cv::dsp
