/*
 * Keeps rendered tiles in a list ordered by use, with a hash index from key to list position, so
 * lookup, reordering and eviction need no search through the list. List and index hold the same
 * keys, and m_used is the sum of the stored costs; insert updates all three under one lock.
 */
#include "dsp/SpectrogramCache.h"

#include <functional>

namespace cv::dsp {

namespace {

template<typename T>
void combine(size_t &seed, const T &value)
{
    seed ^= std::hash<T>()(value) + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2);
}

} // namespace

size_t SpectrogramTileKeyHash::operator()(const SpectrogramTileKey &k) const
{
    // std::hash<double> hashes 0.0 and -0.0 alike, matching the keys' == on doubles.
    size_t seed = 0;
    combine(seed, k.sourceId);
    combine(seed, k.channel);
    combine(seed, k.sampleRate);
    combine(seed, k.fftSize);
    combine(seed, k.window);
    combine(seed, k.kaiserBeta);
    combine(seed, k.scale);
    combine(seed, k.bands);
    combine(seed, k.minHz);
    combine(seed, k.maxHz);
    combine(seed, k.framesPerColumn);
    combine(seed, k.tileIndex);
    combine(seed, k.columnsPerTile);
    return seed;
}

SpectrogramCache::SpectrogramCache(qint64 budgetBytes)
    : m_budget(budgetBytes)
{
}

SpectrogramCache::~SpectrogramCache() = default;

std::shared_ptr<const SpectrogramTile> SpectrogramCache::find(const SpectrogramTileKey &key)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_index.find(key);
    if (it == m_index.end())
        return nullptr;
    // Splicing relinks the node without moving the entry, so the iterator in the index stays
    // valid.
    m_entries.splice(m_entries.begin(), m_entries, it->second);
    // The returned pointer shares ownership, so the tile outlives a later eviction.
    return it->second->tile;
}

void SpectrogramCache::insert(const SpectrogramTileKey &key, std::shared_ptr<const SpectrogramTile> tile)
{
    // A key holding NaN never equals itself: it could never be found again, nor evicted
    // through the index, so it is not stored.
    if (!tile || !(key == key))
        return;
    std::lock_guard lock(m_mutex);
    // The old entry goes before the size check, so a replacement too large to store still removes
    // the outdated tile.
    if (const auto it = m_index.find(key); it != m_index.end()) {
        m_used -= it->second->cost;
        m_entries.erase(it->second);
        m_index.erase(it);
    }
    const qint64 cost = tile->cost();
    if (cost > m_budget)
        return;
    m_entries.push_front(Entry{key, std::move(tile), cost});
    m_index.emplace(key, m_entries.begin());
    m_used += cost;
    // With a budget of 100 and 90 used, a tile of 30 makes 120 and tiles leave from the back until
    // 100 or less remains.
    while (m_used > m_budget && !m_entries.empty()) {
        const Entry &last = m_entries.back();
        m_used -= last.cost;
        // The index entry goes first, because last refers into the node that pop_back destroys.
        m_index.erase(last.key);
        m_entries.pop_back();
    }
}

qint64 SpectrogramCache::used() const
{
    std::lock_guard lock(m_mutex);
    return m_used;
}

int SpectrogramCache::count() const
{
    std::lock_guard lock(m_mutex);
    return int(m_entries.size());
}

} // namespace cv::dsp
