#pragma once

#include "dsp/SpectrogramTile.h"

#include <QtGlobal>

#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace cv::dsp {

// Everything a tile's contents depend on. The renderer's settings are stored as given,
// so that a change of any setting misses the cache.
struct SpectrogramTileKey
{
    quint64 sourceId = 0; // chosen by the caller to tell one audio from another
    int channel = 0;
    int sampleRate = 0;
    int fftSize = 0;
    int window = 0;
    double kaiserBeta = 0.0;
    int scale = 0;
    int bands = 0;
    double minHz = 0.0;
    double maxHz = 0.0;
    double framesPerColumn = 0.0;
    qint64 tileIndex = 0;
    int columnsPerTile = 0;

    bool operator==(const SpectrogramTileKey &) const = default;
};

struct SpectrogramTileKeyHash
{
    size_t operator()(const SpectrogramTileKey &key) const;
};

// Least-recently-used tiles within a byte budget. The GUI thread finds, worker threads
// insert; both take the mutex.
class SpectrogramCache
{
public:
    explicit SpectrogramCache(qint64 budgetBytes);
    ~SpectrogramCache();
    SpectrogramCache(const SpectrogramCache &) = delete;
    SpectrogramCache &operator=(const SpectrogramCache &) = delete;

    // Null when absent; a hit becomes the most recently used entry.
    std::shared_ptr<const SpectrogramTile> find(const SpectrogramTileKey &key);
    // Replaces an entry of the same key, then evicts the least recently used entries until
    // the budget holds. A tile larger than the whole budget is not stored; null is ignored.
    void insert(const SpectrogramTileKey &key, std::shared_ptr<const SpectrogramTile> tile);

    qint64 budget() const { return m_budget; }
    qint64 used() const;
    int count() const;

private:
    struct Entry
    {
        SpectrogramTileKey key;
        std::shared_ptr<const SpectrogramTile> tile;
        qint64 cost = 0;
    };
    using List = std::list<Entry>;

    mutable std::mutex m_mutex;
    List m_entries; // most recently used first
    std::unordered_map<SpectrogramTileKey, List::iterator, SpectrogramTileKeyHash> m_index;
    const qint64 m_budget;
    qint64 m_used = 0;
};

} // namespace cv::dsp
