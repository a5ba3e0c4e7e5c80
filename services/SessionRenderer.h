#pragma once

#include "core/AudioBuffer.h"
#include "core/AudioSource.h"
#include "core/Types.h"
#include "model/FrameRange.h"
#include "model/SessionData.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace cv::engine {
class MediaResolver;
}

namespace cv::services {

// How effects render: as playback hears them, or through the slower offline mode of the
// effects that have one.
enum class RenderQuality : int { AsPlayed = 0, Best = 1 };

// "best" or "asPlayed" in any letter case; the value is stored only for a known word.
bool parseRenderQuality(const QString &word, RenderQuality *quality);
QString renderQualityName(RenderQuality quality);

// Opens the audio of a session's medium at a sample rate; may run on any thread.
using MediaOpener =
    std::function<std::unique_ptr<core::AudioSource>(const model::MediaRef &media, int sampleRate, QString *error)>;

// What one offline render of a session snapshot makes. Copied freely: every copy shares the
// snapshot and the retains on the temporary blocks its media live in.
struct SessionRenderRequest {
    // Mixdown: the master output. BounceToNewTrack: the master output with the master's own
    // processing left out. BounceInPlace: the scope's tracks without their mix settings.
    enum class Stage : int { Mixdown = 0, BounceToNewTrack = 1, BounceInPlace = 2 };

    std::shared_ptr<const model::SessionData> session;
    model::FrameRange range;    // a length below 1: the whole session
    QList<core::Id> trackIds;   // empty: every track
    QList<core::Id> clipIds;    // empty: every clip
    Stage stage = Stage::Mixdown;
    int outputChannels = 2;     // the channel count of every buffer handed to the sink
    RenderQuality quality = RenderQuality::AsPlayed;
    bool engineFlag = false;    // renders the session's metronome when it has it on
    bool tail = false;          // go on after the range while effects ring out
    // A render to a file fails, before it writes anything, when media were incomplete: a
    // medium that would be heard could not be opened (found before a frame is rendered), or
    // one failed to read or changed while it was read.
    bool completeMediaOnly = false;
    // A bounce written to a file: rendered as a mixdown, its refusals in a bounce's words.
    bool bounceToFile = false;
    MediaOpener mediaOpener;
    std::shared_ptr<const void> keepAlive;
};

// What a render that went through tells besides its audio.
struct RenderNotes {
    // What the user should know, such as media that played as silence; each names the media.
    QStringList warnings;
    // The file names (or ids) of media whose clips are silent or wrong in whole or in part:
    // missing, unreadable, or changed while the render read them.
    QStringList incompleteMedia;
};

// Receives each rendered block: the first `frames` samples of every channel of the buffer
// are valid. The buffer is reused for the next block. False aborts the render.
using RenderBufferSink = std::function<bool(const core::AudioBuffer &buffer, core::Frames frames)>;
// Receives the fraction done, 0..1; false cancels.
using RenderProgressFunction = std::function<bool(double fraction)>;

// Renders a session snapshot offline, block by block, on the calling thread (a job thread).
// Implementations keep no state between renders, so one instance may serve several threads.
class SessionRenderer
{
public:
    virtual ~SessionRenderer() = default;
    // True when the whole render reached the sink. On failure `error` says why, and is empty
    // after a cancellation. `notes` (may be null) receives what the user should know of a
    // render that went through.
    virtual bool render(const SessionRenderRequest &request, const RenderBufferSink &sink,
                        const RenderProgressFunction &progress, QString *error, RenderNotes *notes) = 0;
    virtual QString name() const = 0;
};

// The session renderer over the engine's offline render. Stateless.
class EngineSessionRenderer : public SessionRenderer
{
public:
    explicit EngineSessionRenderer(int blockFrames = 512, int threads = 0);

    bool render(const SessionRenderRequest &request, const RenderBufferSink &sink,
                const RenderProgressFunction &progress, QString *error, RenderNotes *notes) override;
    QString name() const override;

    int blockFrames() const { return m_blockFrames; }
    int threads() const { return m_threads; }

private:
    const int m_blockFrames;
    const int m_threads; // 0: the engine chooses
};

// The engine's media resolver over a media opener (also the player's, in the GUI program).
std::shared_ptr<engine::MediaResolver> makeOpenerResolver(MediaOpener opener);

// Why a render that keeps only complete media failed: "The mixdown is incomplete: %1", or
// "The bounce is incomplete: %1" for the bounces, %1 the cause.
QString incompleteRenderText(const SessionRenderRequest &request, const QString &cause);

// A track that passes its input on untouched: unity gain, centred, unmuted, no solo, no
// phase invert, an empty rack at 0 dB, no sends and no automation. Its clips stay as they are.
void neutraliseTrack(model::Track &track);

} // namespace cv::services
