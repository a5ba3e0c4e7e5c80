#include "services/live/EnginePreviewPlayer.h"

#include "engine/live/Player.h"
#include "engine/live/PreviewSpec.h"
#include "services/live/SharedBufferSource.h"

#include <QCoreApplication>

namespace cv::services {

namespace {

QString previewText(const char *text)
{
    return QCoreApplication::translate("cv::services::EnginePreviewPlayer", text);
}

bool refuse(QString *error, const QString &message)
{
    if (error)
        *error = message;
    return false;
}

model::EffectRack emptyRack()
{
    model::EffectRack rack;
    rack.preFader = true;
    return rack;
}

} // namespace

struct EnginePreviewPlayer::Private {
    engine::Player *player = nullptr;
    bool active = false;
    bool bufferMode = false;
    OutputCheck outputCheck;
    std::function<void()> contentHook;

    // The last document preview.
    std::shared_ptr<const model::WaveData> document;
    model::BlockStore *store = nullptr;
    model::FrameRange range;
    model::EffectRack rack = emptyRack();

    // The options exist once per side; both setters write both.
    bool documentBypass = false;
    bool documentLoop = false;
    bool bufferBypass = false;
    bool bufferLoop = false;

    // The last buffer preview.
    std::shared_ptr<const core::AudioBuffer> audio;
    std::shared_ptr<const core::AudioBuffer> dry;
    int sampleRate = 48000;
    double gainDb = 0.0;
    quint64 generation = 1;

    engine::PreviewSpec documentSpec() const;
    engine::PreviewSpec bufferSpec(bool newGeneration);
    bool checkOutput(QString *error) const { return !outputCheck || outputCheck(error); }
    void install(const engine::PreviewSpec &spec) const
    {
        player->setPreview(spec);
        if (contentHook)
            contentHook();
    }
    // A preview that started on the plan before its own would sound that plan (the document
    // dry, or the last preview) until the worker is done. A start from stopped holds until the
    // plan of what was installed before it is in, without the window waiting for the worker:
    // a preview still playing is stopped first, so that the new one starts so too.
    void installAndStart(const engine::PreviewSpec &spec, model::FrameRange range, bool loop) const
    {
        install(spec);
        player->stop();
        player->playRange(range, loop);
    }
};

engine::PreviewSpec EnginePreviewPlayer::Private::documentSpec() const
{
    model::EffectRack played = rack;
    played.bypass = rack.bypass || documentBypass;
    return engine::PreviewSpec::forDocument(document, store, played);
}

engine::PreviewSpec EnginePreviewPlayer::Private::bufferSpec(bool newGeneration)
{
    const std::shared_ptr<const core::AudioBuffer> playing = bufferBypass && dry ? dry : audio;
    if (newGeneration)
        ++generation;
    engine::PreviewSpec spec;
    const int rate = sampleRate;
    spec.source = [playing, rate]() -> std::unique_ptr<core::AudioSource> {
        return std::make_unique<SharedBufferSource>(playing, rate);
    };
    spec.sampleRate = rate;
    spec.channels = playing ? playing->channels : 0;
    spec.frames = playing ? playing->frames : 0;
    // Document previews carry the document's revision as their version; buffer previews
    // count below zero so that the two never meet and the player always opens new readers
    // when one replaces the other.
    spec.version = -qint64(generation);
    spec.rack = emptyRack();
    spec.rack.outputGainDb = gainDb;
    return spec;
}

EnginePreviewPlayer::EnginePreviewPlayer(engine::Player *player)
    : d(std::make_unique<Private>())
{
    d->player = player;
}

EnginePreviewPlayer::~EnginePreviewPlayer() = default;

bool EnginePreviewPlayer::playDocument(const DocumentPreview &request, QString *error)
{
    if (!request.document || request.range.length <= 0)
        return refuse(error, previewText("There is no audio to play."));
    if (!d->checkOutput(error))
        return false;
    d->document = request.document;
    d->store = request.store;
    d->range = request.range;
    d->rack = request.rack;
    d->documentBypass = request.bypass;
    d->documentLoop = request.loop;
    d->bufferMode = false;
    d->player->stop();
    d->installAndStart(d->documentSpec(), d->range, d->documentLoop);
    d->active = true;
    return true;
}

bool EnginePreviewPlayer::playBuffer(const BufferPreview &request, QString *error)
{
    if (!request.audio || request.audio->frames <= 0)
        return refuse(error, previewText("There is no audio to play."));
    if (!d->checkOutput(error))
        return false;
    d->audio = request.audio;
    d->dry = request.dry;
    d->sampleRate = request.sampleRate;
    d->bufferBypass = request.bypass;
    d->bufferLoop = request.loop;
    d->gainDb = request.gainDb;
    d->bufferMode = true;
    d->player->stop();
    d->installAndStart(d->bufferSpec(true), model::FrameRange{0, d->audio->frames}, d->bufferLoop);
    d->active = true;
    return true;
}

void EnginePreviewPlayer::setRack(const model::EffectRack &rack)
{
    if (!d->active || d->bufferMode)
        return;
    d->rack = rack;
    d->player->setPreview(d->documentSpec());
}

void EnginePreviewPlayer::setBypass(bool bypass)
{
    d->documentBypass = bypass;
    d->bufferBypass = bypass;
    if (!d->active)
        return;
    d->player->setPreview(d->bufferMode ? d->bufferSpec(true) : d->documentSpec());
}

void EnginePreviewPlayer::setLoop(bool loop)
{
    d->documentLoop = loop;
    d->bufferLoop = loop;
    if (!d->active)
        return;
    const model::FrameRange range = d->bufferMode ? model::FrameRange{0, d->audio->frames} : d->range;
    d->player->setLoop(range, loop);
}

void EnginePreviewPlayer::stop()
{
    if (!d->active)
        return;
    d->active = false;
    d->player->stop();
}

bool EnginePreviewPlayer::isPlaying() const
{
    return d->active && d->player->state() != engine::TransportState::Stopped;
}

void EnginePreviewPlayer::setGainDb(double gainDb)
{
    d->gainDb = gainDb;
    if (d->active && d->bufferMode)
        d->player->setPreview(d->bufferSpec(false));
}

void EnginePreviewPlayer::setOutputCheck(OutputCheck check)
{
    d->outputCheck = std::move(check);
}

void EnginePreviewPlayer::setContentHook(std::function<void()> hook)
{
    d->contentHook = std::move(hook);
}

} // namespace cv::services
