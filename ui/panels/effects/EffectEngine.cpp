/*
 * Gives the effect editors their live spectrum and processor readouts: the two spectrum calls ask
 * the shared hooks record first and fall back to the engine feed, while readouts skip the hooks
 * and look the instance up in the engine's analysis.
 */
#include "ui/panels/effects/EffectEngine.h"

#include "engine/LiveAnalysis.h"
#include "engine/RenderRuntime.h"
#include "ui/panels/framework/EngineFeed.h"

#include <memory>
#include <mutex>

namespace cv::ui::panels {

EffectEngineHooks &effectEngineHooks()
{
    static EffectEngineHooks hooks;
    return hooks;
}

MeterFeed *spectrumFeed()
{
    MeterFeed *feed = effectEngineHooks().feed;
    return feed ? feed : EngineFeed::instance();
}

LiveSpectrum liveSpectrum()
{
    if (const std::function<LiveSpectrum()> &standIn = effectEngineHooks().spectrum)
        return standIn();
    const EngineFeed *feed = EngineFeed::instance();
    LiveSpectrum spectrum;
    // No frame leaves the defaults in place, stamp 0 included.
    if (const dsp::SpectrumFrame *frame = feed->spectrumFrame()) {
        spectrum.stamp = frame->sequence;
        spectrum.levels = frame->levels;
        spectrum.fftSize = feed->spectrumFftSize();
        spectrum.sampleRate = feed->spectrumSampleRate();
    }
    return spectrum;
}

double liveReadout(quint64 instanceId, const QString &name)
{
    engine::LiveAnalysis *analysis = EngineFeed::liveAnalysis();
    if (!analysis || instanceId == 0)
        return 0.0;
    std::shared_ptr<engine::SlotRuntime> runtime;
    {
        std::lock_guard guard(analysis->lock);
        // An unknown id yields an empty weak reference, so lock() gives null and the readout is 0.
        runtime = analysis->slotRuntimes.value(instanceId).lock();
    }
    return runtime && runtime->processor ? runtime->processor->readout(name) : 0.0;
}

} // namespace cv::ui::panels
