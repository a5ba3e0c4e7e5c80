#pragma once

#include "core/Types.h"
#include "model/BlockStore.h"

#include <QList>

namespace cv::model {

// Holds one use of each listed block for as long as it lives, so a reader of a
// snapshot keeps the blocks it reads alive even when the document drops the steps
// that brought them in (lost redo steps, reset, clearHistory). Take it on the
// thread that owns the document, while the snapshot is current or still in the
// history; it may be handed to and given back on any thread.
class BlockLease
{
public:
    BlockLease() = default;
    BlockLease(BlockStore *store, const QList<core::Id> &blocks);
    ~BlockLease();

    BlockLease(BlockLease &&other) noexcept;
    BlockLease &operator=(BlockLease &&other) noexcept;
    BlockLease(const BlockLease &) = delete;
    BlockLease &operator=(const BlockLease &) = delete;

    const QList<core::Id> &blocks() const { return m_blocks; }

private:
    void giveBack();

    BlockStore *m_store = nullptr;
    QList<core::Id> m_blocks;
};

} // namespace cv::model
