#pragma once

#include "ui/editor/ViewRange.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class QPainter;
class QRectF;

namespace cv::dsp {
class SpectrogramCache;
class SpectrogramRenderer;
struct SpectrogramTile;
struct SpectrogramTileKey;
}

namespace cv::model {
class BlockStore;
class WaveDocument;
struct WaveChange;
}

namespace cv::ui::editor {

class Workers;

// The spectral lanes of the waveform view, one per channel, drawn from spectrogram tiles of
// 256 display columns that worker jobs compute. Zoom levels are quantized to steps of the
// square root of 2, so a tile serves every zoom near its own, drawn slightly larger or
// smaller. Tiles are keyed by an epoch of the audio they cover: an edit gives only the tiles
// it touches (its span widened by the FFT size) a new epoch, so the others stay valid in the
// cache (least recently used out, 192 MiB, levels kept as 16-bit codes) and as coloured
// images (at most 192). While tiles are missing a lane shows its last complete picture
// stretched to the new range. It also answers the frequency axis of the lanes.
//
// UI thread only. Jobs hold the snapshot, the block store, the shared renderer and cache
// (which locks itself) and a shared atomic generation; when the generation moves (new zoom,
// settings, document, or this object going) they stop at their next check and their
// results are not used.
class SpectralTiles : public QObject
{
    Q_OBJECT
public:
    // What is analysed and how levels are coloured.
    struct Settings {
        int fftSize = 1024;
        int window = 4; // Blackman-Harris
        bool logScale = false;
        int colorMap = 0;
        double rangeDb = 120.0; // -rangeDb .. 0 dB span the colour map
        bool operator==(const Settings &) const = default;
    };

    // A tile image: the audio epoch of its span, the channel, frames per display column (a
    // power of the square root of 2) and the index; it covers frames
    // [tile x 256 x zoom, (tile + 1) x 256 x zoom).
    struct ImageKey {
        quint64 epoch = 0;
        int lane = 0;
        double zoom = 0.0;
        qint64 tile = 0;
        bool operator==(const ImageKey &) const = default;
    };

    static constexpr int tileColumns = 256;
    static constexpr qint64 cacheBudgetBytes = 201326592; // 192 MiB
    static constexpr int maxImages = 192;
    // More recorded edits than this collapse into one full invalidation, keeping the epoch
    // search of every tile short.
    static constexpr int maxEdits = 48;

    explicit SpectralTiles(Workers *workers, QObject *parent = nullptr);
    ~SpectralTiles() override;

    // Frames per pixel rounded to the nearest power of the square root of 2 (from 1e-6 up).
    static double quantizedZoom(double framesPerPixel);

    void setDocument(model::WaveDocument *document, model::BlockStore *store);
    void setSettings(const Settings &settings);
    const Settings &settings() const { return m_settings; }
    // Adapts the frequency bands to the lanes' height in device pixels: rounded up to a
    // multiple of 64, at most half the FFT size, at least 64.
    void setHeight(int devicePixels);
    int rows() const { return m_rows; }
    // Invalidates the audio a change touched; the view passes every change of its document.
    void documentChanged(const model::WaveChange &change);

    // Draws one lane into rect; true when every tile it needed was there.
    bool paint(QPainter &painter, const QRectF &rect, const ViewRange &span, int lane);

    // The axis: frequency at a place 0 (bottom) .. 1 (top), the bottom and top frequency, and
    // the place of a frequency; 0 without a document.
    double frequencyAt(double position) const;
    double minFrequency() const;
    double maxFrequency() const;
    double positionOf(double hz) const;

    // The computed levels of a tile of a lane at the zoom of the last paint, when they are in
    // the cache; for readouts of the level under the pointer.
    std::shared_ptr<const dsp::SpectrogramTile> computedTile(int lane, qint64 tile) const;
    // Bytes held by the cached tiles, the tile images and the lanes' pictures.
    qint64 heldBytes() const;
    // The device columns the last paint composed anew: none when it drew the lane's picture
    // as it was, the uncovered ones after a scroll that could move the picture, else all.
    int lastComposedColumns() const { return m_lastComposedColumns; }

signals:
    void tileReady();

private:
    struct EditSpan {
        double from = 0.0;
        double to = 0.0;
        quint64 epoch = 0;
    };
    struct LastImage {
        QImage image;
        double first = 0.0;
        double samplesPerPixel = 0.0;
    };

    void rebuild();
    quint64 epochOf(qint64 tile, double zoom) const;
    dsp::SpectrogramTileKey tileKey(const ImageKey &key) const;
    // The tile's coloured image; null while the tile is not computed.
    QImage image(const ImageKey &key);
    void request(const ImageKey &key);
    void dropImages();
    // The colour of every level code in the current colour map and range.
    const std::vector<uint32_t> &codeColours();

    Workers *m_workers;
    QPointer<model::WaveDocument> m_document;
    model::BlockStore *m_store = nullptr;
    Settings m_settings;
    std::shared_ptr<const dsp::SpectrogramRenderer> m_renderer;
    std::shared_ptr<dsp::SpectrogramCache> m_cache;
    std::shared_ptr<std::atomic<quint64>> m_generation;
    quint64 m_baseEpoch = 0;
    QList<EditSpan> m_edits;
    QHash<ImageKey, QImage> m_images;
    QList<ImageKey> m_imageOrder;
    std::vector<uint32_t> m_codeColours;
    // Tiles with a job in flight, with the number of that job: a job abandoned by a zoom
    // change and a later one for the same key may both be running, and only the later one's
    // end clears the entry.
    QHash<ImageKey, quint64> m_requested;
    quint64 m_requestCount = 0;
    QHash<int, LastImage> m_lastComplete;
    QHash<int, QImage> m_composed;
    // What a lane's composed picture shows: everything but its start, and its start.
    QHash<int, QString> m_signatures;
    QHash<int, double> m_composedStarts;
    int m_lastComposedColumns = 0;
    double m_zoom = 0.0;
    int m_rows = 256;
    quint64 m_contentGeneration = 1;
};

size_t qHash(const SpectralTiles::ImageKey &key, size_t seed = 0);

} // namespace cv::ui::editor
