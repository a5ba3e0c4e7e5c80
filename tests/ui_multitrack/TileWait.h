#pragma once

#include "model/SessionData.h"
#include "ui/multitrack/WaveformCache.h"

#include <QWidget>

namespace cv::test {

// Whether every tile of the session's media at this zoom that the area asked for holds its
// final peaks and the cache has no news the area has not painted, the area being painted
// once more in between: a picture taken then is the one that stays.
inline bool waveformSettled(ui::multitrack::WaveformCache *cache, const model::SessionData &data,
                            double framesPerPixel, QWidget *area)
{
    using ui::multitrack::WaveformCache;
    const auto allFinal = [&] {
        for (const model::MediaRef &medium : data.media) {
            const qint64 tiles = data.mediaLength(medium.id) / qint64(framesPerPixel * WaveformCache::kTileColumns) + 1;
            for (qint64 index = 0; index <= tiles; ++index) {
                const WaveformCache::Tile *tile =
                    cache->tile(medium, data.settings.sampleRate, framesPerPixel, index, false);
                if (tile && !tile->final)
                    return false;
            }
        }
        return true;
    };
    if (!allFinal() || cache->hasNewsPending())
        return false;
    area->repaint();
    return allFinal() && !cache->hasNewsPending();
}

} // namespace cv::test
