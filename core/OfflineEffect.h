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
};

using OfflineFactory = std::function<std::unique_ptr<OfflineEffect>()>;

} // namespace cv::core
