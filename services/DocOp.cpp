/*
 * Carries a rendered edit from the job that made it to the document it changes. commitOf wraps the
 * edit in two closures, one to apply it and one to discard it, and runDocOpSync runs render and
 * apply back to back on one thread. convertFragment fits copied audio to another format by
 * streaming it through a chain of sources into a new block.
 */
#include "services/DocOp.h"

#include "media/ChannelMixSource.h"
#include "media/ResamplingSource.h"
#include "model/DocumentSource.h"
#include "services/BlockStoreImpl.h"
#include "services/ServiceText.h"

namespace cv::services {

OpCommit commitOf(const RenderedEdit &edit, QString *error)
{
    if (!edit.ok) {
        if (error)
            *error = edit.error;
        return {};
    }
    OpCommit commit;
    // Each closure holds its own copy of the edit, so the commit outlives the caller's one.
    commit.apply = [edit](model::WaveDocument *document, BlockStoreImpl *store, PeakStore *peaks, QString *err) {
        return applyRenderedEdit(document, store, peaks, edit, err);
    };
    commit.discard = [edit](BlockStoreImpl *store) { discardRenderedEdit(store, edit); };
    commit.notice = edit.notice;
    return commit;
}

std::shared_ptr<model::BlockLease> leaseSnapshot(BlockStoreImpl *store, const model::WaveData &snapshot)
{
    return std::make_shared<model::BlockLease>(store, model::blocksOf(snapshot.lanes));
}

bool runDocOpSync(model::WaveDocument *document, BlockStoreImpl *store, const DocOp &op,
                  const core::ProgressFn &progress, QString *error, PeakStore *peaks)
{
    if (!op.render) {
        if (error)
            *error = serviceText("There is nothing to do.");
        return false;
    }
    QString message;
    const OpCommit commit = op.render(document->data(), store, progress, &message);
    if (commit.apply)
        return commit.apply(document, store, peaks, error);
    // A render that gives neither a commit nor a text was stopped through its progress function.
    if (error)
        *error = message.isEmpty() ? serviceText("Cancelled.") : message;
    return false;
}

model::AudioFragment convertFragment(const model::AudioFragment &fragment, BlockStoreImpl *store, int sampleRate,
                                     int channels, int quality, QString *error)
{
    const int fragmentChannels = int(fragment.channels.size());
    if (fragmentChannels == 0 || fragment.channels.front().length() < 1
        || (fragment.sampleRate == sampleRate && fragmentChannels == channels))
        return fragment;
    model::DocumentSource source(fragment, store);
    std::unique_ptr<media::ChannelMixSource> mix;
    // Each stage reads from the one before by pointer, so source and mix must live until
    // writeSourceBlock returns. The mix stage is left out when the channel counts agree.
    core::AudioSource *mixed = &source;
    if (fragmentChannels != channels) {
        mix = media::channelMixSource(source, media::defaultMixMatrix(fragmentChannels, channels));
        mixed = mix.get();
    }
    media::ResamplingSource resampled(mixed, sampleRate, quality);
    // The length is the resampler's frame count, which is measured at the target rate.
    const core::Id block = store->writeSourceBlock(resampled, 0, resampled.frameCount(), {}, nullptr, error);
    if (block == 0)
        return {};
    return model::fragmentOfBlock(store->info(block));
}

} // namespace cv::services
