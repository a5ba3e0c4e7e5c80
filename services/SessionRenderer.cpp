/*
 * Renders a session offline through the engine and hands the audio to a sink block by block. A
 * render turns the request into the engine's form, with a changed copy of the session for bounces,
 * then fits each engine block to the wanted channel count in one reused buffer. Media are opened
 * through the caller's opener, wrapped as the resolver the engine asks for. Afterwards the
 * engine's result becomes notes on incomplete media and, on failure, an error text. The helpers
 * for quality names and neutral tracks stand on their own.
 */
#include "services/SessionRenderer.h"

#include "engine/MediaResolver.h"
#include "engine/OfflineRender.h"
#include "media/NativeFile.h"
#include "services/ServiceText.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cstring>

namespace cv::services {

namespace {

// The sink buffer always has room for this many frames, so the engine's usual blocks never
// make it grow.
constexpr core::Frames kMinSinkFrames = 4096;

// Lets the engine, which wants a resolver object, call the opener function of the request.
class OpenerResolver : public engine::MediaResolver
{
public:
    explicit OpenerResolver(MediaOpener opener) : m_opener(std::move(opener)) {}

    std::unique_ptr<core::AudioSource> resolve(const model::MediaRef &media, int sampleRate,
                                               QString *error) override
    {
        // A request without an opener resolves nothing and leaves `error` untouched.
        if (!m_opener)
            return nullptr;
        // The engine names the medium and this reason when it plays its clips as silence.
        QString scratch;
        // The opener is handed a valid string even when the engine passes none, so it can write
        // its reason without a check.
        return m_opener(media, sampleRate, error ? error : &scratch);
    }

private:
    MediaOpener m_opener;
};

// The snapshot the engine renders for a bounce: the master passes the mix on untouched, and a
// bounce in place also hears the bounced tracks without their mix settings. Only the tracks
// changed are copied.
std::shared_ptr<const model::SessionData> bounceSession(const SessionRenderRequest &request)
{
    // Copies the session data but shares its tracks with the original. Each track must go through
    // detachTrack before it is changed, or the caller's session would change with it.
    auto copy = std::make_shared<model::SessionData>(*request.session);
    const bool inPlace = request.stage == SessionRenderRequest::Stage::BounceInPlace;
    for (auto &track : copy->tracks) {
        // An empty trackIds means all audio tracks. Bouncing track 3 in place makes the master and
        // track 3 neutral, while track 5 keeps its settings; at other bounce stages only the
        // master changes.
        const bool neutral = track->kind == model::TrackKind::Master
                             || (inPlace && track->kind == model::TrackKind::Audio
                                 && (request.trackIds.isEmpty() || request.trackIds.contains(track->id)));
        if (neutral)
            neutraliseTrack(model::detachTrack(track));
    }
    return copy;
}

engine::OfflineRenderRequest engineRequest(const SessionRenderRequest &request, int blockFrames, int threads)
{
    engine::OfflineRenderRequest spec;
    spec.session = request.session;
    spec.resolver = makeOpenerResolver(request.mediaOpener);
    spec.start = request.range.start;
    spec.length = request.range.length;
    spec.tail = request.tail;
    spec.trackIds = request.trackIds;
    spec.clipIds = request.clipIds;
    spec.blockFrames = blockFrames;
    spec.threads = threads;
    spec.bestQuality = request.quality == RenderQuality::Best;
    spec.metronome = request.engineFlag;
    spec.completeMediaOnly = request.completeMediaOnly;
    // A mixdown renders the session as it is. The null check matters because bounceSession
    // dereferences the pointer.
    if (request.session && request.stage != SessionRenderRequest::Stage::Mixdown)
        spec.session = bounceSession(request);
    // Only a bounce in place of exactly one track names it to the engine; with none or several the
    // field keeps its default.
    if (request.stage == SessionRenderRequest::Stage::BounceInPlace && request.trackIds.size() == 1)
        spec.bounceTrack = request.trackIds.first();
    return spec;
}

// Copies an engine block into the sink buffer with the request's channel count: a mono block
// feeds every channel, surplus block channels are dropped, missing ones stay silent.
void fillSinkBuffer(core::AudioBuffer &buffer, int outputChannels, const core::AudioBlock &block)
{
    // The buffer is replaced only when it is too small or has the wrong channel count. A first
    // block of 512 frames makes room for 4096, and a later one of 5000 makes it grow to 5000. It
    // is often longer than the block, so the sink must go by the frame count passed with it.
    if (buffer.channels != outputChannels || buffer.frames < block.frames)
        buffer.reset(outputChannels, std::max(block.frames, kMinSinkFrames));
    const size_t bytes = size_t(block.frames) * sizeof(float);
    for (int c = 0; c < outputChannels; ++c) {
        // With two output channels a mono block fills both. A stereo block sent to one output
        // gives only its first channel, with no mixing; sent to six, it fills the first two and
        // the other four are zeroed, since the reused buffer still holds older audio.
        const int from = block.channelCount == 1 ? 0 : c;
        if (from < block.channelCount)
            std::memcpy(buffer.channel(c), block.channels[from], bytes);
        else
            std::memset(buffer.channel(c), 0, bytes);
    }
}

// Why the media a render would play could not be opened, in the words opening a file gives
// for each cause: those not there first, by name, then each one that is something else.
QString unopenedMediaText(const QList<engine::MissingMedia> &media)
{
    QStringList absent;
    QStringList others;
    for (const engine::MissingMedia &medium : media) {
        // Without a path there is nothing to look up on disk, so the engine's reason is all there
        // is to tell.
        if (medium.path.isEmpty()) {
            others.append(medium.reason);
            continue;
        }
        const QString shown = QDir::toNativeSeparators(medium.path);
        // The disk is asked now, after the render, so the text follows what is at the path at this
        // moment.
        switch (const media::FileKind kind = media::fileKind(medium.path)) {
        case media::FileKind::Missing:
            absent.append(QFileInfo(medium.path).fileName());
            break;
        case media::FileKind::File:
            others.append(medium.reason.isEmpty() ? serviceText("\"%1\" cannot be opened as audio.").arg(shown)
                                                  : medium.reason);
            break;
        default:
            others.append(media::cannotOpenText(medium.path, kind));
            break;
        }
    }
    // All absent files share one sentence at the front, such as "a.wav, b.wav could not be
    // found.", and the other causes follow, parted by spaces.
    if (!absent.isEmpty())
        others.prepend(serviceText("%1 could not be found.").arg(absent.join(QStringLiteral(", "))));
    return others.join(QLatin1Char(' '));
}

} // namespace

QString incompleteRenderText(const SessionRenderRequest &request, const QString &cause)
{
    // A request at the mixdown stage that goes to a bounce file is still called a bounce.
    const bool mixdown = request.stage == SessionRenderRequest::Stage::Mixdown && !request.bounceToFile;
    return (mixdown ? serviceText("The mixdown is incomplete: %1") : serviceText("The bounce is incomplete: %1"))
        .arg(cause);
}

// Case does not matter, so "BEST" and "asplayed" are accepted. An unknown word returns false and
// leaves `quality` as it was; a null `quality` only tests the word.
bool parseRenderQuality(const QString &word, RenderQuality *quality)
{
    RenderQuality value;
    if (word.compare(QLatin1String("best"), Qt::CaseInsensitive) == 0)
        value = RenderQuality::Best;
    else if (word.compare(QLatin1String("asPlayed"), Qt::CaseInsensitive) == 0)
        value = RenderQuality::AsPlayed;
    else
        return false;
    if (quality)
        *quality = value;
    return true;
}

// Gives the words that parseRenderQuality reads back.
QString renderQualityName(RenderQuality quality)
{
    return quality == RenderQuality::Best ? QStringLiteral("best") : QStringLiteral("asPlayed");
}

std::shared_ptr<engine::MediaResolver> makeOpenerResolver(MediaOpener opener)
{
    return std::make_shared<OpenerResolver>(std::move(opener));
}

// Sets levels to 0 dB, which is unity gain, and empties the effects, sends and lanes. It changes
// the track in place, so a shared track has to be detached first.
void neutraliseTrack(model::Track &track)
{
    track.volumeDb = 0.0;
    track.pan = 0.0;
    track.mute = false;
    track.solo = false;
    track.phaseInvert = false;
    track.rack.effects.clear();
    track.rack.inputGainDb = 0.0;
    track.rack.outputGainDb = 0.0;
    track.sends.clear();
    track.lanes.clear();
}

EngineSessionRenderer::EngineSessionRenderer(int blockFrames, int threads)
    : m_blockFrames(blockFrames), m_threads(threads)
{
}

QString EngineSessionRenderer::name() const
{
    return QStringLiteral("engine");
}

// Returns true only when the engine finished. A cancelled render returns false with an empty
// error, which is how a caller tells it from a failure.
bool EngineSessionRenderer::render(const SessionRenderRequest &request, const RenderBufferSink &sink,
                                   const RenderProgressFunction &progress, QString *error, RenderNotes *notes)
{
    const engine::OfflineRenderRequest spec = engineRequest(request, m_blockFrames, m_threads);
    const int outputChannels = std::max(request.outputChannels, 1);
    core::AudioBuffer buffer;
    // The one buffer is reused for each block, so a sink must use or copy the samples before it
    // returns. Its return value goes straight back to the engine.
    const auto block = [&](const core::AudioBlock &b) {
        fillSinkBuffer(buffer, outputChannels, b);
        return sink(buffer, b.frames);
    };
    const engine::OfflineRenderResult result = engine::renderSession(spec, block, progress);
    // Notes are filled before the outcome is looked at, so a failed or cancelled render reports
    // its warnings too.
    if (notes) {
        notes->warnings.append(result.warnings);
        for (const QList<engine::MissingMedia> *list : {&result.missingMedia, &result.unreadMedia}) {
            for (const engine::MissingMedia &media : *list) {
                const QString name = media.path.isEmpty() ? QString::number(media.mediaId) : QFileInfo(media.path).fileName();
                // Compared by the name shown, so a medium in both lists appears once, and so do
                // two files of the same name from different folders.
                if (!notes->incompleteMedia.contains(name))
                    notes->incompleteMedia.append(name);
            }
        }
    }
    if (result.ok)
        return true;
    if (error) {
        if (result.cancelled)
            error->clear();
        else if (request.completeMediaOnly && !result.missingMedia.isEmpty())
            *error = incompleteRenderText(request, unopenedMediaText(result.missingMedia));
        else
            *error = result.error.isEmpty() ? serviceText("The mixdown failed.") : result.error;
    }
    return false;
}

} // namespace cv::services
