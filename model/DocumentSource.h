#pragma once

#include "core/AudioSource.h"
#include "model/AudioFragment.h"
#include "model/BlockLease.h"
#include "model/BlockStore.h"
#include "model/WaveData.h"

#include <memory>
#include <vector>

namespace cv::model {

// Plays back the piece lists of a snapshot or fragment: block frames copied with
// each piece's gain and direction, silence as zeros. Built for one job and read
// by one thread at a time; later edits of the document never reach it.
//
// It holds a use of every block it reads for its whole life, so the document may
// drop the steps that brought them in while it reads. Build it on the thread that
// owns the document (the uses are taken there); it may then be handed to a worker.
class DocumentSource : public core::AudioSource
{
public:
    DocumentSource(const AudioFragment &fragment, BlockStore *store);
    DocumentSource(const std::shared_ptr<const WaveData> &snapshot, BlockStore *store);
    ~DocumentSource() override;

    int sampleRate() const override;
    int channelCount() const override;
    core::Frames frameCount() const override;
    bool read(core::Frames start, core::Frames frames, float *const *channels) override;
    QString errorString() const override;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace cv::model
