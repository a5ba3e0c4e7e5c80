#include "dsp/fx/Processor.h"

#include "core/DenormalGuard.h"
#include "core/EffectCatalog.h"

#include <algorithm>
#include <cmath>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace cv::dsp::fx {

namespace {

#if defined(__x86_64__) || defined(__i386__)
// Upper halves of the AVX registers left in use by code that ran before (a library's
// wide kernels) make every SSE instruction after a call into the math library's FMA
// variants wait on a state merge: a per-sample sin or pow then costs ten times its
// price. Clearing them once per block costs nothing measurable.
__attribute__((target("avx"))) void clearUpperVectorHalves()
{
    _mm256_zeroupper();
}
const bool kHasAvx = __builtin_cpu_supports("avx");
#endif

} // namespace

void Processor::prepare(const core::ProcessSpec &spec)
{
    m_spec = spec;
    m_spec.sampleRate = std::clamp(m_spec.sampleRate, 1000, 384000);
    m_spec.channels = std::clamp(m_spec.channels, 1, 8);
    m_spec.maxBlockFrames = std::max<core::Frames>(m_spec.maxBlockFrames, 1);
    allocate();
    m_prepared = true;
    updateCoefficients();
    clearState();
    snapSmoothers();
    m_snapPending = true;
}

void Processor::setParams(const core::ParamValues &values)
{
    // Values from a hand-edited file or a script may not have passed the catalog. A NaN or
    // an infinity would run through every formula into the audio (and stay in feedback
    // paths for good), so such a number counts as absent, and an absent number takes the
    // default its descriptor states. The copy is made only in that case. The render graph
    // calls this on the rendering thread, where nothing may be copied: its plans hold values
    // core::normalizeParams made complete and sound, so the copy never happens there (the
    // engine's allocation test feeds it such values).
    if (core::hasEveryNumber(m_parameters, values))
        readParams(values);
    else
        readParams(core::withDefaults(m_parameters, values));
    if (!m_prepared)
        return;
    updateCoefficients();
    if (m_snapPending)
        snapSmoothers();
}

void Processor::process(const core::AudioBlock &block) noexcept
{
    if (!m_prepared || block.frames <= 0 || block.channelCount <= 0 || !block.channels)
        return;
    m_snapPending = false;
    // The control word is per thread and the caller's setting must survive the block.
    const core::DenormalGuard guard;
#if defined(__x86_64__) || defined(__i386__)
    if (kHasAvx)
        clearUpperVectorHalves();
#endif
    processBlock(block);
}

void Processor::reset()
{
    if (!m_prepared)
        return;
    clearState();
    snapSmoothers();
    m_snapPending = true;
}

} // namespace cv::dsp::fx
