/*
 * Keeps sample blocks in memory and counts their uses, so tests can see whether retains and
 * releases balance. Adding a block hands out an id, retain and release move its count, and the
 * block leaves the table when the count falls to 0 or below. Opened readers share ownership of
 * their block and go on working after that. One mutex guards the table and the counters, while
 * reads are counted through an atomic shared with the readers.
 */
#include "MemoryBlockStore.h"

#include <algorithm>

namespace cv::test {

namespace {

class BlockReader : public core::AudioSource
{
public:
    // The channels pointer must point into the object that owner keeps alive; nothing else
    // protects it.
    BlockReader(std::shared_ptr<const void> owner, const std::vector<std::vector<float>> *channels, int rate,
                std::shared_ptr<std::atomic<int>> reads)
        : m_owner(std::move(owner)), m_channels(channels), m_rate(rate), m_reads(std::move(reads))
    {
    }

    int sampleRate() const override { return m_rate; }
    int channelCount() const override { return int(m_channels->size()); }
    core::Frames frameCount() const override { return m_channels->empty() ? 0 : core::Frames(m_channels->front().size()); }
    bool read(core::Frames start, core::Frames frames, float *const *out) override
    {
        // Counts calls, not frames, and does so before any copying. It is atomic because readers
        // run outside the store's mutex.
        ++*m_reads;
        for (size_t c = 0; c < m_channels->size(); ++c) {
            const std::vector<float> &src = (*m_channels)[c];
            for (core::Frames k = 0; k < frames; ++k) {
                const core::Frames f = start + k;
                // Frames outside the block read as silence, so a request for 4 frames from -2
                // yields two zeros and then the first two samples. The caller supplies one buffer
                // per channel.
                out[c][k] = f >= 0 && f < core::Frames(src.size()) ? src[size_t(f)] : 0.0f;
            }
        }
        return true;
    }
    QString errorString() const override { return {}; }

private:
    // Never read: it only holds the block in memory for the life of the reader.
    std::shared_ptr<const void> m_owner;
    const std::vector<std::vector<float>> *m_channels;
    int m_rate;
    std::shared_ptr<std::atomic<int>> m_reads;
};

} // namespace

core::Id MemoryBlockStore::add(const std::vector<std::vector<float>> &channels, int sampleRate)
{
    std::lock_guard lock(m_mutex);
    auto block = std::make_shared<Block>();
    block->sampleRate = sampleRate;
    block->channels = channels;
    // Ids start at 1 and are never reused, so 0 is never a block and release can tell a dropped id
    // from one not yet given out.
    const core::Id id = m_nextId++;
    m_blocks.insert(id, Entry{block, 0});
    return id;
}

model::BlockInfo MemoryBlockStore::info(core::Id id) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_blocks.constFind(id);
    // An unknown or dropped id gives a default-constructed info, not an error.
    if (it == m_blocks.cend())
        return {};
    const Block &b = *it->block;
    model::BlockInfo info;
    info.id = id;
    info.kind = 1;
    info.channels = int(b.channels.size());
    info.frames = b.channels.empty() ? 0 : core::Frames(b.channels.front().size());
    info.sampleRate = b.sampleRate;
    return info;
}

std::unique_ptr<core::AudioSource> MemoryBlockStore::open(core::Id id) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_blocks.constFind(id);
    if (it == m_blocks.cend())
        return nullptr;
    // The copy taken under the lock lets the reader outlive the block's entry in the table.
    const std::shared_ptr<const Block> block = it->block;
    return std::make_unique<BlockReader>(block, &block->channels, block->sampleRate, m_reads);
}

void MemoryBlockStore::retain(core::Id id)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_blocks.find(id);
    // Unknown ids are ignored and not counted as retains.
    if (it == m_blocks.end())
        return;
    ++it->uses;
    ++m_retains;
}

void MemoryBlockStore::release(core::Id id)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_blocks.find(id);
    if (it == m_blocks.end()) {
        // A block already dropped: releasing it again is a fault in the caller.
        if (id != 0 && id < m_nextId)
            ++m_overReleases;
        return;
    }
    // Counts only releases that found their block, including one that arrives before any retain.
    ++m_releases;
    // One retain and one release bring the count to 0 and drop the block. Releasing a freshly
    // added block takes it to -1, which also drops it but counts as an over-release.
    if (--it->uses <= 0) {
        if (it->uses < 0)
            ++m_overReleases;
        m_blocks.erase(it);
    }
}

int MemoryBlockStore::uses(core::Id id) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_blocks.constFind(id);
    // 0 can mean a block without uses or no block at all; holds tells the two apart.
    return it == m_blocks.cend() ? 0 : it->uses;
}

bool MemoryBlockStore::holds(core::Id id) const
{
    std::lock_guard lock(m_mutex);
    return m_blocks.contains(id);
}

int MemoryBlockStore::totalUses() const
{
    std::lock_guard lock(m_mutex);
    int total = 0;
    for (const Entry &e : m_blocks)
        total += e.uses;
    return total;
}

int MemoryBlockStore::retains() const
{
    std::lock_guard lock(m_mutex);
    return m_retains;
}

int MemoryBlockStore::releases() const
{
    std::lock_guard lock(m_mutex);
    return m_releases;
}

int MemoryBlockStore::overReleases() const
{
    std::lock_guard lock(m_mutex);
    return m_overReleases;
}

} // namespace cv::test
