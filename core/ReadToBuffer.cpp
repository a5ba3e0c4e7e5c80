#include "core/ReadToBuffer.h"

#include "core/MemoryCheck.h"

#include <algorithm>
#include <new>
#include <stdexcept>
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
    const int channelCount = source.channelCount();
    // Release what the buffer held first: its memory counts towards the new range.
    out->reset(0, 0);
    out->samples.shrink_to_fit();
    // Hours of many channels can exceed memory; such a range fails with a message
    // instead of an allocation failure or the system killing the process mid-fill.
    if (!audioFitsInMemory(channelCount, length, 1, error))
        return false;
    try {
        out->reset(channelCount, std::max<Frames>(0, length));
    } catch (const std::bad_alloc &) {
        if (error)
            *error = audioMemoryText(channelCount, length, 1);
        return false;
    } catch (const std::length_error &) {
        if (error)
            *error = audioMemoryText(channelCount, length, 1);
        return false;
    }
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
