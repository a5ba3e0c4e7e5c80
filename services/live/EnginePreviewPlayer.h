#pragma once

#include "services/PreviewEngine.h"

#include <functional>
#include <memory>

namespace cv::engine {
class Player;
}

namespace cv::services {

// The preview engine of the desktop program: a preview switches the engine's player into
// preview mode, with a document snapshot played through a rack, or with buffers rendered
// ahead, and starts it. It does not own the player, which must outlive it; its destructor
// leaves the player alone.
//
// Main thread only. Buffers are shared and immutable: every reader the player opens keeps
// its buffer alive, so a preview replaced or dropped here never frees audio in use.
class EnginePreviewPlayer : public PreviewEngine
{
public:
    // Asked before a preview starts; false, with the reason in `error`, keeps it from starting.
    using OutputCheck = std::function<bool(QString *error)>;

    explicit EnginePreviewPlayer(engine::Player *player);
    ~EnginePreviewPlayer() override;
    EnginePreviewPlayer(const EnginePreviewPlayer &) = delete;
    EnginePreviewPlayer &operator=(const EnginePreviewPlayer &) = delete;

    bool playDocument(const DocumentPreview &request, QString *error) override;
    bool playBuffer(const BufferPreview &request, QString *error) override;
    // Heard at once in a document preview; ignored otherwise.
    void setRack(const model::EffectRack &rack) override;
    void setBypass(bool bypass) override;
    void setLoop(bool loop) override;
    void stop() override;
    // False once a preview that does not loop has run out, although it was never stopped.
    bool isPlaying() const override;
    // Heard at once in a buffer preview, without restarting its audio; ignored otherwise.
    void setGainDb(double gainDb) override;
    // Document previews always play every channel.
    bool supportsChannelMask() const override { return false; }

    void setOutputCheck(OutputCheck check);
    // Called whenever a preview puts its audio into the player in place of what was there.
    void setContentHook(std::function<void()> hook);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace cv::services
