/*
 * Pairs each retain made at construction with one release; a move passes that duty on and leaves
 * the source without a store, so its destructor releases nothing.
 */
#include "model/BlockLease.h"

#include <utility>

namespace cv::model {

BlockLease::BlockLease(BlockStore *store, const QList<core::Id> &blocks)
    : m_store(store)
{
    if (!m_store)
        return;
    m_blocks = blocks;
    for (const core::Id id : std::as_const(m_blocks))
        m_store->retain(id);
}

BlockLease::~BlockLease()
{
    giveBack();
}

BlockLease::BlockLease(BlockLease &&other) noexcept
    : m_store(std::exchange(other.m_store, nullptr)), m_blocks(std::exchange(other.m_blocks, {}))
{
}

BlockLease &BlockLease::operator=(BlockLease &&other) noexcept
{
    if (this != &other) {
        // Must come before the members are overwritten, or the uses held so far would never be
        // released.
        giveBack();
        m_store = std::exchange(other.m_store, nullptr);
        m_blocks = std::exchange(other.m_blocks, {});
    }
    return *this;
}

void BlockLease::giveBack()
{
    if (m_store) {
        for (const core::Id id : std::as_const(m_blocks))
            m_store->release(id);
    }
    m_store = nullptr;
    m_blocks.clear();
}

} // namespace cv::model
