// spectrogram FILE OUT.png [--width N] [--height N] [--color-map NAME] [--fft N]: the
// spectrogram of a whole file as a picture, through the same tiles and colour maps the
// editor paints: one column per pixel, linear frequency from 0 Hz at the bottom to Nyquist
// at the top, -120 dB to 0 dB, the channels stacked from the first down. Prints
// {"file", "out", "width", "height", "channels", "fftSize", "colorMap", "framesPerColumn",
// "seconds"}.

#include "Measure.h"

#include "dsp/ColorMap.h"
#include "dsp/RealFft.h"
#include "dsp/SpectrogramRenderer.h"
#include "media/AtomicWrite.h"
#include "media/AudioReader.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImage>

#include <chrono>

namespace {

constexpr int kTileColumns = 256;
constexpr float kFloorDb = -120.0f;
constexpr float kCeilingDb = 0.0f;
// Qt maps PNG quality to zlib effort: 60 writes in about half the time of the default at
// nearly the same size.
constexpr int kPngQuality = 60;

bool parsePositive(const QString &text, int limit, int *out)
{
    bool ok = false;
    const int v = text.toInt(&ok);
    if (!ok || v < 1 || v > limit)
        return false;
    *out = v;
    return true;
}

} // namespace

WL_MEASURE_COMMAND(spectrogramCommand, "spectrogram",
                   "FILE OUT.png [--width N] [--height N] [--color-map NAME] [--fft N]")
{
    using namespace cv;
    const QString usage = QStringLiteral(
        "usage: wl-measure spectrogram FILE OUT.png [--width N] [--height N] [--color-map NAME] [--fft N]");
    QStringList positional;
    int width = 1024;
    int height = 512;
    int fftSize = 2048;
    int map = dsp::ColorMapSpectral;
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        if (!a.startsWith(QLatin1String("--"))) {
            positional.append(a);
            continue;
        }
        if (i + 1 >= args.size())
            return measure::fail(QStringLiteral("%1 needs a value.").arg(a));
        const QString value = args[++i];
        if (a == QLatin1String("--width")) {
            if (!parsePositive(value, 65536, &width))
                return measure::fail(QStringLiteral("The width must be a whole number from 1 to 65536."));
        } else if (a == QLatin1String("--height")) {
            if (!parsePositive(value, 65536, &height))
                return measure::fail(QStringLiteral("The height must be a whole number from 1 to 65536."));
        } else if (a == QLatin1String("--fft")) {
            if (!parsePositive(value, 1 << 20, &fftSize) || !dsp::RealFft::isValidSize(fftSize))
                return measure::fail(QStringLiteral("The FFT size must be a power of two from 8 to 1048576."));
        } else if (a == QLatin1String("--color-map")) {
            map = -1;
            for (int m = 0; !dsp::colorMapName(m).isEmpty(); ++m) {
                if (dsp::colorMapName(m).compare(value, Qt::CaseInsensitive) == 0)
                    map = m;
            }
            if (map < 0)
                return measure::fail(
                    QStringLiteral("Unknown colour map %1: use Spectral, Grayscale, Viridis or Heat.").arg(value));
        } else {
            return measure::fail(usage);
        }
    }
    if (positional.size() != 2)
        return measure::fail(usage);
    const QString &path = positional[0];
    const QString &outPath = positional[1];

    const auto t0 = std::chrono::steady_clock::now();
    const auto reader = cv::measure::openInput(path);
    if (!reader)
        return 1;
    const int channels = reader->channelCount();
    const qint64 frames = reader->frameCount();
    if (channels < 1 || frames < 1)
        return measure::fail(QStringLiteral("%1 holds no audio.").arg(QFileInfo(path).fileName()));
    if (height < channels)
        return measure::fail(QStringLiteral("The height must give every channel at least one row."));

    const int rowsPerChannel = height / channels;
    dsp::SpectrogramSettings settings;
    settings.fftSize = fftSize;
    settings.bands = rowsPerChannel;
    const dsp::SpectrogramRenderer renderer(reader->sampleRate(), settings);
    if (!renderer.isValid())
        return measure::fail(QStringLiteral("%1 has no usable sample rate.").arg(QFileInfo(path).fileName()));
    const double framesPerColumn = double(frames) / width;

    // A palette image, as the pixels hold 256 colours at most: painting through the table
    // of indices 0..255 gives each pixel its palette entry, and the PNG stays small.
    QImage image(width, rowsPerChannel * channels, QImage::Format_Indexed8);
    const uint32_t *colours = dsp::colorMapTable(map);
    image.setColorTable(QList<QRgb>(colours, colours + 256));
    uint32_t indices[256];
    for (uint32_t i = 0; i < 256; ++i)
        indices[i] = i;
    std::vector<uint32_t> pixels;
    for (int c = 0; c < channels; ++c) {
        for (qint64 tile = 0; tile * kTileColumns < width; ++tile) {
            const auto t = renderer.renderTile(*reader, c, framesPerColumn, tile, kTileColumns, {});
            if (!t) {
                const QString why = reader->errorString();
                return measure::fail(why.isEmpty() ? QStringLiteral("Could not read %1.").arg(path) : why);
            }
            t->quantize(); // as the editor caches them
            pixels.resize(size_t(t->columns) * size_t(t->rows));
            t->paint(kFloorDb, kCeilingDb, indices, pixels.data(), true);
            const int x0 = int(tile * kTileColumns);
            const int n = std::min(kTileColumns, width - x0);
            for (int r = 0; r < rowsPerChannel; ++r) {
                uchar *line = image.scanLine(c * rowsPerChannel + r) + x0;
                const uint32_t *from = pixels.data() + size_t(r) * size_t(t->columns);
                for (int x = 0; x < n; ++x)
                    line[x] = uchar(from[x]);
            }
        }
    }

    // Encoded in memory, where the encoder cannot fail on the disk and print its own complaint
    // beside ours; the bytes then reach the file with the system's reason for any failure.
    QByteArray png;
    QBuffer buffer(&png);
    QString error;
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG", kPngQuality))
        return measure::fail(QStringLiteral("Cannot encode the picture for %1.").arg(QFileInfo(outPath).fileName()));
    if (!media::writeFileAtomically(outPath, png, &error))
        return measure::fail(error);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    measure::printJson({
        {QStringLiteral("file"), path},
        {QStringLiteral("out"), outPath},
        {QStringLiteral("width"), width},
        {QStringLiteral("height"), rowsPerChannel * channels},
        {QStringLiteral("channels"), channels},
        {QStringLiteral("fftSize"), fftSize},
        {QStringLiteral("colorMap"), dsp::colorMapName(map)},
        {QStringLiteral("framesPerColumn"), framesPerColumn},
        {QStringLiteral("seconds"), seconds},
    });
    return 0;
}
