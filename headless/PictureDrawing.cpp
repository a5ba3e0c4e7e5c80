#include "headless/PictureDrawing.h"

#include "dsp/SpectrogramRenderer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace cv::headless {

namespace {

// The smallest and largest sample of one channel in one pixel column.
struct ColumnSpan {
    float low = 0.0f;
    float high = 0.0f;
    bool marked = false;
};

class WaveformColumns
{
public:
    WaveformColumns(int channels, int width, core::Frames length)
        : m_width(width), m_length(length), m_spans(size_t(channels) * size_t(width))
    {
    }

    // The first frame (counted from the range start) of column x: the smallest u with
    // floor(width * u / length) = x.
    core::Frames columnStart(int x) const
    {
        return core::Frames((__int128(x) * m_length + m_width - 1) / m_width);
    }

    // Frames [from, from + count) of the range; NaN samples count as silence.
    void add(int channel, const float *samples, core::Frames from, core::Frames count)
    {
        int x = int(std::min<__int128>(m_width - 1, __int128(m_width) * from / m_length));
        core::Frames u = from;
        const core::Frames end = from + count;
        while (u < end) {
            const core::Frames columnEnd = x + 1 < m_width ? std::min(end, columnStart(x + 1)) : end;
            ColumnSpan &span = m_spans[size_t(channel) * size_t(m_width) + size_t(x)];
            float low = span.marked ? span.low : std::numeric_limits<float>::infinity();
            float high = span.marked ? span.high : -std::numeric_limits<float>::infinity();
            for (; u < columnEnd; ++u) {
                float v = samples[u - from];
                v = v == v ? v : 0.0f;
                low = std::min(low, v);
                high = std::max(high, v);
            }
            if (low <= high) {
                span = ColumnSpan{low, high, true};
                m_peak = std::max({m_peak, double(std::abs(low)), double(std::abs(high))});
            }
            ++x;
        }
    }

    const ColumnSpan &span(int channel, int x) const { return m_spans[size_t(channel) * size_t(m_width) + size_t(x)]; }
    double peak() const { return m_peak; }

private:
    int m_width;
    core::Frames m_length;
    std::vector<ColumnSpan> m_spans;
    double m_peak = 0.0;
};

bool readWaveformColumns(core::AudioSource &source, model::FrameRange range, const core::ProgressFn &progress,
                         WaveformColumns &columns, QString *error)
{
    const int channels = source.channelCount();
    const core::Frames block = std::min(kWaveformBlockFrames, range.length);
    std::vector<float> buffer(size_t(channels) * size_t(block));
    std::vector<float *> pointers(static_cast<size_t>(channels));
    for (int c = 0; c < channels; ++c)
        pointers[size_t(c)] = buffer.data() + size_t(c) * size_t(block);
    for (core::Frames done = 0; done < range.length;) {
        const core::Frames count = std::min(block, range.length - done);
        if (!source.read(range.start + done, count, pointers.data())) {
            *error = source.errorString().isEmpty() ? QStringLiteral("The audio could not be read.") : source.errorString();
            return false;
        }
        for (int c = 0; c < channels; ++c)
            columns.add(c, pointers[size_t(c)], done, count);
        done += count;
        if (progress && !progress(double(done) / double(range.length)))
            return false;
    }
    return true;
}

// The rows of one column of a lane painted in the trace's colour: first .. last, none when
// first > last.
struct ColumnTrace {
    long first = 1;
    long last = 0;
    uint32_t colour = kWaveTrace;
};

// A lane of two rows or more: rows top .. end-1 around its centre row, with the trace of
// every column.
struct Lane {
    int top = 0;
    int end = 0;
    long centreRow = 0;
    std::vector<ColumnTrace> traces;
};

Lane traceLane(const WaveformColumns &columns, int channel, int top, int end, int width)
{
    const double half = (end - top - 1) / 2.0;
    const double centre = top + half;
    Lane lane{top, end, std::lround(centre), std::vector<ColumnTrace>(size_t(width))};
    const auto rowOf = [&](float v) { return std::lround(centre - std::clamp(double(v), -1.0, 1.0) * half); };

    long lastTop = lane.centreRow; // the unjoined rows of the last drawn column
    long lastBottom = lane.centreRow;
    for (int x = 0; x < width; ++x) {
        const ColumnSpan &span = columns.span(channel, x);
        if (!span.marked)
            continue;
        long y1 = rowOf(span.high);
        long y2 = rowOf(span.low);
        const long ownTop = y1;
        const long ownBottom = y2;
        if (x > 0) {
            // Joined to the column before, so a steep edge is drawn as a line, not dots.
            y1 = std::min(y1, lastBottom + 1);
            y2 = std::max(y2, lastTop - 1);
        }
        lastTop = ownTop;
        lastBottom = ownBottom;
        const uint32_t colour = span.high > 1.0f || span.low < -1.0f ? kWaveOverFullScale : kWaveTrace;
        lane.traces[size_t(x)] = ColumnTrace{std::max<long>(top, y1), std::min<long>(end - 1, y2), colour};
    }
    return lane;
}

// Row y whole: of the lane, or of the background when it lies in none.
void paintRow(uint32_t *line, int width, int y, const Lane *lane)
{
    if (!lane) {
        std::fill_n(line, width, kWaveBackground);
        return;
    }
    const uint32_t base = y == lane->centreRow ? kWaveCentreLine : kWaveLane;
    for (int x = 0; x < width; ++x) {
        const ColumnTrace &trace = lane->traces[size_t(x)];
        line[x] = y >= trace.first && y <= trace.last ? trace.colour : base;
    }
}

// Rows painted between two looks at the cancel.
int rowsPerLook(int width)
{
    return int(std::max<qint64>(1, kPixelsPerLook / width));
}

// Every row of the picture once, top to bottom, so that each page of it is first touched
// in order and a look at the cancel comes after every kPixelsPerLook pixels. `progress`
// is told fractions from `from` to 1.
bool paintWaveform(Raster &image, const WaveformColumns &columns, int channels, const core::ProgressFn &progress,
                   double from)
{
    const int width = image.width();
    const int height = image.height();
    std::vector<Lane> lanes;
    for (int c = 0; c < channels; ++c) {
        const int top = int(qint64(c) * height / channels);
        const int end = int(qint64(c + 1) * height / channels) - (c + 1 < channels ? 1 : 0);
        // A lane of fewer rows stays background.
        if (end - top >= 2)
            lanes.push_back(traceLane(columns, c, top, end, width));
    }
    const int rowsBetweenLooks = rowsPerLook(width);
    size_t next = 0; // the first lane that does not end above the row
    for (int y = 0; y < height; ++y) {
        while (next < lanes.size() && lanes[next].end <= y)
            ++next;
        const Lane *lane = next < lanes.size() && y >= lanes[next].top ? &lanes[next] : nullptr;
        paintRow(image.scanLine(y), width, y, lane);
        if (((y + 1) % rowsBetweenLooks == 0 || y + 1 == height) && progress
            && !progress(from + (1.0 - from) * double(y + 1) / height))
            return false;
    }
    return true;
}

} // namespace

bool drawWaveform(core::AudioSource &source, model::FrameRange range, int width, int height,
                  const core::ProgressFn &progress, WaveformDrawing *drawing, QString *error)
{
    // Of the progress: the reading's share; the painting's is the rest.
    constexpr double kReadingShare = 0.8;
    const int channels = source.channelCount();
    if (range.isEmpty() || channels < 1 || width < 1 || height < 1)
        return false;
    WaveformColumns columns(channels, width, range.length);
    const core::ProgressFn reading = [&progress](double fraction) {
        return !progress || progress(kReadingShare * fraction);
    };
    if (!readWaveformColumns(source, range, reading, columns, error))
        return false;

    drawing->image = Raster(width, height);
    if (drawing->image.isNull()) {
        *error = QStringLiteral("There is not enough memory for a picture of this size.");
        return false;
    }
    if (!paintWaveform(drawing->image, columns, channels, progress, kReadingShare))
        return false;
    drawing->peak = columns.peak();
    return true;
}

int levelIndex(float levelDb, double minDb, double maxDb)
{
    const double scaled = (double(levelDb) - minDb) * 255.0 / (maxDb - minDb);
    if (!(scaled > 0.0))
        return 0;
    if (scaled >= 255.0)
        return 255;
    return int(scaled + 0.5);
}

bool drawSpectrogram(core::AudioSource &source, int channel, const dsp::SpectrogramRenderer &renderer,
                     model::FrameRange range, int width, const LevelColours &colours,
                     const core::ProgressFn &progress, Raster *image, QString *error)
{
    // Of the progress: the first touch of the picture's memory; the columns take the rest.
    constexpr double kFillShare = 0.1;
    const int height = renderer.settings().bands;
    if (range.isEmpty() || width < 1 || height < 1 || !renderer.isValid())
        return false;
    const double framesPerColumn = double(range.length) / width;
    const qint64 firstColumn = qint64(std::floor(double(range.start) / framesPerColumn));

    *image = Raster(width, height);
    if (image->isNull()) {
        *error = QStringLiteral("There is not enough memory for a picture of this size.");
        return false;
    }
    // A chunk of columns fills a stretch of every row at once, which would first touch
    // thousands of pages between two looks at the cancel: the rows are touched first, in
    // order, a look after every kPixelsPerLook pixels.
    const int rowsBetweenLooks = rowsPerLook(width);
    for (int y = 0; y < height; ++y) {
        std::fill_n(image->scanLine(y), width, 0u);
        if ((y + 1) % rowsBetweenLooks == 0 && progress && !progress(kFillShare * double(y + 1) / height))
            return false;
    }
    // Columns are computed a few at a time, so the levels held stay within a megabyte
    // however tall the picture, and a cancel is seen between chunks as well as within.
    const int chunkColumns = int(std::clamp<qint64>(kPixelsPerLook / height, 16, 256));
    std::vector<float> levels(size_t(chunkColumns) * size_t(height));
    bool cancelled = false;
    for (int x0 = 0; x0 < width; x0 += chunkColumns) {
        const int columns = std::min(chunkColumns, width - x0);
        const auto cancel = [&] {
            return cancelled = progress && !progress(kFillShare + (1.0 - kFillShare) * double(x0) / width);
        };
        if (!renderer.computeColumns(source, channel, framesPerColumn, firstColumn + x0, columns, levels.data(),
                                     cancel)) {
            if (!cancelled)
                *error = source.errorString().isEmpty() ? QStringLiteral("The spectrogram could not be computed.")
                                                        : source.errorString();
            return false;
        }
        for (int band = 0; band < height; ++band) {
            uint32_t *line = image->scanLine(height - 1 - band) + x0;
            const float *from = levels.data() + size_t(band) * size_t(columns);
            for (int x = 0; x < columns; ++x)
                line[x] = colours.table[levelIndex(from[x], colours.minDb, colours.maxDb)];
        }
    }
    return !progress || progress(1.0);
}

} // namespace cv::headless
