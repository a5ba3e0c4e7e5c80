#pragma once

#include "core/Types.h"
#include "model/SessionData.h"
#include "services/SessionRenderer.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThreadPool>
#include <QTimer>

#include <map>
#include <memory>
#include <vector>

namespace cv::media {
class PeakBuildJob;
class PeakData;
}

namespace cv::services {
class Session;
}

namespace cv::ui::multitrack {

// The minimum and maximum of every pixel column of every medium's waveform at the zooms the
// clip area draws, computed on a pool of its own in tiles of 256 columns: from the medium's
// peak levels when a column spans 256 media frames or more, else from the audio. Lookups never
// wait: a missing tile is requested and answered from the last zoom's tiles meanwhile, and
// `changed` tells (at most every 15 ms) that more can be drawn. A result is kept only for the
// medium as it was when its job started: one computed before the medium was invalidated or
// changed on disk is dropped. Main thread only, but for the jobs.
class WaveformCache : public QObject
{
    Q_OBJECT
public:
    static constexpr int kTileColumns = 256;
    static constexpr int kMaxTiles = 6000;

    struct TileKey {
        core::Id media = 0;
        double framesPerPixel = 0.0;
        qint64 index = 0;

        bool operator<(const TileKey &other) const;
        bool operator==(const TileKey &) const = default;
    };

    struct Tile {
        int channels = 0;
        std::vector<float> mins;
        std::vector<float> maxs;
        bool hasData = false;
        bool final = false;
        quint64 revision = 0;
        quint64 lastUse = 0;
        quint64 epoch = 0; // the medium's record it was requested for
    };

    WaveformCache();
    ~WaveformCache() override;

    // Forgets everything and reads the peaks and media of this services Session from now on.
    void reset(services::Session *session);
    // Forgets every tile and medium, and every job's result to come; the Session stays.
    void clear();
    // Forgets one medium (it changed or its file was relinked).
    void invalidate(core::Id mediaId);
    services::Session *session() const;
    // Replaces the Session's media opener (the jobs call it on the pool's threads).
    void setMediaOpener(services::MediaOpener opener) { m_openMedia = std::move(opener); }

    // The tile, requested when missing and `request` is set; null when none is kept.
    const Tile *tile(const model::MediaRef &medium, int sessionRate, double framesPerPixel, qint64 index, bool request);
    // 2: the column at this zoom; 1: from the medium's last zoom while this one is computed;
    // 0: nothing yet (min and max untouched). `frame` counts session-rate frames from the
    // medium's first frame.
    int peakAt(const model::MediaRef &medium, int sessionRate, double framesPerPixel, double frame, int channel,
               float *min, float *max);
    // `peakAt` for `count` columns of one medium and channel at once, as a clip's waveform
    // reads them: the tile is looked up once for each run of columns it holds, not per column.
    // `found[i]` is what `peakAt` would return for `frames[i]`.
    void peaksAt(const model::MediaRef &medium, int sessionRate, double framesPerPixel, const double *frames,
                 int count, int channel, float *mins, float *maxs, quint8 *found);
    int tileCount() const { return int(m_tiles.size()); }
    // Whether `changed` is still to tell of tiles that came: a view painted before it is told
    // paints again.
    bool hasNewsPending() const { return m_coalesceTimer.isActive(); }

signals:
    void changed();

private:
    struct MediaPeaks {
        model::MediaRef medium; // as it was when the record was made
        std::unique_ptr<media::PeakBuildJob> job;
        std::shared_ptr<media::PeakData> peaks;
        bool resolved = false;
        quint64 revision = 1;
        double lastFramesPerPixel = 0.0;
        quint64 epoch = 0;
        ~MediaPeaks();
    };
    struct Result {
        TileKey key;
        quint64 revision = 0;
        quint64 epoch = 0;
        int channels = 0;
        std::vector<float> mins;
        std::vector<float> maxs;
        bool final = false;
        bool ok = false;
    };

    std::shared_ptr<MediaPeaks> mediaPeaks(const model::MediaRef &medium);
    // Drops what is kept of the medium when it is no longer the file or block it was.
    void checkIdentity(const model::MediaRef &medium);
    void eraseTilesOf(core::Id media);
    bool startTileJob(const TileKey &key, Tile &tile, const model::MediaRef &medium, int sessionRate,
                      const MediaPeaks &record);
    static Result computeTile(const model::MediaRef &medium, int sessionRate, const TileKey &key,
                              const std::shared_ptr<media::PeakData> &peaks, const services::MediaOpener &opener);
    void applyTileResult(const Result &result);
    void evict();
    void onPeaksChanged();
    void onBuildProgress(const std::weak_ptr<MediaPeaks> &record);
    void touch();

    QPointer<services::Session> m_session;
    QMetaObject::Connection m_peaksConnection;
    services::MediaOpener m_openMedia;
    QThreadPool m_pool;
    std::map<TileKey, Tile> m_tiles;
    QHash<core::Id, std::shared_ptr<MediaPeaks>> m_media;
    QTimer m_coalesceTimer;
    quint64 m_useClock = 0;
    quint64 m_epochClock = 0;
    std::shared_ptr<int> m_generation;
    TileKey m_memoKey;
    Tile *m_memo = nullptr;
};

} // namespace cv::ui::multitrack
