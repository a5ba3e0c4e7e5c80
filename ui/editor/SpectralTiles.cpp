/*
 * Draws spectrogram lanes from cached tiles and has the missing ones computed by worker jobs.
 * paint() works out which tiles a range needs, image() colours those in the cache, and request()
 * starts a job for each of the others; a finished job emits tileReady(), after which another paint
 * finds its tile. Three counters keep this consistent: epochs in the tile keys tell old audio from
 * new, m_generation stops jobs no longer wanted, and m_contentGeneration makes composed pictures
 * out of date.
 */
#include "ui/editor/SpectralTiles.h"

#include "dsp/ColorMap.h"
#include "dsp/SpectrogramCache.h"
#include "dsp/SpectrogramRenderer.h"
#include "dsp/SpectrogramTile.h"
#include "model/WaveDocument.h"
#include "ui/editor/SnapshotAudio.h"
#include "ui/editor/Workers.h"

#include <QHashFunctions>
#include <QPaintDevice>
#include <QPainter>
#include <QRectF>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace cv::ui::editor {

namespace {

// One counter for every SpectralTiles of the process, so that two views never hand the
// shared cache the same epoch for different audio.
std::atomic<quint64> epochCounter{1};

// Epochs start at 1, so a default ImageKey, with epoch 0, never names real audio.
quint64 nextEpoch()
{
    return epochCounter.fetch_add(1);
}

// Spans reaching to the end of all audio, however long it grows.
constexpr double kToTheEnd = 1e300;

} // namespace

// Covers the same four fields as the key's equality. Hashing the zoom as a double works because
// quantizedZoom() gives the identical value for every zoom of one step.
size_t qHash(const SpectralTiles::ImageKey &key, size_t seed)
{
    return qHashMulti(seed, key.epoch, key.lane, key.zoom, key.tile);
}

SpectralTiles::SpectralTiles(Workers *workers, QObject *parent)
    : QObject(parent)
    , m_workers(workers)
    , m_cache(std::make_shared<dsp::SpectrogramCache>(cacheBudgetBytes))
    , m_generation(std::make_shared<std::atomic<quint64>>(1))
    , m_baseEpoch(nextEpoch())
{
}

SpectralTiles::~SpectralTiles()
{
    // Running jobs stop at their next check; they keep the renderer and the cache alive.
    ++*m_generation;
}

double SpectralTiles::quantizedZoom(double framesPerPixel)
{
    // Rounds in half steps of the base 2 logarithm: for 3.0 that is 1.585, doubled 3.17, rounded
    // 3, halved 1.5, which gives 2.83. The lower bound keeps the logarithm finite for zero or
    // negative input.
    return std::pow(2.0, std::round(2.0 * std::log2(std::max(framesPerPixel, 1e-6))) / 2.0);
}

// Stops the running jobs, drops the pictures and makes a renderer for the present settings. Tiles
// in m_cache stay: their keys carry the analysis settings, so returning to earlier ones can find
// them again. m_lastComplete is left to the caller, since after a mere change of height the old
// picture can still stand in.
void SpectralTiles::rebuild()
{
    ++*m_generation;
    m_requested.clear();
    m_images.clear();
    m_imageOrder.clear();
    m_composed.clear();
    m_signatures.clear();
    m_renderer.reset();
    // Without a document the renderer stays null, which paint() and the axis methods test for.
    if (m_document) {
        dsp::SpectrogramSettings s;
        s.fftSize = m_settings.fftSize;
        s.window = m_settings.window;
        s.kaiserBeta = 8.6;
        s.scale = m_settings.logScale ? dsp::FrequencyLogarithmic : dsp::FrequencyLinear;
        s.bands = m_rows;
        // A logarithmic axis from 0 Hz would spend most of its height below the audible band.
        s.minHz = m_settings.logScale ? 20.0 : 0.0;
        s.maxHz = 0.0;
        m_renderer = std::make_shared<const dsp::SpectrogramRenderer>(m_document->sampleRate(), s);
    }
    ++m_contentGeneration;
}

void SpectralTiles::setDocument(model::WaveDocument *document, model::BlockStore *store)
{
    m_document = document;
    m_store = store;
    // A new epoch keeps tiles of the previous document from matching, even where index, zoom and
    // settings agree.
    m_baseEpoch = nextEpoch();
    m_edits.clear();
    m_lastComplete.clear();
    // No zoom is known until the next paint; computedTile() returns null until then.
    m_zoom = 0.0;
    rebuild();
}

void SpectralTiles::setSettings(const Settings &settings)
{
    if (settings == m_settings)
        return;
    const bool analysisChanged = settings.fftSize != m_settings.fftSize || settings.window != m_settings.window
                                 || settings.logScale != m_settings.logScale;
    m_settings = settings;
    // A smaller FFT size can lower the row count here: 512 rows become 256 at size 512. A larger
    // one does not raise it; that takes a call of setHeight().
    m_rows = std::min(m_rows, std::max(64, m_settings.fftSize / 2));
    if (analysisChanged) {
        m_lastComplete.clear();
        rebuild();
        return;
    }
    // The cached tiles hold levels, not colours: only the pictures are made again.
    dropImages();
    ++m_contentGeneration;
}

void SpectralTiles::dropImages()
{
    m_codeColours.clear();
    m_images.clear();
    m_imageOrder.clear();
    m_composed.clear();
    m_signatures.clear();
    m_lastComplete.clear();
}

void SpectralTiles::setHeight(int devicePixels)
{
    // Rounding to steps of 64 keeps small resizes from starting a new analysis: 300 pixels give
    // 320 rows, and so does any height from 257 to 320.
    const int wanted = (std::max(devicePixels, 1) + 63) / 64 * 64;
    const int rows = std::min(std::max(64, m_settings.fftSize / 2), wanted);
    if (rows == m_rows)
        return;
    m_rows = rows;
    rebuild();
}

void SpectralTiles::documentChanged(const model::WaveChange &change)
{
    if (change.kind == model::WaveChange::Reset) {
        m_baseEpoch = nextEpoch();
        m_edits.clear();
        m_lastComplete.clear();
        rebuild();
        return;
    }
    if (!change.audioChanged && !change.formatChanged)
        return;
    // The renderer is made for one sample rate, so a new rate needs another renderer and a new
    // epoch for all tiles.
    if (m_renderer && m_document && m_document->sampleRate() != m_renderer->sampleRate()) {
        m_baseEpoch = nextEpoch();
        m_edits.clear();
        rebuild();
        return;
    }
    if (!change.audioChanged)
        return;
    // Analysis windows reach one FFT size into the changed span from either side; a change
    // of length moves everything after it.
    const double fft = m_settings.fftSize;
    // With an FFT size of 1024, a change of frames 10000 to 12000 that keeps the length gives the
    // span 8976 to 13024.
    const double from = double(change.newRange.start) - fft;
    const double to = change.oldLength != change.newLength || change.formatChanged
                          ? kToTheEnd
                          : double(change.newRange.start + change.newRange.length) + fft;
    m_edits.append(EditSpan{from, to, nextEpoch()});
    if (m_edits.size() > maxEdits) {
        // The newest epoch becomes the base for the whole document, so tiles outside the recorded
        // spans are computed again too. Keeping the old base would bring back tiles from before
        // the edits.
        m_baseEpoch = m_edits.last().epoch;
        m_edits.clear();
    }
    ++m_contentGeneration;
}

quint64 SpectralTiles::epochOf(qint64 tile, double zoom) const
{
    const double span = tileColumns * zoom;
    const double start = double(tile) * span;
    // The newest edit that overlaps the tile decides, so the search runs backwards. At zoom 4 a
    // tile covers 1024 frames, and the span 8976 to 13024 touches tiles 8 (from 8192) to 12 (up to
    // 13312).
    for (auto it = m_edits.crbegin(); it != m_edits.crend(); ++it) {
        if (start + span > it->from && start < it->to)
            return it->epoch;
    }
    return m_baseEpoch;
}

// The analysis fields come from the renderer and not from m_settings, so the key describes what a
// job really computes. The epoch serves as the source id, which makes a lookup miss once the audio
// under the tile has changed.
dsp::SpectrogramTileKey SpectralTiles::tileKey(const ImageKey &key) const
{
    dsp::SpectrogramTileKey out;
    out.sourceId = key.epoch;
    out.channel = key.lane;
    dsp::SpectrogramSettings s;
    s.fftSize = 1024;
    s.window = dsp::WindowBlackmanHarris;
    s.bands = 256;
    if (m_renderer) {
        out.sampleRate = m_renderer->sampleRate();
        s = m_renderer->settings();
    }
    out.fftSize = s.fftSize;
    out.window = s.window;
    out.kaiserBeta = s.kaiserBeta;
    out.scale = s.scale;
    out.bands = s.bands;
    out.minHz = s.minHz;
    out.maxHz = s.maxHz;
    out.framesPerColumn = key.zoom;
    out.tileIndex = key.tile;
    out.columnsPerTile = tileColumns;
    return out;
}

QImage SpectralTiles::image(const ImageKey &key)
{
    if (const auto found = m_images.constFind(key); found != m_images.cend())
        return *found;
    const std::shared_ptr<const dsp::SpectrogramTile> tile = m_cache->find(tileKey(key));
    if (!tile || tile->columns <= 0 || tile->rows <= 0)
        return {};
    // Opaque colours stored premultiplied: the same pixels, and drawing them scaled onto the
    // lane's premultiplied picture takes about half the time it takes from RGB32.
    QImage picture(tile->columns, tile->rows, QImage::Format_ARGB32_Premultiplied);
    if (!tile->codes.empty()) {
        const std::vector<uint32_t> &colours = codeColours();
        for (int row = 0; row < tile->rows; ++row) {
            // Picture rows run from the top down and code rows from the lowest band up, so with
            // 256 rows picture row 0 reads code row 255.
            const uint16_t *codes = tile->codes.data() + size_t(tile->rows - 1 - row) * size_t(tile->columns);
            auto *line = reinterpret_cast<uint32_t *>(picture.scanLine(row));
            for (int c = 0; c < tile->columns; ++c)
                line[c] = colours[codes[c]];
        }
    } else {
        std::vector<uint32_t> pixels(size_t(tile->columns) * size_t(tile->rows));
        tile->paint(float(-m_settings.rangeDb), 0.0f, dsp::colorMapTable(m_settings.colorMap), pixels.data(), true);
        for (int row = 0; row < tile->rows; ++row)
            std::memcpy(picture.scanLine(row), pixels.data() + size_t(row) * size_t(tile->columns),
                        size_t(tile->columns) * sizeof(uint32_t));
    }
    // The image made first goes first, however recently it was drawn; if needed again it is
    // coloured anew from the cached tile. Keys are appended only after a miss, so the list and the
    // hash hold the same keys.
    if (m_imageOrder.size() >= maxImages)
        m_images.remove(m_imageOrder.takeFirst());
    m_imageOrder.append(key);
    m_images.insert(key, picture);
    return picture;
}

const std::vector<uint32_t> &SpectralTiles::codeColours()
{
    if (m_codeColours.empty()) {
        // Every 16-bit level code coloured once by the tile's own mapping: a tile image is
        // then one lookup a cell, where the mapping costs a conversion and a rounding each.
        dsp::SpectrogramTile all;
        // One row in which column n holds code n, so the painted pixels form a table indexed by
        // code. Its 65536 entries cover the full range of uint16_t, which lets image() index it
        // without a check.
        all.columns = 65536;
        all.rows = 1;
        all.codes.resize(65536);
        for (size_t code = 0; code < all.codes.size(); ++code)
            all.codes[code] = uint16_t(code);
        m_codeColours.resize(all.codes.size());
        all.paint(float(-m_settings.rangeDb), 0.0f, dsp::colorMapTable(m_settings.colorMap), m_codeColours.data(),
                  false);
    }
    return m_codeColours;
}

void SpectralTiles::request(const ImageKey &key)
{
    if (m_requested.contains(key) || !m_document || !m_store || !m_renderer)
        return;
    // Numbers start at 1, so the 0 that value() returns for a key no longer in m_requested matches
    // no job.
    const quint64 token = ++m_requestCount;
    m_requested.insert(key, token);
    const std::shared_ptr<std::atomic<quint64>> generation = m_generation;
    const quint64 g = generation->load();
    // Taken in the same call as the key, so the snapshot holds the audio the key's epoch stands
    // for. A job that ends after a later edit still files its tile under the right epoch.
    const SnapshotAudio audio(m_document->data(), m_store);
    const std::shared_ptr<const dsp::SpectrogramRenderer> renderer = m_renderer;
    const std::shared_ptr<dsp::SpectrogramCache> cache = m_cache;
    const dsp::SpectrogramTileKey tileRequest = tileKey(key);
    QPointer<SpectralTiles> self(this);
    m_workers->start([=]() -> Workers::Completion {
        bool made = false;
        // A job that waited in the queue while the generation moved ends here without opening a
        // reader.
        if (generation->load() == g) {
            if (const auto source = audio.open()) {
                const auto cancel = [&generation, g] { return generation->load() != g; };
                if (const std::shared_ptr<dsp::SpectrogramTile> tile
                    = renderer->renderTile(*source, key.lane, key.zoom, key.tile, tileColumns, cancel)) {
                    // This has to come before the insert: from then on the UI thread may be
                    // reading the tile.
                    tile->quantize();
                    cache->insert(tileRequest, tile);
                    made = true;
                }
            }
        }
        return [self, key, token, made] {
            if (!self)
                return;
            if (self->m_requested.value(key) == token)
                self->m_requested.remove(key);
            // A job that was stopped or failed has cleared its entry, so a later paint can request
            // the tile again; nothing new is there to announce.
            if (!made)
                return;
            // Changes the signature paint() compares, so the lane is composed again with the new
            // tile.
            ++self->m_contentGeneration;
            emit self->tileReady();
        };
    });
}

bool SpectralTiles::paint(QPainter &painter, const QRectF &rect, const ViewRange &span, int lane)
{
    m_lastComposedColumns = 0;
    // Nothing to draw counts as complete, so the caller is not told that tiles are missing.
    if (!m_document || !m_renderer || !m_renderer->isValid() || rect.width() < 1.0 || rect.height() < 1.0)
        return true;
    const qint64 length = m_document->length();
    if (length <= 0)
        return true;

    const double zoom = quantizedZoom(span.framesPerPixel);
    if (zoom != m_zoom) {
        m_zoom = zoom;
        // Jobs for the old zoom would compute tiles no longer shown. m_requested is emptied with
        // them, or a return to that zoom would wait for jobs that have given up. The zoom is
        // shared by the lanes, so they should be painted at the same one.
        ++*m_generation;
        m_requested.clear();
    }
    const QPaintDevice *device = painter.device();
    const double dpr = device ? device->devicePixelRatioF() : 1.0;
    const int pw = std::max(1, int(std::ceil(rect.width() * dpr)));
    const int ph = std::max(1, int(std::ceil(rect.height() * dpr)));
    // Holds what the picture depends on except its start frame, which is compared apart so that a
    // scroll can be recognised. Seventeen digits tell any two doubles apart. A signature is stored
    // only for complete pictures, so a match also means that no tile was missing.
    const QString signature = QStringLiteral("%1|%2|%3|%4|%5|%6")
                                  .arg(span.framesPerPixel, 0, 'g', 17)
                                  .arg(pw)
                                  .arg(ph)
                                  .arg(m_contentGeneration)
                                  .arg(length)
                                  .arg(dpr, 0, 'g', 17);
    const bool sameShape = m_composed.contains(lane) && m_signatures.value(lane) == signature;
    if (sameShape && m_composedStarts.value(lane) == span.startFrame) {
        m_lastComposedColumns = 0;
        painter.drawImage(rect.topLeft(), m_composed.value(lane));
        return true;
    }

    const double spp = span.framesPerPixel;
    const double frames = tileColumns * zoom;
    // At zoom 4 a tile has 1024 frames. 800 pixels of 4 frames from frame 5000 end at 8200, which
    // gives tiles 4 to 8; an end at exactly 8192 stops at tile 7. Limiting to the length leaves
    // out tiles wholly past the audio.
    const qint64 firstTile = qint64(std::floor(std::max(span.startFrame, 0.0) / frames));
    const qint64 lastTile = std::max(
        firstTile,
        qint64(std::ceil(std::min(span.startFrame + span.width * spp, double(length)) / frames)) - 1);
    bool complete = true;
    QList<QPair<QRectF, QImage>> placed;
    for (qint64 t = firstTile; t <= lastTile; ++t) {
        const ImageKey key{epochOf(t, zoom), lane, zoom, t};
        QImage tileImage = image(key);
        if (tileImage.isNull()) {
            // The loop goes on after a miss, so one paint requests all the missing tiles of the
            // range.
            request(key);
            complete = false;
            continue;
        }
        // Scales the tile from its own zoom to the shown one: at 3 frames per pixel the zoom is
        // 2.83, and 256 columns are drawn about 241 pixels wide.
        placed.append({QRectF((double(t) * frames - span.startFrame) / spp, 0.0, frames / spp, rect.height()),
                       tileImage});
    }

    // The lane's previous picture is drawn over again when nothing else holds it: a fresh
    // one costs a page fault for every 4 KiB on first touch. The last complete picture is
    // usually that same image; it is needed only to stand in for missing tiles, so with
    // every tile there it lets go first.
    if (complete)
        m_lastComplete.remove(lane);
    QImage picture = m_composed.take(lane);
    if (picture.size() != QSize(pw, ph) || !picture.isDetached()) {
        picture = QImage(pw, ph, QImage::Format_ARGB32_Premultiplied);
    }
    picture.setDevicePixelRatio(dpr);
    // A scroll by whole pixels at a zoom of a power of two frames a pixel, where every tile and
    // the audio's end sit on whole pixels unscaled across and the sums are exact: the picture's
    // columns move and only the uncovered ones are composed, to the pixels a whole composition
    // gives (a column depends on its own place alone).
    const double previous = m_composedStarts.value(lane);
    const bool exact = zoom == spp && dpr == 1.0 && std::ldexp(1.0, std::ilogb(spp)) == spp
                       && std::fmod(span.startFrame, spp) == 0.0 && std::fmod(previous, spp) == 0.0;
    const double shift = exact ? (span.startFrame - previous) / spp : 0.0;
    // From frame 4096 to 4160 at 4 frames per pixel the shift is 16. A jump of the picture's width
    // or more leaves nothing to keep and counts as 0, which composes everything.
    const int moved = std::abs(shift) < pw ? int(shift) : 0;
    const bool shifted = complete && sameShape && exact && moved != 0;
    QRect uncovered(0, 0, pw, ph);
    if (shifted) {
        // With 800 columns and a shift of 16, 784 columns move left and columns 784 to 799 are
        // uncovered; a negative shift does the same to the right. Source and target overlap, hence
        // memmove. The freed columns are cleared because nothing is painted past the audio's end.
        const int keep = pw - std::abs(moved);
        for (int row = 0; row < ph; ++row) {
            auto *line = reinterpret_cast<QRgb *>(picture.scanLine(row));
            if (moved > 0)
                std::memmove(line, line + moved, size_t(keep) * sizeof(QRgb));
            else
                std::memmove(line - moved, line, size_t(keep) * sizeof(QRgb));
            std::fill(moved > 0 ? line + keep : line, moved > 0 ? line + pw : line - moved, QRgb(0));
        }
        uncovered = moved > 0 ? QRect(keep, 0, pw - keep, ph) : QRect(0, 0, -moved, ph);
    } else {
        picture.fill(Qt::transparent);
    }
    m_lastComposedColumns = uncovered.width();
    {
        QPainter p(&picture);
        if (shifted)
            p.setClipRect(uncovered);
        // The last tile can reach past the end of the audio; the clip cuts it there and leaves the
        // rest transparent.
        const double audioEnd = std::max(0.0, std::min((double(length) - span.startFrame) / spp, rect.width()));
        const QRectF audio(0.0, 0.0, audioEnd, rect.height());
        p.setClipRect(audio, shifted ? Qt::IntersectClip : Qt::ReplaceClip);
        p.fillRect(audio, QColor::fromRgba(dsp::colorMapTable(m_settings.colorMap)[0]));
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const auto last = m_lastComplete.constFind(lane);
        if (!complete && last != m_lastComplete.cend() && !last->image.isNull() && last->samplesPerPixel > 0.0) {
            // The old picture is placed by the frames it covers. One of 800 pixels at 4 frames per
            // pixel from frame 0, shown at 2 from frame 800, goes to -400 with a width of 1600.
            // The tiles at hand are drawn over it.
            const double width = last->image.width() / last->image.devicePixelRatio();
            p.drawImage(QRectF((last->first - span.startFrame) / spp, 0.0, width * last->samplesPerPixel / spp,
                               rect.height()),
                        last->image);
        }
        for (const auto &[target, tileImage] : std::as_const(placed))
            p.drawImage(target, tileImage);
    }

    m_composed.insert(lane, picture);
    m_composedStarts.insert(lane, span.startFrame);
    if (complete) {
        m_signatures.insert(lane, signature);
        m_lastComplete.insert(lane, LastImage{picture, span.startFrame, spp});
    } else {
        m_signatures.remove(lane);
    }
    painter.drawImage(rect.topLeft(), picture);
    return complete;
}

double SpectralTiles::frequencyAt(double position) const
{
    // The renderer counts in rows from the bottom, so with 256 rows the place 0.5 is row 128.
    return m_renderer ? m_renderer->frequencyAtRow(m_rows * std::clamp(position, 0.0, 1.0)) : 0.0;
}

double SpectralTiles::minFrequency() const
{
    return m_renderer ? m_renderer->frequencyAtRow(0.0) : 0.0;
}

double SpectralTiles::maxFrequency() const
{
    return m_renderer ? m_renderer->frequencyAtRow(m_rows) : 0.0;
}

double SpectralTiles::positionOf(double hz) const
{
    return m_renderer ? std::clamp(m_renderer->positionOfFrequency(hz) / m_rows, 0.0, 1.0) : 0.0;
}

std::shared_ptr<const dsp::SpectrogramTile> SpectralTiles::computedTile(int lane, qint64 tile) const
{
    if (!m_renderer || m_zoom <= 0.0)
        return nullptr;
    // Uses the epoch in force now, so a tile edited since the last paint gives null rather than
    // its old levels.
    return m_cache->find(tileKey(ImageKey{epochOf(tile, m_zoom), lane, m_zoom, tile}));
}

qint64 SpectralTiles::heldBytes() const
{
    qint64 bytes = m_cache->used() + qint64(m_codeColours.capacity() * sizeof(uint32_t));
    // A lane's composed picture and its last complete one are mostly the same image.
    QSet<qint64> counted;
    const auto add = [&](const QImage &picture) {
        // Copies of a QImage that share pixels have the same cacheKey(), so shared memory is
        // counted once.
        if (!picture.isNull() && !counted.contains(picture.cacheKey())) {
            counted.insert(picture.cacheKey());
            bytes += picture.sizeInBytes();
        }
    };
    for (const QImage &picture : m_images)
        add(picture);
    for (const QImage &picture : m_composed)
        add(picture);
    for (const LastImage &last : m_lastComplete)
        add(last.image);
    return bytes;
}

} // namespace cv::ui::editor
