/*
 * Turns one document state into a spec a player can open repeatedly: the format and length are
 * copied out at once, while the audio is read later through readers that the source function
 * builds on demand.
 */
#include "engine/live/PreviewSpec.h"

#include "model/BlockLease.h"
#include "model/DocumentSource.h"
#include "model/PieceList.h"
#include "model/WaveData.h"

namespace cv::engine {

namespace {

// A reader of a previewed document that keeps the document's blocks retained: the inner
// source goes first, then this reader's share of the hold.
class HeldSource : public core::AudioSource
{
public:
    HeldSource(std::shared_ptr<model::BlockLease> hold, std::unique_ptr<core::AudioSource> inner)
        : m_hold(std::move(hold))
        , m_inner(std::move(inner))
    {
    }
    // Members die in reverse order of declaration, so m_inner would go first anyway; the explicit
    // reset keeps that order even if the fields are rearranged.
    ~HeldSource() override { m_inner.reset(); }

    int sampleRate() const override { return m_inner->sampleRate(); }
    int channelCount() const override { return m_inner->channelCount(); }
    core::Frames frameCount() const override { return m_inner->frameCount(); }
    bool read(core::Frames start, core::Frames frames, float *const *channels) override
    {
        return m_inner->read(start, frames, channels);
    }
    QString errorString() const override { return m_inner->errorString(); }

private:
    std::shared_ptr<model::BlockLease> m_hold;
    std::unique_ptr<core::AudioSource> m_inner;
};

} // namespace

PreviewSpec PreviewSpec::forDocument(const std::shared_ptr<const model::WaveData> &state, model::BlockStore *store,
                                     const model::EffectRack &rack)
{
    PreviewSpec spec;
    // A null state gives the default spec: an empty source, 0 frames, 48000 Hz and 2 channels,
    // without the rack.
    if (!state)
        return spec;
    spec.sampleRate = state->sampleRate;
    spec.channels = state->layout.channels;
    spec.frames = state->length();
    spec.version = qint64(state->revision);
    spec.rack = rack;
    // One lease is made here and shared by the lambda, its copies and every reader. The store is
    // captured as a raw pointer, so it must still exist whenever the source is called.
    auto hold = std::make_shared<model::BlockLease>(store, model::blocksOf(state->lanes));
    spec.source = [state, store, hold]() -> std::unique_ptr<core::AudioSource> {
        return std::make_unique<HeldSource>(hold, std::make_unique<model::DocumentSource>(state, store));
    };
    return spec;
}

} // namespace cv::engine
