/*
 * Builds the waveform colours by taking each user choice that parses as a colour, falling back to
 * a house colour, and deriving the remaining shades from those. Lightness decides the direction of
 * a derived shade, so it stands out on dark and light backgrounds alike. Two number formatters for
 * cache keys complete it.
 */
#include "ui/editor/WavePalette.h"

#include "services/Preferences.h"
#include "ui/kit/Theme.h"

#include <QLocale>

namespace cv::ui::editor {

namespace {

QColor validOr(const QString &text, const char *fallback)
{
    const QColor colour = text.isEmpty() ? QColor() : QColor::fromString(text);
    return colour.isValid() ? colour : QColor::fromString(QLatin1String(fallback));
}

} // namespace

QColor blendColors(const QColor &a, const QColor &b, double t)
{
    return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t), float(a.greenF() + (b.greenF() - a.greenF()) * t),
                            float(a.blueF() + (b.blueF() - a.blueF()) * t));
}

QColor roleColor(int role, int alpha)
{
    QColor colour = Theme::color(role);
    colour.setAlpha(alpha);
    return colour;
}

WavePalette makeWavePalette(const services::Preferences *preferences)
{
    WavePalette p;
    p.background = validOr(preferences ? preferences->waveformBackgroundColor() : QString(), "#0f1512");
    // The selection is blended strongly towards bright text on a dark background, and mildly
    // towards the window colour on a light one.
    const bool darkBackground = p.background.lightnessF() < 0.5;
    p.selectionBackground = darkBackground ? blendColors(p.background, Theme::color(Theme::textBright), 0.8)
                                           : blendColors(p.background, Theme::color(Theme::window), 0.35);
    p.wave = validOr(preferences ? preferences->waveformColor() : QString(), "#3bcf93");
    p.waveRms = darkBackground ? p.wave.lighter(150) : p.wave.darker(140);
    // Measured on the blended selection, not on the background: a dark background usually gets a
    // light selection, so the selected wave has to be darkened there.
    const bool lightSelection = p.selectionBackground.lightnessF() > 0.5;
    const QString selected = preferences ? preferences->waveformSelectedColor() : QString();
    const QColor chosen = selected.isEmpty() ? QColor() : QColor::fromString(selected);
    if (chosen.isValid())
        p.selectedWave = chosen;
    else
        p.selectedWave = lightSelection ? p.wave.darker(210) : p.wave.lighter(160);
    p.selectedWaveRms = lightSelection ? p.selectedWave.darker(150) : p.selectedWave.lighter(140);
    p.faintWave = p.wave;
    p.faintWave.setAlpha(90);
    p.pendingColor = roleColor(Theme::textDim, 150);
    return p;
}

QString keyNumber(double value)
{
    // Seventeen significant digits tell any two different doubles apart, so positions that differ
    // slightly never share a key.
    return QString::number(value, 'g', 17);
}

QString keyShortest(double value)
{
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

} // namespace cv::ui::editor
