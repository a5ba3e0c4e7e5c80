#pragma once

#include "core/AudioSource.h"
#include "core/Types.h"

#include <QString>

#include <memory>

namespace cv::core {

// An AudioSource that reads its inner source one chunk ahead on a worker thread while
// the caller works on the chunk before, for callers that read a range from start to end
// (exports, effect renders, decodes, analyses): decoding then runs on a second core
// beside whatever the caller does with the audio. Reads that do not follow on are served
// straight from the inner source. The samples are the inner source's, whatever the
// timing; at most four chunks are held; a read the inner source fails is failed with its
// text when the caller reaches it.
//
// Threads: the object is used by one thread at a time, like any source; the inner source
// is touched by the worker only while a chunk is read ahead and by the caller otherwise,
// never by both at once, and not at all by anyone else while this object lives. The
// destructor waits for a chunk in progress.
class ReadAheadSource final : public AudioSource
{
public:
    static constexpr Frames kDefaultChunkFrames = 65536;

    explicit ReadAheadSource(AudioSource &inner, Frames chunkFrames = kDefaultChunkFrames);
    ~ReadAheadSource() override;
    ReadAheadSource(const ReadAheadSource &) = delete;
    ReadAheadSource &operator=(const ReadAheadSource &) = delete;

    int sampleRate() const override;
    int channelCount() const override;
    Frames frameCount() const override;
    bool read(Frames start, Frames frames, float *const *channels) override;
    QString errorString() const override;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace cv::core
