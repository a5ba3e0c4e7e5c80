/*
 * Finds the strongest bin of a dB spectrum within a frequency range, and the musical note nearest
 * to a frequency. Both functions work on their arguments alone and report failure through a
 * default result whose flag is false.
 */
#include "dsp/SpectrumPeak.h"

#include <algorithm>
#include <cmath>

namespace cv::dsp {

SpectrumPeak findPeak(const float *levels, int count, double binHz, double lowHz, double highHz)
{
    SpectrumPeak peak;
    // NaN limits would reach the integer conversions below.
    if (!levels || count < 3 || !(binHz > 0.0) || std::isnan(lowHz) || std::isnan(highHz))
        return peak;
    // Starting at bin 1 or later keeps levels[p - 1] below inside the array.
    const int a = int(std::clamp(std::ceil(lowHz / binHz), 1.0, double(count - 1)));
    const int b = std::max(a, int(std::min(std::floor(highHz / binHz), double(count - 1))));
    int p = a;
    for (int k = a + 1; k <= b; ++k) {
        if (levels[k] > levels[p])
            p = k;
    }
    if (!(levels[p] > -144.0f))
        return peak;

    peak.found = true;
    peak.bin = p;
    peak.level = levels[p];
    double d = 0.0;
    if (p < count - 1) {
        const double l = levels[p - 1];
        const double m = levels[p];
        const double r = levels[p + 1];
        const double den = l - 2 * m + r;
        // With l = -12, m = -6 and r = -8, den is -8, d is 0.25 and the level becomes -5.75 dB. A
        // flat top has den near 0 and keeps the bin centre.
        d = std::abs(den) < 1e-20 ? 0.0 : std::clamp(0.5 * (l - r) / den, -0.5, 0.5);
        peak.level = m - 0.25 * (l - r) * d;
    }
    peak.frequency = (p + d) * binHz;
    return peak;
}

NoteInfo noteForFrequency(double hz, double referenceA4)
{
    NoteInfo info;
    if (!(hz > 0.0) || !(referenceA4 > 0.0))
        return info;
    // A4 is note 69: 450 Hz against 440 gives x = 69.39, so note 69 and about +39 cents.
    const double x = 12.0 * std::log2(hz / referenceA4) + 69.0;
    const double rounded = std::round(x);
    if (!(rounded >= 0.0 && rounded <= 135.0))
        return info;
    static const char *const kLetters[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    const int n = int(rounded);
    info.valid = true;
    info.note = n;
    info.cents = (x - n) * 100.0;
    info.noteFrequency = std::pow(2.0, (n - 69) / 12.0) * referenceA4;
    info.name = QString::fromLatin1(kLetters[n % 12]) + QString::number(n / 12 - 1);
    return info;
}

} // namespace cv::dsp
