#pragma once

#include "core/Types.h"

#include <QString>

namespace cv::core {

// The pull interface every medium, document and adapter offers.
// read() fills `frames` samples per channel starting at the first element of each
// channel buffer; positions outside 0..frameCount()-1 read as 0.0. A request wholly
// outside the source succeeds with zeros. A failed read leaves unread frames at 0.0
// and errorString() says why. One object is used by one thread at a time.
class AudioSource
{
public:
    virtual ~AudioSource() = default;
    virtual int sampleRate() const = 0;
    virtual int channelCount() const = 0;
    virtual Frames frameCount() const = 0;
    virtual bool read(Frames start, Frames frames, float *const *channels) = 0;
    virtual QString errorString() const = 0;
};

} // namespace cv::core
