#pragma once

// What the real-window tests of the drawn editors share: screenshots into the build folder,
// widget points in window pixels and a spectrum of noise.

#include "EditorTestKit.h"

#include "support/ScreenGrab.h"

#include "ui/panels/effects/EffectEngine.h"

#include <QDir>
#include <QImage>
#include <QWidget>

#include <cmath>

namespace cv::test {

// The window as the screen shows it once drawn, saved in the build folder.
inline QImage grabEditorWindow(QWidget *window, const QString &name)
{
    const QString folder = screenshotFolder("WL_EFFECTS_SHOTS", QStringLiteral("wavelark-effects-screens"));
    return grabSettled(window, QDir(folder).filePath(name + QStringLiteral(".png")));
}

// A point of the widget in its window's pixels.
inline QPoint inWindow(QWidget *widget, QPointF at)
{
    return widget->mapTo(widget->window(), at.toPoint());
}

// Noise as the analyser shows it: falling 3 dB an octave from -30 dB at the lowest bin.
inline void handNoiseSpectrum()
{
    ui::panels::effectEngineHooks().spectrum = [] {
        static qint64 stamp = 0;
        ui::panels::LiveSpectrum s;
        s.stamp = ++stamp;
        s.fftSize = 4096;
        s.sampleRate = 48000;
        s.levels.resize(2049);
        for (size_t i = 0; i < s.levels.size(); ++i)
            s.levels[i] = float(-30.0 - 10.0 * std::log10(double(i + 1)));
        return s;
    };
}

} // namespace cv::test
