#pragma once

#include "model/BlockStore.h"
#include "model/PieceList.h"

#include <QList>

namespace cv::model {

// Audio outside a document (clipboards, rendered results): one list per channel.
struct AudioFragment {
    int sampleRate = 0;
    QList<PieceList> channels;

    QList<core::Id> blocks() const { return blocksOf(channels); }
};

// The whole block, or frames [start, start + length) of it (clamped to the block),
// one list per block channel. An unknown block (id 0) or a block of kind 3 reads as silence.
AudioFragment fragmentOfBlock(const BlockInfo &info);
AudioFragment fragmentOfBlock(const BlockInfo &info, core::Frames start, core::Frames length);
AudioFragment silentFragment(int sampleRate, int channelCount, core::Frames frames);

} // namespace cv::model
