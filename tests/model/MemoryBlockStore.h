#pragma once

#include "model/BlockStore.h"

#include <QHash>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace cv::test {

// Blocks held in memory, with every use counted so tests can check that uses
// balance. A block whose last use is released is dropped: a later open fails,
// which is how an early release shows.
class MemoryBlockStore : public model::BlockStore
{
public:
    // Planar samples, all channels of one length. Starts with no use.
    core::Id add(const std::vector<std::vector<float>> &channels, int sampleRate = 48000);

    model::BlockInfo info(core::Id block) const override;
    std::unique_ptr<core::AudioSource> open(core::Id block) const override;
    void retain(core::Id block) override;
    void release(core::Id block) override;

    int uses(core::Id block) const;
    bool holds(core::Id block) const;
    int totalUses() const;
    int retains() const;
    int releases() const;
    // Releases of a block that had no use left: always a fault of the caller.
    int overReleases() const;
    // Frames requests that reached the block readers.
    int blockReads() const { return m_reads->load(); }

private:
    struct Block {
        int sampleRate = 0;
        std::vector<std::vector<float>> channels;
    };
    struct Entry {
        std::shared_ptr<const Block> block;
        int uses = 0;
    };

    mutable std::mutex m_mutex;
    QHash<core::Id, Entry> m_blocks;
    core::Id m_nextId = 1;
    int m_retains = 0;
    int m_releases = 0;
    int m_overReleases = 0;
    std::shared_ptr<std::atomic<int>> m_reads = std::make_shared<std::atomic<int>>(0);
};

} // namespace cv::test
