#pragma once

#include "core/AudioBuffer.h"
#include "model/BlockStore.h"
#include "model/EffectRack.h"
#include "model/FrameRange.h"
#include "model/WaveData.h"

#include <QString>

#include <memory>

namespace cv::services {

// A range of a document snapshot to play through an effect rack.
struct DocumentPreview {
    std::shared_ptr<const model::WaveData> document;
    model::BlockStore *store = nullptr;
    model::FrameRange range;
    unsigned channelMask = 0xffffffffu; // see PreviewEngine::supportsChannelMask
    model::EffectRack rack;
    bool bypass = false;
    bool loop = false;
};

// Audio rendered ahead to play, with the unprocessed audio of the same range beside it.
struct BufferPreview {
    std::shared_ptr<const core::AudioBuffer> audio;
    std::shared_ptr<const core::AudioBuffer> dry; // may be null
    int sampleRate = 48000;
    bool bypass = false; // plays the dry audio (when there is some)
    bool loop = false;
    double gainDb = 0.0;
};

// The engine's short listening passes, as the services reach them through the session's
// engine links: a document range through a rack in real time, or buffers rendered ahead.
// Only the program with an audio engine has one. Main thread only.
class PreviewEngine
{
public:
    virtual ~PreviewEngine() = default;
    // False with the reason (for example "There is no audio to play.") when nothing starts.
    virtual bool playDocument(const DocumentPreview &request, QString *error) = 0;
    virtual bool playBuffer(const BufferPreview &request, QString *error) = 0;
    // New settings for a playing document preview, heard at once.
    virtual void setRack(const model::EffectRack &rack) = 0;
    virtual void setBypass(bool bypass) = 0;
    virtual void setLoop(bool loop) = 0;
    virtual void stop() = 0;
    virtual bool isPlaying() const = 0;
    // The level of a buffer preview.
    virtual void setGainDb(double gainDb) = 0;
    // Whether a document preview can play only the channels of its mask; an engine that
    // cannot has its callers render the channels into a buffer instead.
    virtual bool supportsChannelMask() const = 0;
};

} // namespace cv::services
