#include "core/ReadToBuffer.h"

#include <algorithm>
#include <vector>

namespace cv::core {

namespace {
constexpr Frames kChunkFrames = 65536;
}

bool readToBuffer(AudioSource &source, Frames start, Frames length, AudioBuffer *out,
                  const ProgressFn &progress, double from, double to, QString *error)
{
    if (!out)
        return false;
    out->reset(source.channelCount(), std::max<Frames>(0, length));
    if (length < 1)
        return true;

    std::vector<float *> channels(static_cast<size_t>(std::max(0, out->channels)));
    for (Frames done = 0; done < length;) {
        const Frames n = std::min(kChunkFrames, length - done);
        for (int c = 0; c < out->channels; ++c)
            channels[static_cast<size_t>(c)] = out->channel(c) + done;
        if (!source.read(start + done, n, channels.data())) {
            if (error)
                *error = source.errorString();
            return false;
        }
        done += n;
        if (progress && !progress(from + double(done) * (to - from) / double(length)))
            return false;
    }
    return true;
}

} // namespace cv::core
