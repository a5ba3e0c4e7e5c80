#pragma once

#include "core/Types.h"
#include "model/AudioFragment.h"
#include "services/DocOp.h"

namespace cv::services {

// How pasted audio meets the audio of the file.
enum class MixPasteMode { Insert = 0, Overlap = 1, Overwrite = 2, Modulate = 3 };

struct MixPasteOptions {
    MixPasteMode mode = MixPasteMode::Overlap;
    double clipboardGainDb = 0.0; // the pasted audio
    double existingGainDb = 0.0;  // the file's audio (Overlap and Modulate)
    bool invert = false;          // the pasted audio
    double crossfadeMs = 0.0;     // a fade at each end of the whole paste
    int repeat = 1;               // copies laid end to end; below 1 counts as 1
};

namespace ops {

// Combines the fragment with the file from `position` in the masked channels ("Mix Paste"):
// inserted, mixed over the file, overwriting it or multiplying it, rendered into one
// temporary block. A mono fragment feeds every selected channel; a fragment with as many
// channels as the file, pasted into some of them, gives its own corresponding channels.
// Other channel counts and rates are converted first. A failed read ends the render with
// the reader's message and applies nothing.
DocOp mixPaste(const model::AudioFragment &fragment, core::Frames position, const MixPasteOptions &options,
               unsigned channelMask);

} // namespace ops

} // namespace cv::services
