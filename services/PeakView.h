#pragma once

#include "core/Types.h"

#include <QObject>

#include <memory>

namespace cv::model {
class WaveDocument;
struct WaveChange;
}

namespace cv::services {

class BlockStoreImpl;
class PeakStore;

// Turns one wave document into drawing columns: for a run of pixels, each covering a number
// of frames, the minimum, maximum and RMS level and whether the column is known yet. Coarse
// zooms walk the document's pieces through the block peaks, reading the audio only where a
// piece edge falls inside a bucket; views closer than 256 frames a pixel read the document.
// Columns whose peaks are still being built come back invalid with zero levels, never
// guessed; the view emits changed (at most once per 40 ms) as they arrive. UI thread only.
class PeakView : public QObject
{
    Q_OBJECT
public:
    PeakView(PeakStore *store, BlockStoreImpl *blocks, QObject *parent = nullptr);
    ~PeakView() override;

    // Follows the document (weakly; null for none) and emits changed.
    void setDocument(model::WaveDocument *document);
    // Pixel j covers frames [start + floor(j x framesPerPixel), start + floor((j + 1) x
    // framesPerPixel)). channel < 0 combines all channels; valid may be null. False without
    // a document, for non-positive counts or frames per pixel, missing outputs or a channel
    // beyond the document's.
    bool columns(long long start, double framesPerPixel, int count, int channel, float *mins, float *maxs, float *rms,
                 unsigned char *valid);
    // Every block of the document has complete peaks (true without a document).
    bool isComplete();
    // The share of the document's block frames whose peaks exist, 0..1 (1 without a document).
    double progress();

signals:
    void changed();

private:
    struct Private;
    void documentChanged(const model::WaveChange &change);
    void peaksArrived(core::Id blockId);

    std::unique_ptr<Private> d;
};

} // namespace cv::services
