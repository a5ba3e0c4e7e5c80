#pragma once

#include "core/AudioBuffer.h"
#include "core/AudioSource.h"
#include "core/Types.h"

#include <vector>

namespace cv::dsp {

// A read cache for loops that step through a source in short, overlapping runs:
// it reads a larger window at once and hands out pointers into it, so each frame
// is fetched from the source once. One reader per loop, used on one thread.
class BlockReader
{
public:
    BlockReader(core::AudioSource &source, core::Frames minimumFrames);

    BlockReader(const BlockReader &) = delete;
    BlockReader &operator=(const BlockReader &) = delete;

    // channelCount pointers, each to `frames` samples of frames start .. start + frames - 1,
    // valid until the next read or the reader's destruction; null when the source fails.
    const float *const *read(core::Frames start, core::Frames frames);

private:
    core::AudioSource *source = nullptr;
    core::Frames minimum = 0;
    core::AudioBuffer buffer;
    core::Frames windowStart = 0;
    core::Frames windowLength = 0;
    std::vector<const float *> pointers;
    std::vector<float *> targets;
};

} // namespace cv::dsp
