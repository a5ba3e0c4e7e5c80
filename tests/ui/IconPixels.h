#pragma once

#include <QColor>
#include <QImage>
#include <QString>

#include <cstdlib>

// What an icon or a rendered widget shows, read from its pixels.
struct InkReport {
    int inked = 0;      // pixels with visible ink (alpha above a quarter)
    int offTint = 0;    // inked pixels whose colour is not the expected tint
    QColor firstOffTint; // the first such colour, to say what was drawn instead
};

// Antialiased edges carry the tint at a lower alpha, so the colour is compared unpremultiplied;
// 3 steps cover the rounding of premultiplied storage.
inline InkReport inkOf(const QImage &image, const QColor &tint)
{
    const QImage straight = image.convertToFormat(QImage::Format_ARGB32);
    InkReport report;
    for (int y = 0; y < straight.height(); ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(straight.constScanLine(y));
        for (int x = 0; x < straight.width(); ++x) {
            const QRgb pixel = line[x];
            if (qAlpha(pixel) <= 64)
                continue;
            ++report.inked;
            const bool match = std::abs(qRed(pixel) - tint.red()) <= 3 && std::abs(qGreen(pixel) - tint.green()) <= 3
                               && std::abs(qBlue(pixel) - tint.blue()) <= 3;
            if (!match) {
                if (report.offTint == 0)
                    report.firstOffTint = QColor::fromRgba(pixel);
                ++report.offTint;
            }
        }
    }
    return report;
}

// The 158 icons every part of the program may ask the theme for.
inline const QStringList &allIconNames()
{
    static const QStringList names = QStringLiteral(
        "align-bottom align-center-h align-center-v align-left align-right align-top arm automation batch chain "
        "chain-off channels check chevron-down chevron-left chevron-right chevron-up clip-gain close compressor "
        "copy crop crossfade distribute-h distribute-v duplicate effect effect-preset envelope-pan envelope-volume "
        "eq export eye eye-off eyedropper fade-in fade-out fader fast-forward favorite file-audio file-session "
        "filter flip-h flip-v folder folder-open fullscreen fx fx-bypass fx-power grid group guides headphones "
        "import info link lock loop loudness marker marker-range mask mask-add mask-intersect mask-subtract "
        "metronome microphone minus monitor mono more multitrack mute noise-reduction normalize pan paste pause "
        "phase-invert phase-meter play play-selection plus record record-armed redo reset reverb rewind "
        "rotate-left rotate-right rulers save search settings skip-end skip-start snap solo sort-asc sort-desc "
        "speaker spectral spectrum split star stereo stop surround sync tag target tasks tool-add-vertex "
        "tool-brush tool-convert-vertex tool-delete-vertex tool-ellipse tool-hand tool-lasso tool-marquee "
        "tool-move tool-pen tool-polygon tool-razor tool-rectangle tool-rotate tool-rounded-rect tool-selection "
        "tool-slip tool-star tool-text tool-text-vertical tool-time-selection tool-zoom track-audio track-bus "
        "track-master transparency-grid trash trim undo unlink unlock warning waveform zoom-100 zoom-fit zoom-full "
        "zoom-in zoom-in-amp zoom-in-time zoom-out zoom-out-amp zoom-out-time zoom-selection")
        .split(QLatin1Char(' '));
    return names;
}
