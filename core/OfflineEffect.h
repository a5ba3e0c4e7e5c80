#pragma once

#include "core/AudioBuffer.h"
#include "core/AudioSource.h"
#include "core/ParamValues.h"
#include "core/Progress.h"
#include "core/Types.h"

#include <QString>

#include <functional>
#include <memory>

namespace cv::core {

// Receives rendered audio in order: the first `frames` frames of every channel of the
// buffer, valid during the call only. False stops the render.
using OfflineSink = std::function<bool(const AudioBuffer &buffer, Frames frames)>;

// An effect rendered over a whole range of a source.
class OfflineEffect
{
public:
    virtual ~OfflineEffect() = default;
    // Renders `length` frames of `source` from `start` into `out` (the source's
    // channel count; the frame count is the effect's output length). A cancel through
    // `progress` returns false without an error text; any other failure returns false
    // with a whole-sentence text in `error` when given.
    virtual bool render(AudioSource &source, Frames start, Frames length, const ParamValues &params,
                        AudioBuffer *out, const ProgressFn &progress, QString *error) = 0;
    // The same audio handed to `sink` in order, in pieces. This one renders into memory and
    // hands the whole over at once; an effect that needs only passes over the source (a
    // measurement, then a gain) streams, in memory that does not grow with the length. A
    // sink that stops ends the render with false and no text of its own.
    virtual bool renderTo(AudioSource &source, Frames start, Frames length, const ParamValues &params,
                          const OfflineSink &sink, const ProgressFn &progress, QString *error)
    {
        AudioBuffer out;
        return render(source, start, length, params, &out, progress, error) && sink(out, out.frames);
    }
    // The frames a render of `length` frames of a source at `sampleRate` gives: `length`
    // unless the effect changes it.
    virtual Frames outputFrames(Frames length, const ParamValues &params, int sampleRate) const
    {
        (void)params;
        (void)sampleRate;
        return length;
    }
    // Whether a render of `length` frames of `channels` channels finds the memory it works
    // in; false with the reason. A caller that has the effect's real-time processor as
    // well takes that for a range too long for this. Effects whose memory does not grow
    // with the range leave it true.
    // What the last render gave otherwise than its parameters asked and the user must be told
    // (a loudness that a true-peak ceiling held under its target), as a whole sentence or
    // phrase; empty when it gave what was asked.
    virtual QString notice() const { return {}; }
    virtual bool fitsInMemory(int channels, Frames length, const ParamValues &params, QString *error) const
    {
        (void)channels;
        (void)length;
        (void)params;
        (void)error;
        return true;
    }
};

using OfflineFactory = std::function<std::unique_ptr<OfflineEffect>()>;

} // namespace cv::core
