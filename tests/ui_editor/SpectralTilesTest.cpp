// The spectrogram tiles of the spectral lanes: levels against a short-time Fourier transform
// worked out here with a plain DFT, the picture at the rows of the tones, band counts after
// the lane height, zoom steps, and which tiles an edit, a reset or many edits leave stale.

#include "EditorFixture.h"

#include "dsp/ColorMap.h"
#include "dsp/SpectrogramTile.h"
#include "ui/editor/SpectralTiles.h"
#include "ui/editor/Workers.h"

#include <QImage>
#include <QPainter>

#include <cmath>
#include <numbers>

using namespace cv;
using cv::ui::editor::SpectralTiles;
using cv::ui::editor::ViewRange;
using cv::ui::editor::Workers;

namespace {

constexpr int kTilesRate = 48000;
constexpr int kFft = 1024;
constexpr double kBinHz = double(kTilesRate) / kFft; // 46.875 Hz
// Two tones on bin centres: 3000 Hz (bin 64) at half scale, 7031.25 Hz (bin 150) at -26 dB.
constexpr int kLoudBin = 64;
constexpr int kQuietBin = 150;
constexpr double kLoud = 0.5;
constexpr double kQuiet = 0.05;

std::vector<float> twoTones(qint64 frames)
{
    std::vector<float> out(static_cast<size_t>(frames));
    for (qint64 n = 0; n < frames; ++n) {
        const double t = double(n);
        out[size_t(n)] = float(kLoud * std::sin(2 * std::numbers::pi * kLoudBin * t / kFft)
                               + kQuiet * std::sin(2 * std::numbers::pi * kQuietBin * t / kFft + 0.3));
    }
    return out;
}

// Levels in dB of every bin of one analysis frame centred on `centre`: a periodic 4-term
// Blackman-Harris window, a plain DFT, power normalised so that a full-scale sine on a bin
// centre reads 0 dB (4 / (sum of the window)^2, DC and Nyquist a quarter of that), floored
// at -144 dB.
std::vector<double> referenceColumn(const std::vector<float> &x, qint64 centre)
{
    const int n = kFft;
    std::vector<double> frame(static_cast<size_t>(n));
    double windowSum = 0.0;
    for (int i = 0; i < n; ++i) {
        const double p = 2 * std::numbers::pi * i / n;
        const double w = 0.35875 - 0.48829 * std::cos(p) + 0.14128 * std::cos(2 * p) - 0.01168 * std::cos(3 * p);
        windowSum += w;
        const qint64 at = centre - n / 2 + i;
        frame[size_t(i)] = w * (at >= 0 && at < qint64(x.size()) ? x[size_t(at)] : 0.0);
    }
    std::vector<double> db(size_t(n / 2 + 1));
    for (int k = 0; k <= n / 2; ++k) {
        double re = 0.0, im = 0.0;
        for (int i = 0; i < n; ++i) {
            const double a = 2 * std::numbers::pi * double(k) * i / n;
            re += frame[size_t(i)] * std::cos(a);
            im -= frame[size_t(i)] * std::sin(a);
        }
        double power = (re * re + im * im) * 4.0 / (windowSum * windowSum);
        if (k == 0 || k == n / 2)
            power *= 0.25;
        db[size_t(k)] = power <= 3.981072e-15 ? -144.0 : 10.0 * std::log10(power);
    }
    return db;
}

struct Lanes : test::EditorFixture {
    Workers workers;
    SpectralTiles tiles{&workers};
    services::WaveItem *item = nullptr;
    std::vector<float> samples;
    QImage picture;

    explicit Lanes(qint64 frames = 3 * kTilesRate)
    {
        samples = twoTones(frames);
        item = open(floatFile(QStringLiteral("tones.wav"), {samples}, kTilesRate));
        EXPECT_TRUE(item);
        tiles.setDocument(item->document(), store());
        QObject::connect(item->document(), &model::WaveDocument::changed, &tiles, &SpectralTiles::documentChanged);
    }

    qint64 length() const { return item->document()->length(); }

    bool paintOnce(const ViewRange &span, int height)
    {
        picture = QImage(span.width, height, QImage::Format_ARGB32_Premultiplied);
        picture.fill(Qt::black);
        QPainter painter(&picture);
        return tiles.paint(painter, QRectF(0, 0, span.width, height), span, 0);
    }

    // Paints until every tile is there, the tiles computed on the pool meanwhile.
    bool paintComplete(const ViewRange &span, int height)
    {
        for (int round = 0; round < 20; ++round) {
            if (paintOnce(span, height))
                return true;
            workers.finish();
        }
        return false;
    }

    // The colour of a level in the current colour map over the default 120 dB.
    static QRgb colourOf(double db, int map = 0)
    {
        const int index = std::clamp(int(std::lround((db + 120.0) * 255.0 / 120.0)), 0, 255);
        return dsp::colorMapTable(map)[index];
    }
};

} // namespace

TEST(SpectralTiles, StartsWithTheDefaultAnalysisAndRoundsItsBandsToTheLaneHeight)
{
    test::EditorFixture f;
    Workers workers;
    SpectralTiles tiles(&workers);
    EXPECT_EQ(tiles.settings(), SpectralTiles::Settings{});
    EXPECT_EQ(tiles.settings().fftSize, 1024);
    EXPECT_EQ(tiles.settings().window, 4);
    EXPECT_FALSE(tiles.settings().logScale);
    EXPECT_EQ(tiles.settings().colorMap, 0);
    EXPECT_EQ(tiles.settings().rangeDb, 120.0);
    EXPECT_EQ(tiles.rows(), 256);
    EXPECT_EQ(SpectralTiles::cacheBudgetBytes, 192 * 1024 * 1024);

    // Up to a multiple of 64, at most half the FFT size, at least 64.
    const struct {
        int fft;
        int height;
        int rows;
    } cases[] = {{1024, 300, 320}, {1024, 1000, 512}, {1024, 0, 64}, {1024, 64, 64},
                 {1024, 65, 128},  {64, 100, 64},     {4096, 1000, 1024}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.fft << " " << c.height);
        SpectralTiles::Settings s;
        s.fftSize = c.fft;
        tiles.setSettings(s);
        tiles.setHeight(c.height);
        EXPECT_EQ(tiles.rows(), c.rows);
    }

    // Frames per pixel rounded to powers of the square root of 2.
    const struct {
        double spp;
        double zoom;
    } zooms[] = {{3.0, std::pow(2.0, 1.5)}, {2.0, 2.0}, {0.5, 0.5}, {1.0, 1.0}, {1e-9, std::pow(2.0, -20.0)},
                 {90000.0, std::pow(2.0, 16.5)}};
    for (const auto &z : zooms) {
        SCOPED_TRACE(z.spp);
        EXPECT_DOUBLE_EQ(SpectralTiles::quantizedZoom(z.spp), z.zoom);
    }

    // Without a document nothing is drawn and no job starts.
    QImage picture(100, 100, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::black);
    QPainter painter(&picture);
    EXPECT_TRUE(tiles.paint(painter, QRectF(0, 0, 100, 100), ViewRange{0, 10, 100, 1000}, 0));
    EXPECT_EQ(workers.pending(), 0);
    EXPECT_EQ(picture.pixel(50, 50), qRgb(0, 0, 0));
    EXPECT_EQ(tiles.maxFrequency(), 0.0);
}

TEST(SpectralTiles, TileLevelsMatchAnIndependentShortTimeFourierTransform)
{
    Lanes lanes;
    lanes.tiles.setHeight(512); // one band per bin: band b holds bin b
    ASSERT_EQ(lanes.tiles.rows(), 512);
    EXPECT_DOUBLE_EQ(lanes.tiles.minFrequency(), 0.0);
    EXPECT_DOUBLE_EQ(lanes.tiles.maxFrequency(), 24000.0);
    EXPECT_DOUBLE_EQ(lanes.tiles.positionOf(3000.0), 64.0 / 512.0);
    EXPECT_DOUBLE_EQ(lanes.tiles.frequencyAt(0.25), 6000.0);

    // 256 frames a pixel, a power of the square root of 2: one tile column per pixel, a tile
    // every 256 pixels.
    const ViewRange span{0.0, 256.0, 512, lanes.length()};
    ASSERT_TRUE(lanes.paintComplete(span, 512));
    for (qint64 tile : {0, 1}) {
        const auto computed = lanes.tiles.computedTile(0, tile);
        ASSERT_TRUE(computed) << tile;
        ASSERT_EQ(computed->columns, 256);
        ASSERT_EQ(computed->rows, 512);
        for (int c : {0, 3, 100, 255}) {
            SCOPED_TRACE(testing::Message() << "tile " << tile << " column " << c);
            // Column j is analysed around frame floor((j + 0.5) x frames per column).
            const qint64 j = tile * 256 + c;
            const std::vector<double> reference
                = referenceColumn(lanes.samples, qint64(std::floor((double(j) + 0.5) * 256.0)));
            int compared = 0;
            for (int band = 0; band < 512; ++band) {
                const double ours = computed->level(size_t(band) * 256 + size_t(c));
                const double theirs = reference[size_t(band)];
                if (theirs > -90.0) {
                    EXPECT_NEAR(ours, theirs, 0.02) << "band " << band;
                    ++compared;
                } else {
                    EXPECT_LT(ours, -85.0) << "band " << band;
                }
            }
            EXPECT_GE(compared, 8) << "the two tones and their window's main lobes";
            if (j == 0)
                continue; // its analysis window begins before the audio
            EXPECT_NEAR(computed->level(size_t(kLoudBin) * 256 + size_t(c)), 20 * std::log10(kLoud), 0.02);
            EXPECT_NEAR(computed->level(size_t(kQuietBin) * 256 + size_t(c)), 20 * std::log10(kQuiet), 0.02);
        }
    }

    // The picture: the highest band on the top row, so band b is row 511 - b, in the colour
    // of the reference level (one colour step is 120 / 255 dB; the tile keeps 16-bit codes).
    for (int x : {10, 300}) {
        const std::vector<double> reference = referenceColumn(lanes.samples, qint64(std::floor((x + 0.5) * 256.0)));
        for (int band : {kLoudBin, kQuietBin, 110, 300}) {
            SCOPED_TRACE(testing::Message() << "x " << x << " band " << band);
            const QRgb shown = lanes.picture.pixel(x, 511 - band);
            const double level = reference[size_t(band)];
            EXPECT_TRUE(shown == Lanes::colourOf(level) || shown == Lanes::colourOf(level - 0.2)
                        || shown == Lanes::colourOf(level + 0.2));
        }
    }
    // Past the end of the audio (3 s = 562.5 pixels) the lane is not drawn.
    ASSERT_TRUE(lanes.paintComplete(ViewRange{0.0, 256.0, 700, lanes.length()}, 512));
    EXPECT_EQ(lanes.picture.pixel(650, 100), qRgb(0, 0, 0));
}

TEST(SpectralTiles, ALogarithmicAxisRunsFromTwentyHertzToNyquist)
{
    Lanes lanes;
    SpectralTiles::Settings s;
    s.logScale = true;
    lanes.tiles.setSettings(s);
    EXPECT_DOUBLE_EQ(lanes.tiles.minFrequency(), 20.0);
    EXPECT_NEAR(lanes.tiles.maxFrequency(), 24000.0, 1e-6);
    // Each place halfway up in ratio: the geometric mean.
    EXPECT_NEAR(lanes.tiles.frequencyAt(0.5), std::sqrt(20.0 * 24000.0), 1e-6);
    EXPECT_NEAR(lanes.tiles.positionOf(std::sqrt(20.0 * 24000.0)), 0.5, 1e-9);
    EXPECT_EQ(lanes.tiles.positionOf(5.0), 0.0);
    EXPECT_EQ(lanes.tiles.positionOf(96000.0), 1.0);
}

TEST(SpectralTiles, AnEditMakesStaleOnlyTheTilesItsAnalysisReaches)
{
    // At 8 frames a pixel a tile spans 2048 frames. Frames [10000, 10100) widened by the FFT
    // size are [8976, 11124): tiles 4 and 5. An insertion at 10000 moves everything after
    // 8976: tiles 4 onwards.
    Lanes lanes(48000);
    const ViewRange span{0.0, 8.0, 2048, lanes.length()};
    ASSERT_TRUE(lanes.paintComplete(span, 256));
    for (qint64 t = 0; t < 8; ++t)
        ASSERT_TRUE(lanes.tiles.computedTile(0, t)) << t;

    ASSERT_TRUE(lanes.item->document()->amplify({10000, 100}, 0.5, model::WaveDocument::AllChannels));
    const bool stale[] = {false, false, false, false, true, true, false, false};
    for (qint64 t = 0; t < 8; ++t)
        EXPECT_EQ(!lanes.tiles.computedTile(0, t), stale[t]) << t;

    // While the two are computed again, their place shows the last complete picture, not
    // the empty colour.
    const QRgb before = QImage(lanes.picture).pixel(4 * 256 + 10, 255 - 64 / 2);
    EXPECT_FALSE(lanes.paintOnce(span, 256));
    EXPECT_EQ(lanes.picture.pixel(4 * 256 + 10, 255 - 64 / 2), before);
    ASSERT_TRUE(lanes.paintComplete(span, 256));

    ASSERT_TRUE(lanes.item->document()->insertSilence(10000, 100));
    for (qint64 t = 0; t < 8; ++t)
        EXPECT_EQ(!lanes.tiles.computedTile(0, t), t >= 4) << t;

    // A replaced document starts over: every tile, and no stand-in picture either.
    ASSERT_TRUE(lanes.paintComplete(span, 256));
    model::WaveChange replaced;
    replaced.kind = model::WaveChange::Reset;
    lanes.tiles.documentChanged(replaced);
    for (qint64 t = 0; t < 8; ++t)
        EXPECT_FALSE(lanes.tiles.computedTile(0, t)) << t;
    EXPECT_FALSE(lanes.paintOnce(span, 256));
    EXPECT_EQ(lanes.picture.pixel(100, 255 - 32), dsp::colorMapTable(0)[0]);
    lanes.workers.finish();
}

TEST(SpectralTiles, MoreThanFortyEightEditsMakeEveryTileStale)
{
    Lanes lanes(48000);
    const ViewRange span{0.0, 8.0, 2048, lanes.length()};
    ASSERT_TRUE(lanes.paintComplete(span, 256));
    // Edits far from tile 0 leave it valid up to the 48th; the 49th collapses them all.
    for (int edit = 1; edit <= 49; ++edit) {
        ASSERT_TRUE(lanes.item->document()->amplify({40000, 10}, 0.99, model::WaveDocument::AllChannels));
        EXPECT_EQ(!lanes.tiles.computedTile(0, 0), edit == 49) << edit;
    }
    EXPECT_FALSE(lanes.tiles.computedTile(0, 3));
}

TEST(SpectralTiles, NewColoursRepaintFromTheTilesWithoutComputingThemAgain)
{
    Lanes lanes;
    lanes.tiles.setHeight(512);
    const ViewRange span{0.0, 256.0, 512, lanes.length()};
    ASSERT_TRUE(lanes.paintComplete(span, 512));
    // Nothing changed: the composed picture again, no job.
    EXPECT_TRUE(lanes.paintOnce(span, 512));
    EXPECT_EQ(lanes.workers.pending(), 0);

    SpectralTiles::Settings s = lanes.tiles.settings();
    s.colorMap = 2;
    s.rangeDb = 60.0;
    lanes.tiles.setSettings(s);
    EXPECT_TRUE(lanes.paintOnce(span, 512));
    EXPECT_EQ(lanes.workers.pending(), 0);
    // -6.02 dB over a 60 dB range: index round(53.98 x 255 / 60) = 229 of the Viridis map.
    EXPECT_EQ(lanes.picture.pixel(20, 511 - kLoudBin), dsp::colorMapTable(2)[229]);

    // A new FFT size is a new analysis: every tile again.
    s.fftSize = 2048;
    lanes.tiles.setSettings(s);
    EXPECT_FALSE(lanes.paintOnce(span, 512));
    EXPECT_GT(lanes.workers.pending(), 0);
    lanes.workers.finish();
}

TEST(SpectralTiles, AScrollComposesOnlyTheUncoveredColumnsToTheSamePixels)
{
    // Two frames a pixel (a power of two: tiles of 512 px on whole pixels) and 1.5 (between
    // the quantized levels: tiles scaled across). The picture after a scroll against the
    // same place composed whole, after a jump too far to move the picture.
    struct Case {
        double spp;
        double step; // pixels scrolled
        int composed;
    };
    const Case cases[] = {{2.0, 7.0, 7}, {2.0, -13.0, 13}, {2.0, 0.5, 320}, {1.5, 7.0, 320}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.spp << " frames a pixel, " << c.step << " px");
        Lanes lanes;
        const ViewRange from{8392.0, c.spp, 320, lanes.length()};
        ViewRange to = from;
        to.startFrame += c.step * c.spp;
        ViewRange far = to;
        far.startFrame += 2000.0 * c.spp;
        ASSERT_TRUE(lanes.paintComplete(from, 96));
        ASSERT_TRUE(lanes.paintComplete(to, 96));
        EXPECT_EQ(lanes.tiles.lastComposedColumns(), c.composed);
        const QImage scrolled = lanes.picture;
        ASSERT_TRUE(lanes.paintComplete(far, 96));
        ASSERT_TRUE(lanes.paintComplete(to, 96));
        EXPECT_EQ(lanes.tiles.lastComposedColumns(), 320);
        EXPECT_EQ(scrolled, lanes.picture);
        // Painted again in place: the picture as it is.
        ASSERT_TRUE(lanes.paintOnce(to, 96));
        EXPECT_EQ(lanes.tiles.lastComposedColumns(), 0);
    }
}
