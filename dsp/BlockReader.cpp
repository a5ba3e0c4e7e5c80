/*
 * Serves short reads from a larger window buffered from an audio source, going back to the source
 * only when a request is not wholly inside that window. The source is held by pointer and must
 * outlive the reader. Returned pointers hold only until the next read, which may refill the
 * buffer.
 */
#include "dsp/BlockReader.h"

#include <algorithm>

namespace cv::dsp {

// Below this the per-read overhead of most sources dominates; larger windows cost only memory.
static constexpr core::Frames kSmallestWindow = 1024;

BlockReader::BlockReader(core::AudioSource &src, core::Frames minimumFrames)
    : source(&src)
    , minimum(std::max(minimumFrames, kSmallestWindow))
    , pointers(static_cast<size_t>(std::max(0, src.channelCount())))
    , targets(static_cast<size_t>(std::max(0, src.channelCount())))
{
}

const float *const *BlockReader::read(core::Frames start, core::Frames frames)
{
    frames = std::max<core::Frames>(frames, 0);
    // After a 1024-frame window from 0, reads of 256 at 256, 512 and 768 need no source call; 100
    // frames at 1000 refill from 1000.
    if (windowLength == 0 || start < windowStart || start + frames > windowStart + windowLength) {
        const core::Frames n = std::max(frames, minimum);
        const int channels = std::max(0, source->channelCount());
        if (n > buffer.frames || channels != buffer.channels)
            buffer.reset(channels, n);
        pointers.resize(static_cast<size_t>(channels));
        targets.resize(static_cast<size_t>(channels));
        for (int c = 0; c < channels; ++c)
            targets[static_cast<size_t>(c)] = buffer.channel(c);
        windowStart = start;
        windowLength = n;
        if (!source->read(start, n, targets.data())) {
            // An empty window makes the next call try the source again instead of serving a failed
            // read.
            windowLength = 0;
            return nullptr;
        }
    }
    const core::Frames offset = start - windowStart;
    for (size_t c = 0; c < pointers.size(); ++c)
        pointers[c] = buffer.channel(static_cast<int>(c)) + offset;
    return pointers.data();
}

} // namespace cv::dsp
