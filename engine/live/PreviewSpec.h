#pragma once

#include "core/AudioSource.h"
#include "core/Types.h"
#include "model/EffectRack.h"

#include <functional>
#include <memory>

namespace cv::model {
class BlockStore;
struct WaveData;
} // namespace cv::model

namespace cv::engine {

// What a player previews instead of a session: audio from a source function and the
// effect rack it runs through. `source` makes a new reader on every call (on the plan
// worker's thread); empty means nothing to play. `version` changes whenever the content
// does, so the player opens new readers then.
struct PreviewSpec {
    std::function<std::unique_ptr<core::AudioSource>()> source;
    int sampleRate = 48000;
    int channels = 2;
    core::Frames frames = 0;
    qint64 version = 0;
    model::EffectRack rack;

    // A preview of one document state. Its blocks stay retained in the store while any
    // copy of the spec, or any reader made from it, exists.
    static PreviewSpec forDocument(const std::shared_ptr<const model::WaveData> &state, model::BlockStore *store,
                                   const model::EffectRack &rack);
};

} // namespace cv::engine
