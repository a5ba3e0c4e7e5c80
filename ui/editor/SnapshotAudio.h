#pragma once

#include "model/BlockLease.h"
#include "model/BlockStore.h"
#include "model/DocumentSource.h"
#include "model/WaveData.h"

#include <memory>

namespace cv::ui::editor {

// A document snapshot as a worker job reads it. The uses of its blocks are taken when it is
// made, on the UI thread that owns the document, so an edit, undo or reset there cannot drop
// a block before the job has opened its reader; the uses go back with the last copy, on
// whatever thread that is. The reader itself is opened on the worker, so no file is opened
// on the UI thread.
class SnapshotAudio
{
public:
    SnapshotAudio() = default;
    SnapshotAudio(std::shared_ptr<const model::WaveData> snapshot, model::BlockStore *store);

    const std::shared_ptr<const model::WaveData> &snapshot() const { return m_snapshot; }
    bool isNull() const { return !m_snapshot; }
    // A reader over the snapshot (zeros outside it); call it on the worker.
    std::unique_ptr<model::DocumentSource> open() const;

private:
    std::shared_ptr<const model::WaveData> m_snapshot;
    model::BlockStore *m_store = nullptr;
    std::shared_ptr<const model::BlockLease> m_lease;
};

} // namespace cv::ui::editor
