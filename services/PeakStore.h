#pragma once

#include "core/Types.h"
#include "media/PeakCache.h"
#include "media/PeakData.h"

#include <QObject>
#include <QString>

#include <map>
#include <memory>

namespace cv::services {

class BlockStoreImpl;

// The waveform peaks of every block of the block store: loaded from the peak cache for
// imported files, built on a thread of their own for long blocks, computed at once for
// short ones, or handed over by the operation that rendered the block. Tells the views
// when a block's peaks grow or complete, and forgets a block's peaks once the block store
// dropped it. One per services Session; UI thread only.
class PeakStore : public QObject
{
    Q_OBJECT
public:
    // The peak cache lives in `cacheFolder` and is pruned to `cacheLimitBytes`.
    PeakStore(BlockStoreImpl *blocks, const QString &cacheFolder, long long cacheLimitBytes,
              QObject *parent = nullptr);
    ~PeakStore() override;

    // The block's peaks, possibly still being built; null for an unknown block or one whose
    // peaks could not be made. The first call for a block starts its load or build.
    std::shared_ptr<media::PeakData> peaks(core::Id blockId);
    // Peaks made elsewhere; a running build for the block is cancelled. Null is ignored.
    void insert(core::Id blockId, std::shared_ptr<media::PeakData> peaks);
    media::PeakCache *cache() const { return m_cache.get(); }

signals:
    void peaksChanged(cv::core::Id blockId);

private:
    struct Entry {
        std::shared_ptr<media::PeakData> peaks;
        std::unique_ptr<media::PeakBuildJob> job;
    };

    std::unique_ptr<media::PeakBuildJob> startJob(core::Id blockId, const QString &kind, const QString &path,
                                                  core::Frames frames, std::shared_ptr<media::PeakData> *now);
    void dropRemoved(core::Id blockId);

    BlockStoreImpl *m_blocks;
    std::unique_ptr<media::PeakCache> m_cache;
    std::map<core::Id, Entry> m_entries;
};

} // namespace cv::services
