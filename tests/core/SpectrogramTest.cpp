/*
 * Follows spectrogram data from settings to pixels: a renderer turns source audio into tiles of
 * decibel levels, a tile can be packed to 16-bit codes and painted through a 256-entry colour
 * table, and a cache holds tiles within a byte budget. Test signals are placed on exact FFT bins
 * or at chosen frames, so the row or column they must light up can be worked out by hand. Levels
 * are stored row by row with the lowest band first, and -144 dB is the value for silence; several
 * index calculations and checks rely on both.
 */
#include "dsp/ColorMap.h"
#include "dsp/MemorySource.h"
#include "dsp/SpectrogramCache.h"
#include "dsp/SpectrogramRenderer.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace cv;
using namespace cv::dsp;

namespace {

constexpr int kSpectrogramRate = 48000;

// The default limits of 0 and 0 select everything up to the Nyquist frequency. The window is not
// set here, so tests that depend on it assign it themselves.
SpectrogramSettings spectrogramSettings(int fftSize, int bands, int scale = FrequencyLinear, double minHz = 0,
                               double maxHz = 0)
{
    SpectrogramSettings s;
    s.fftSize = fftSize;
    s.bands = bands;
    s.scale = scale;
    s.minHz = minHz;
    s.maxHz = maxHz;
    return s;
}

// Reports a plausible length and one channel, so that a render gets as far as reading and fails
// there, not on an argument check.
class FailingSpectrogramSource : public core::AudioSource
{
public:
    int sampleRate() const override { return kSpectrogramRate; }
    int channelCount() const override { return 1; }
    core::Frames frameCount() const override { return 1 << 20; }
    bool read(core::Frames, core::Frames, float *const *) override { return false; }
    QString errorString() const override { return QStringLiteral("Read failed."); }
};

// Steps through one column by adding the tile's width per row. On a tie the lower row wins,
// because only a strictly louder one replaces it.
int loudestRow(const SpectrogramTile &tile, int column)
{
    int best = 0;
    for (int r = 1; r < tile.rows; ++r) {
        if (tile.level(size_t(r * tile.columns + column)) > tile.level(size_t(best * tile.columns + column)))
            best = r;
    }
    return best;
}

// Builds an opaque pixel with the alpha in the top byte and the same value in all three colour
// channels.
uint32_t gray(int v)
{
    return 0xff000000u | uint32_t(v) << 16 | uint32_t(v) << 8 | uint32_t(v);
}

// Sets only the size and the levels. That is enough for painting, packing and caching, but the
// tile's position keeps its default.
std::shared_ptr<SpectrogramTile> tileOf(int columns, int rows, float level)
{
    auto tile = std::make_shared<SpectrogramTile>();
    tile->columns = columns;
    tile->rows = rows;
    tile->levels.assign(size_t(columns * rows), level);
    return tile;
}

} // namespace

TEST(SpectrogramRenderer, SettingsGiveTheEffectiveRange)
{
    struct Case {
        const char *what;
        int rate;
        SpectrogramSettings settings;
        bool valid;
        double minHz, maxHz;
    };
    // A minimum clamped down to the maximum leaves an empty range, which is invalid but still
    // reports 24000 for both limits. Settings refused outright report 0 for both. A logarithmic
    // axis cannot begin at 0, so its minimum is raised to 1 Hz.
    const Case cases[] = {
        {"maximum above Nyquist", kSpectrogramRate, spectrogramSettings(1024, 64, FrequencyLinear, 0, 30000), true, 0, 24000},
        {"maximum 0 is Nyquist", kSpectrogramRate, spectrogramSettings(1024, 64, FrequencyLinear, 100, 0), true, 100, 24000},
        {"range inside", kSpectrogramRate, spectrogramSettings(1024, 64, FrequencyLinear, 100, 5000), true, 100, 5000},
        {"minimum above the maximum", kSpectrogramRate, spectrogramSettings(1024, 64, FrequencyLinear, 30000, 0), false, 24000, 24000},
        {"negative minimum", kSpectrogramRate, spectrogramSettings(1024, 64, FrequencyLinear, -50, 0), true, 0, 24000},
        {"logarithmic from 0", kSpectrogramRate, spectrogramSettings(1024, 64, FrequencyLogarithmic, 0, 0), true, 1, 24000},
        {"FFT size not a power of two", kSpectrogramRate, spectrogramSettings(1000, 64), false, 0, 0},
        {"no bands", kSpectrogramRate, spectrogramSettings(1024, 0), false, 0, 0},
        {"no sample rate", 0, spectrogramSettings(1024, 64), false, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const SpectrogramRenderer r(c.rate, c.settings);
        EXPECT_EQ(r.isValid(), c.valid);
        EXPECT_EQ(r.minHz(), c.minHz);
        EXPECT_EQ(r.maxHz(), c.maxHz);
    }
    // Hann sums to half the FFT size: 4 / (K / 2)^2.
    SpectrogramSettings hann = spectrogramSettings(1024, 64);
    hann.window = WindowHann;
    // For K = 1024 the norm is 4 / 512^2, and multiplying by 1024^2 gives 16. An invalid renderer
    // keeps a norm of 1.
    EXPECT_NEAR(SpectrogramRenderer(kSpectrogramRate, hann).norm() * 1024.0 * 1024.0, 16.0, 1e-5);
    EXPECT_EQ(SpectrogramRenderer(kSpectrogramRate, spectrogramSettings(1000, 64)).norm(), 1.0);
}

TEST(SpectrogramRenderer, SinePutsItsEnergyInItsRow)
{
    // Linear: 64 bands of 375 Hz over 513 bins of 46.875 Hz; bin 68 (3187.5 Hz) is in band 8.
    const std::vector<float> tone = test::sine(68 * 46.875, kSpectrogramRate, kSpectrogramRate, 0.0);
    MemorySource source(QList<const float *>{tone.data()}, kSpectrogramRate, kSpectrogramRate);
    // The windows differ in gain and main-lobe width, yet a full-scale sine must read 0 dB with
    // each of them, so the norm has to follow the window.
    for (int window : {WindowHann, WindowBlackmanHarris, WindowFlatTop}) {
        SCOPED_TRACE(windowName(window).toStdString());
        SpectrogramSettings s = spectrogramSettings(1024, 64);
        s.window = window;
        const SpectrogramRenderer renderer(kSpectrogramRate, s);
        const auto tile = renderer.renderTile(source, 0, 100.0, 2, 64, {});
        ASSERT_TRUE(tile);
        // Tile 2 with 64 columns per tile starts at column 2 x 64 = 128.
        EXPECT_EQ(tile->firstColumn, 128);
        EXPECT_EQ(tile->rows, 64);
        for (int c = 0; c < tile->columns; ++c) {
            // Band 8 covers 3000 to 3375 Hz with the tone in the middle. Bands 5 and 11 begin
            // about 20 bins away from it, well clear of the main lobe of even the widest window.
            EXPECT_NEAR(tile->level(size_t(8 * 64 + c)), 0.0, 0.01) << "column " << c;
            EXPECT_LT(tile->level(size_t(5 * 64 + c)), -80.0) << "column " << c;
            EXPECT_LT(tile->level(size_t(11 * 64 + c)), -80.0) << "column " << c;
        }
    }

    // Logarithmic: the row of a tone is where the axis puts its frequency.
    const SpectrogramRenderer log(kSpectrogramRate, spectrogramSettings(4096, 128, FrequencyLogarithmic, 20, 0));
    // Whole multiples of the bin width, 48000 / 4096 = 11.71875 Hz, put each tone exactly on a
    // bin, at roughly 82, 996 and 11719 Hz, so that its full level can be read.
    for (double hz : {85 * 11.71875, 1000 * 11.71875, 7.0 * 11.71875}) {
        SCOPED_TRACE(hz);
        const std::vector<float> t = test::sine(hz, kSpectrogramRate, kSpectrogramRate, -20.0);
        MemorySource src(QList<const float *>{t.data()}, kSpectrogramRate, kSpectrogramRate);
        const auto tile = log.renderTile(src, 0, 1000.0, 0, 16, {});
        ASSERT_TRUE(tile);
        // The position is fractional and its whole part is the row. Column 8 is centred at frame
        // 8500, far enough from the start for the window to be filled with the tone.
        const int row = int(std::floor(log.positionOfFrequency(hz)));
        EXPECT_EQ(loudestRow(*tile, 8), row);
        EXPECT_NEAR(tile->level(size_t(row * 16 + 8)), -20.0, 0.05);
        // The two axis conversions must be inverses of each other, fractional rows included.
        EXPECT_NEAR(log.frequencyAtRow(log.positionOfFrequency(hz)), hz, 1e-6);
    }
}

TEST(SpectrogramRenderer, ColumnCentresAndSubFrames)
{
    // Columns of 100 frames with a 1024-point FFT: one FFT per column centred at
    // floor((c + 0.5) x 100), spanning centre - 512 .. centre + 511. A click at frame 5062
    // lies just past column 45's window and inside columns 46 .. 55.
    std::vector<float> click(20000, 0.0f);
    click[5062] = 1.0f;
    MemorySource clicks(QList<const float *>{click.data()}, 20000, kSpectrogramRate);
    const SpectrogramRenderer renderer(kSpectrogramRate, spectrogramSettings(1024, 32));
    std::vector<float> out(32 * 100);
    ASSERT_TRUE(renderer.computeColumns(clicks, 0, 100.0, 0, 100, out.data(), {}));
    for (int c = 40; c < 60; ++c) {
        SCOPED_TRACE(c);
        // A single click has energy at all frequencies, so any row would do; row 10 is simply
        // read. Columns whose window misses the click stay exactly at the floor.
        EXPECT_EQ(out[size_t(10 * 100 + c)] > -144.0f, c >= 46 && c <= 55);
    }

    // Columns of 10000 frames: four FFTs per column centred at 1/8, 3/8, 5/8 and 7/8 of it
    // (1250, 3750, 6250, 8750); the loudest of them shows, and audio between their windows
    // is not seen at all.
    const std::vector<float> tone = test::sine(3000, kSpectrogramRate, 100, 0.0);
    // The windows cover 738 .. 1761, 3238 .. 4261, 5738 .. 6761 and 8238 .. 9261. Bursts at 3700
    // and 8500 fall inside one, those at 2000 and 7000 lie between two, and the one at 9500 comes
    // after the last.
    for (int at : {2000, 3700, 7000, 8500, 9500}) {
        SCOPED_TRACE(at);
        std::vector<float> burst(10000, 0.0f);
        std::copy(tone.begin(), tone.end(), burst.begin() + at);
        MemorySource source(QList<const float *>{burst.data()}, 10000, kSpectrogramRate);
        std::vector<float> column(32);
        ASSERT_TRUE(renderer.computeColumns(source, 0, 10000.0, 0, 1, column.data(), {}));
        // Only two of the four centres are tested here because none of the chosen bursts touches
        // the windows around 1250 and 6250. Adding a burst there means extending this condition.
        const bool seen = (at >= 3750 - 512 && at + 100 <= 3750 + 512) || (at >= 8750 - 512 && at + 100 <= 8750 + 512);
        EXPECT_EQ(*std::max_element(column.begin(), column.end()) > -60.0f, seen);
        if (!seen) {
            EXPECT_EQ(*std::max_element(column.begin(), column.end()), -144.0f);
        }
    }
}

TEST(SpectrogramRenderer, SilenceFailuresAndCancellation)
{
    const std::vector<float> silence(50000, 0.0f);
    MemorySource quiet(QList<const float *>{silence.data()}, 50000, kSpectrogramRate);
    const SpectrogramRenderer renderer(kSpectrogramRate, spectrogramSettings(2048, 100));
    const auto tile = renderer.renderTile(quiet, 0, 300.0, 0, 100, {});
    ASSERT_TRUE(tile);
    // Silence has no finite level in decibels, so it must come out as exactly -144 and not as
    // minus infinity.
    EXPECT_TRUE(std::all_of(tile->levels.begin(), tile->levels.end(), [](float v) { return v == -144.0f; }));

    FailingSpectrogramSource failing;
    int cancelCalls = 0;
    // Answers false twice and true from the third call on, counting the calls so that the interval
    // between them can be checked.
    const SpectrogramCancelFn countThenCancel = [&] { return ++cancelCalls > 2; };
    std::vector<float> out(100 * 100);
    EXPECT_FALSE(renderer.renderTile(failing, 0, 300.0, 0, 100, {}));
    // The source is mono, so channels 1 and -1 do not exist.
    EXPECT_FALSE(renderer.renderTile(quiet, 1, 300.0, 0, 100, {}));
    EXPECT_FALSE(renderer.renderTile(quiet, -1, 300.0, 0, 100, {}));
    EXPECT_FALSE(renderer.renderTile(quiet, 0, 0.0, 0, 100, {}));
    // A tile without columns is refused, whereas computeColumns accepts a count of 0 below as a
    // request with nothing to do. A negative count fails.
    EXPECT_FALSE(renderer.renderTile(quiet, 0, 300.0, 0, 0, {}));
    EXPECT_FALSE(renderer.computeColumns(quiet, 0, 300.0, 0, -1, out.data(), {}));
    // 1e300 is finite but gives positions no 64-bit frame number can hold, so rejecting only
    // infinity would not be enough.
    EXPECT_FALSE(renderer.computeColumns(quiet, 0, 1e300, 0, 1, out.data(), {}));
    EXPECT_FALSE(renderer.computeColumns(quiet, 0, std::numeric_limits<double>::infinity(), 0, 1, out.data(), {}));
    EXPECT_TRUE(renderer.computeColumns(quiet, 0, 300.0, 0, 0, out.data(), {}));
    EXPECT_FALSE(SpectrogramRenderer(kSpectrogramRate, spectrogramSettings(1000, 10)).renderTile(quiet, 0, 300.0, 0, 10, {}));
    // The cancel function is asked at columns 0, 16 and 32; the third answer cancels.
    EXPECT_FALSE(renderer.renderTile(quiet, 0, 300.0, 0, 100, countThenCancel));
    EXPECT_EQ(cancelCalls, 3);
}

TEST(SpectrogramTile, QuantizeKeepsLevelsTo16Bits)
{
    // The codes spread -160 .. 20 dB over 0 .. 65535, with levels outside clamped. For -60.5 dB,
    // 99.5 / 180 x 65535 = 36226.3, which rounds to 36226.
    const std::vector<float> levels = {-170, -160, -144, -60.5f, 0, 20, 30};
    const std::vector<uint16_t> codes = {0, 0, 5825, 36226, 58253, 65535, 65535};
    auto tile = tileOf(7, 1, 0);
    tile->levels = levels;
    const qint64 before = tile->cost();
    // The cost is the data plus a fixed 64 bytes: 92 with floats and 78 once packed. Packing also
    // empties the float levels, so later reads must decode the codes.
    EXPECT_EQ(before, 7 * 4 + 64);
    tile->quantize();
    EXPECT_EQ(tile->codes, codes);
    EXPECT_TRUE(tile->levels.empty());
    EXPECT_EQ(tile->cost(), 7 * 2 + 64);
    // Skips the clamped ends, which cannot be recovered. The tolerance is half a code step, about
    // 0.0014 dB, plus a little for float rounding.
    for (size_t i = 2; i < 6; ++i)
        EXPECT_NEAR(tile->level(i), levels[i], 180.0 / 65535 / 2 + 1e-4);
    tile->quantize(); // once only
    EXPECT_EQ(tile->codes, codes);
}

TEST(SpectrogramTile, PaintMapsTheRangeOntoTheTable)
{
    auto tile = tileOf(4, 2, 0);
    // Row 0 (lowest band), then row 1.
    tile->levels = {-130, -120, -60, 0, 10, -90, std::numeric_limits<float>::quiet_NaN(), -119.9f};
    const uint32_t *table = colorMapTable(ColorMapGrayscale);
    std::vector<uint32_t> pixels(8);
    // The range maps linearly onto 0 .. 255 with rounding: -60 is halfway, 127.5, so entry 128,
    // and -90 gives 63.75, so 64. Levels outside the range clamp to the end colours, and NaN takes
    // the lowest one.
    tile->paint(-120, 0, table, pixels.data(), false);
    EXPECT_EQ(pixels, (std::vector<uint32_t>{gray(0), gray(0), gray(128), gray(255), gray(255), gray(64), gray(0),
                                             gray(0)}));
    // With the last argument true the rows are written in reverse, so pixel 0 now comes from the
    // level 10 in row 1 and pixel 4 from the -130 in row 0.
    tile->paint(-120, 0, table, pixels.data(), true);
    EXPECT_EQ(pixels[0], gray(255)); // the highest band on top
    EXPECT_EQ(pixels[4], gray(0));
    // An empty range paints everything in the lowest colour.
    tile->paint(0, 0, table, pixels.data(), false);
    EXPECT_EQ(pixels, std::vector<uint32_t>(8, gray(0)));
}

TEST(ColorMap, NamesAndEndPoints)
{
    struct Case {
        int map;
        const char *name;
        uint32_t first, last;
    };
    const Case cases[] = {
        {ColorMapSpectral, "Spectral", 0xff000000u, 0xfffff7c0u},
        {ColorMapGrayscale, "Grayscale", 0xff000000u, 0xffffffffu},
        {ColorMapViridis, "Viridis", 0xff440154u, 0xfffde725u},
        {ColorMapHeat, "Heat", 0xff000000u, 0xffffffffu},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(colorMapName(c.map), QString::fromLatin1(c.name));
        const uint32_t *table = colorMapTable(c.map);
        EXPECT_EQ(table[0], c.first);
        EXPECT_EQ(table[255], c.last);
        // All entries must be opaque, or painted pixels would blend with whatever is behind them.
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ(table[i] >> 24, 0xffu) << i;
    }
    // Between anchors: Grayscale is the identity, Viridis at 0.5 is its own anchor (33, 144, 141)
    // only up to the step of i / 255; Heat at 0.33 lies exactly on dark red.
    EXPECT_EQ(colorMapTable(ColorMapGrayscale)[51], gray(51));
    // Integer division makes this 84 + 1 = 85. The shift binds tighter than the mask, so the red
    // byte is compared.
    EXPECT_EQ(colorMapTable(ColorMapHeat)[255 * 33 / 100 + 1] >> 16 & 0xff, 177u);
    // Tables clamp an unknown map to the nearest valid one, so painting has colours to use. Names
    // do not clamp and come back empty.
    EXPECT_EQ(colorMapTable(7), colorMapTable(ColorMapHeat));
    EXPECT_EQ(colorMapTable(-1), colorMapTable(ColorMapSpectral));
    EXPECT_TRUE(colorMapName(7).isEmpty());
    EXPECT_TRUE(colorMapName(-1).isEmpty());
}

TEST(SpectrogramCache, LeastRecentlyUsedWithinTheBudget)
{
    auto small = [](float level) {
        auto t = tileOf(10, 10, level);
        t->quantize(); // 100 x 2 + 64 = 264 bytes
        return std::shared_ptr<const SpectrogramTile>(t);
    };
    // Fields not set here, such as the channel and the frequency limits, keep their defaults, so
    // the keys differ only in the tile index.
    auto key = [](qint64 index) {
        SpectrogramTileKey k;
        k.sourceId = 7;
        k.sampleRate = kSpectrogramRate;
        k.fftSize = 2048;
        k.bands = 10;
        k.framesPerColumn = 512;
        k.columnsPerTile = 10;
        k.tileIndex = index;
        return k;
    };
    // A budget of 800 holds three tiles of 264 bytes, 792 in all; a fourth would need 1056.
    SpectrogramCache cache(800);
    const auto a = small(-1), b = small(-2), c = small(-3), d = small(-4);
    cache.insert(key(0), a);
    cache.insert(key(1), b);
    cache.insert(key(2), c);
    EXPECT_EQ(cache.used(), 3 * 264);
    // A lookup also renews the entry's place in the eviction order, so it affects which tile goes
    // next. The lookups further down count in the same way.
    EXPECT_EQ(cache.find(key(0)), a); // now the most recently used
    cache.insert(key(3), d);          // evicts tile 1, the least recently used
    EXPECT_EQ(cache.find(key(1)), nullptr);
    EXPECT_EQ(cache.find(key(0)), a);
    EXPECT_EQ(cache.find(key(3)), d);
    EXPECT_EQ(cache.used(), 3 * 264);

    // Any field of the key tells tiles apart.
    SpectrogramTileKey other = key(0);
    // If a field were left out of the comparison, a tile made with other settings would be shown
    // as if it matched.
    other.maxHz = 1000;
    EXPECT_EQ(cache.find(other), nullptr);
    other = key(0);
    other.channel = 1;
    EXPECT_EQ(cache.find(other), nullptr);

    // Replacing under the same key keeps the count right; the bigger tile (464 bytes)
    // pushes out the least recently used one (tile 2).
    const std::shared_ptr<const SpectrogramTile> big = tileOf(10, 10, -5);
    // Unpacked levels cost 100 x 4 + 64 = 464 bytes. With the two older tiles that makes 992, and
    // dropping one brings it down to 728.
    cache.insert(key(0), big);
    EXPECT_EQ(cache.find(key(0)), big);
    EXPECT_EQ(cache.find(key(2)), nullptr);
    EXPECT_EQ(cache.count(), 2);
    EXPECT_EQ(cache.used(), 464 + 264);

    // A tile larger than the whole budget is not kept, and it still replaces the old entry.
    cache.insert(key(3), tileOf(100, 10, 0));
    // 1000 floats cost 4064 bytes, beyond the budget. The old tile under this key has to go as
    // well, otherwise a lookup would return outdated data.
    EXPECT_EQ(cache.find(key(3)), nullptr);
    EXPECT_EQ(cache.used(), 464);
    // A null tile is ignored, so a render that failed can be passed in without creating an entry.
    cache.insert(key(4), nullptr);
    EXPECT_EQ(cache.count(), 1);

    SpectrogramTileKey nan = key(5);
    // NaN is not equal to itself, so an entry stored under such a key could never be found or
    // replaced. The insert is refused and the count stays at 1.
    nan.minHz = std::numeric_limits<double>::quiet_NaN();
    cache.insert(nan, a);
    EXPECT_EQ(cache.count(), 1);
}
