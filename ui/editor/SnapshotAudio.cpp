/*
 * Ties a document snapshot to a lease on its lanes' blocks, so that a reader can be opened later.
 */
#include "ui/editor/SnapshotAudio.h"

#include "model/PieceList.h"

namespace cv::ui::editor {

SnapshotAudio::SnapshotAudio(std::shared_ptr<const model::WaveData> snapshot, model::BlockStore *store)
    : m_snapshot(std::move(snapshot))
    , m_store(store)
{
    // The lease needs both parts; open() asks for the snapshot alone and passes the store on.
    if (m_snapshot && m_store)
        m_lease = std::make_shared<const model::BlockLease>(m_store, model::blocksOf(m_snapshot->lanes));
}

std::unique_ptr<model::DocumentSource> SnapshotAudio::open() const
{
    if (!m_snapshot)
        return nullptr;
    return std::make_unique<model::DocumentSource>(m_snapshot, m_store);
}

} // namespace cv::ui::editor
