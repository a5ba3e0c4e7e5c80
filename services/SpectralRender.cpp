/*
 * Applies effects to a time and frequency selection and stores the changed stretch as a temporary
 * block. The selection becomes a dsp region, which decides the span of audio to read; the effect
 * chain renders that whole span into memory, and a second pass over STFT frames fades the masked
 * bins towards it. The result goes back as a RenderedEdit for the caller to apply, so the document
 * itself isn't touched here. Soloing a selection uses the same region and options, but only scales
 * the bins of a buffer by the mask.
 */
#include "services/SpectralRender.h"

#include "dsp/MemorySource.h"
#include "dsp/SpectralEdit.h"
#include "dsp/StftKernel.h"
#include "model/DocumentSource.h"
#include "services/BlockStoreImpl.h"
#include "services/EffectChain.h"
#include "services/SelectionSource.h"
#include "services/ServiceText.h"
#include "services/TempBlockWriter.h"

#include <algorithm>

namespace cv::services {

namespace {

// Shared by rendering and soloing. CrossFade builds its own kernel with the same size, Hann window
// and quarter hop; these must stay in step, or its bins would not match those of the frames it
// changes.
dsp::SpectralEditOptions editOptions(int sampleRate)
{
    dsp::SpectralEditOptions options;
    options.fftSize = spectralFftSize(sampleRate);
    options.overlap = 4;
    options.window = dsp::WindowHann;
    options.passes = 1;
    options.contextFrames = 0;
    return options;
}

// A failure with a reason: ok and cancelled keep their defaults.
RenderedEdit refusedSpectral(const QString &reason)
{
    RenderedEdit edit;
    edit.error = reason;
    return edit;
}

// Tells the two apart by the text alone: a step that stopped without an error message counts as
// cancelled.
RenderedEdit failedOrCancelled(const QString &error)
{
    RenderedEdit edit;
    edit.error = error;
    edit.cancelled = error.isEmpty();
    return edit;
}

bool anyAbove(const float *mask, int bins)
{
    return std::any_of(mask, mask + bins, [](float m) { return m > 0.0f; });
}

// Moves every masked bin of a frame towards the same bin of the processed signal at the
// same document positions, by the mask's weight.
class CrossFade
{
public:
    // Keeps a reference to the processed audio, which must outlive this object. The work buffer
    // has two floats more than the FFT size because it also takes the spectrum: 2048 samples give
    // 1025 complex bins, or 2050 floats.
    CrossFade(const core::AudioBuffer &processed, core::Frames spanStart, int fftSize)
        : m_processed(processed), m_spanStart(spanStart),
          m_kernel(dsp::StftSettings{fftSize, fftSize / 4, dsp::WindowHann, dsp::WindowHann, 8.6}),
          m_work(size_t(fftSize) + 2, 0.0f)
    {
    }

    void operator()(dsp::StftFrame &frame, const float *mask)
    {
        // Saves a transform per channel for frames the selection doesn't touch.
        if (!anyAbove(mask, frame.bins))
            return;
        const int n = frame.fftSize;
        for (int c = 0; c < std::min(frame.channels, m_processed.channels); ++c) {
            const float *source = m_processed.channel(c);
            for (int j = 0; j < n; ++j) {
                // Turns a document position into an index of the processed span: with the span at
                // 4000, a frame at 5000 starts reading at 1000. Frames can reach past either end
                // of the span, where silence stands in.
                const core::Frames at = frame.position + j - m_spanStart;
                m_work[size_t(j)] = at >= 0 && at < m_processed.frames ? source[at] : 0.0f;
            }
            // Transforms in place: the samples just gathered are replaced by their spectrum.
            m_kernel.analyze(m_work.data(), m_work.data());
            float *bins = frame.spectra[c];
            for (int b = 0; b < frame.bins; ++b) {
                const float m = mask[b];
                if (m <= 0.0f)
                    continue;
                // A linear blend of the real part, then of the imaginary part. At weight 0.25 a
                // value of 2 with a processed value of 4 becomes 2.5; weight 1 gives the processed
                // value.
                bins[2 * b] += m * (m_work[size_t(2 * b)] - bins[2 * b]);
                bins[2 * b + 1] += m * (m_work[size_t(2 * b + 1)] - bins[2 * b + 1]);
            }
        }
    }

private:
    const core::AudioBuffer &m_processed;
    core::Frames m_spanStart;
    dsp::StftKernel m_kernel;
    std::vector<float> m_work;
};

// The request rendered over the span into memory, each delivered piece at a running cursor.
bool renderSpan(EffectChain &chain, core::AudioSource &input, core::Frames spanStart, core::Frames spanLength,
                core::AudioBuffer *processed, const core::ProgressFn &progress, QString *error)
{
    processed->reset(input.channelCount(), spanLength);
    core::Frames cursor = 0;
    const auto sink = [&](const core::AudioBuffer &buffer, core::Frames frames) {
        // Cuts a piece that would run past the span: with 1000 frames, the cursor at 800 and 512
        // delivered, 200 are copied. Later pieces then copy nothing.
        const core::Frames n = std::min(frames, processed->frames - cursor);
        for (int c = 0; c < std::min(buffer.channels, processed->channels) && n > 0; ++c)
            std::copy_n(buffer.channel(c), n, processed->channel(c) + cursor);
        cursor += std::max<core::Frames>(0, n);
        // The sink never stops the render; cancelling works through the progress function.
        return true;
    };
    return chain.render(input, spanStart, spanLength, sink, progress, error);
}

} // namespace

// The size grows with the rate so that bins stay of similar width: about 21.5 Hz at 44100 with
// 2048, and 23.4 Hz at both 96000 with 4096 and 192000 with 8192.
int spectralFftSize(int sampleRate)
{
    if (sampleRate < 22050)
        return 1024;
    if (sampleRate <= 48000)
        return 2048;
    if (sampleRate <= 96000)
        return 4096;
    return 8192;
}

dsp::SpectralRegion makeSpectralRegion(const model::WaveSelectionState &selection, model::FrameRange range,
                                       double timeFeather, double frequencyFeather)
{
    timeFeather = std::max(0.0, timeFeather);
    frequencyFeather = std::max(0.0, frequencyFeather);
    // A polygon needs at least three points; a free-form selection with fewer falls through to the
    // band. The polygon takes its times from its own points, so range matters only for the band.
    if (selection.spectralMode == model::SpectralMode::FreeForm && selection.points.size() > 2) {
        std::vector<dsp::SpectralPoint> points;
        for (const model::SpectralPoint &p : selection.points)
            points.push_back({double(p.frame), p.frequency});
        return dsp::SpectralRegion::fromPolygon(points, timeFeather, frequencyFeather);
    }
    // The two frequencies may come in either order, and the band needs the lower one first.
    const double low = std::min(selection.lowFrequency, selection.highFrequency);
    const double high = std::max(selection.lowFrequency, selection.highFrequency);
    return dsp::SpectralRegion::fromBand(range.start, range.start + range.length, low, high, timeFeather,
                                         frequencyFeather);
}

// Works on the snapshot, so edits made meanwhile do not disturb it. Each step returns early with
// an error or a cancellation, and a block is created only once all the processing has succeeded.
RenderedEdit renderSpectral(const std::shared_ptr<const model::WaveData> &snapshot, BlockStoreImpl *store,
                            const EffectRequest &request, const model::WaveSelectionState &selection,
                            model::FrameRange range, const QList<int> &channels, unsigned channelMask,
                            const core::ProgressFn &progress)
{
    model::DocumentSource document(snapshot, store);
    SelectionSource input(&document, channels);
    const dsp::SpectralRegion region =
        makeSpectralRegion(selection, range, request.spectralTimeFeather, request.spectralFrequencyFeather);
    if (region.isEmpty())
        return refusedSpectral(serviceText("The spectral selection is empty."));
    const dsp::SpectralEditOptions options = editOptions(snapshot->sampleRate);
    core::Frames spanStart = 0, spanLength = 0;
    // The span comes from the region and the FFT options, limited by the input's length, and the
    // effects are rendered over exactly this span.
    dsp::spectralReadRange(region, options, input.frameCount(), &spanStart, &spanLength);
    if (spanLength < 1)
        return refusedSpectral(serviceText("The spectral selection is outside the audio."));

    EffectChain chain;
    QString error;
    if (!request.prepare(snapshot->sampleRate, int(channels.size()), spanLength, false, &chain, &error))
        return refusedSpectral(error);
    core::AudioBuffer processed;
    // The effects take the first 0.6 of the progress, the spectral pass the next 0.35 and the
    // block writer the rest, so half of the spectral pass reports 0.775. Without a progress
    // function the work simply goes on.
    const auto renderProgress = [&](double f) { return !progress || progress(0.6 * f); };
    if (!renderSpan(chain, input, spanStart, spanLength, &processed, renderProgress, &error))
        return failedOrCancelled(error);

    CrossFade crossFade(processed, spanStart, options.fftSize);
    core::AudioBuffer out;
    core::Frames outStart = 0;
    const auto editProgress = [&](double f) { return !progress || progress(0.6 + 0.35 * f); };
    // Passed by reference so that the kernel and the work buffer are not copied.
    if (!dsp::processRegion(input, region, std::ref(crossFade), &out, &outStart, options, editProgress, &error))
        return failedOrCancelled(error);
    if (out.frames < 1)
        return refusedSpectral(serviceText("The spectral selection is outside the audio."));

    TempBlockWriter writer(store, out.channels, snapshot->sampleRate);
    if (!writer.writeBuffer(out))
        return refusedSpectral(writer.errorString());
    RenderedEdit edit;
    edit.blockId = writer.finish(&edit.peaks, &error, core::partOfProgress(progress, 0.95, 1.0));
    if (edit.blockId == 0)
        return failedOrCancelled(error);
    edit.ok = true;
    edit.title = request.title();
    // Records which state was rendered, so that applying can tell whether the document has changed
    // since.
    edit.identity = snapshot->revision;
    // The stretch the spectral pass returned, not the selected range; the block's frames belong at
    // this position.
    edit.range = {outStart, out.frames};
    edit.channelMask = channelMask;
    edit.frames = out.frames;
    return edit;
}

// Returns true when there is nothing to solo, leaving the buffer as it is. On false the buffer is
// unchanged too, because the result is built apart and moved in only at the end.
bool soloSpectralSelection(core::AudioBuffer *buffer, int sampleRate, core::Frames bufferStart,
                           const model::WaveSelectionState &selection)
{
    if (buffer->channels < 1 || buffer->frames < 1 || selection.spectralMode == model::SpectralMode::None)
        return true;
    // The selection is in document positions and the buffer starts at bufferStart, so both the
    // range and the points are shifted: with the buffer at 10000, frame 12000 becomes 2000.
    model::WaveSelectionState shifted = selection;
    shifted.range.start -= bufferStart;
    for (model::SpectralPoint &p : shifted.points)
        p.frame -= bufferStart;
    // The part of the selection inside the buffer: one lying wholly outside leaves nothing.
    const core::Frames from = std::clamp<core::Frames>(shifted.range.start, 0, buffer->frames);
    // The lower bound is from, so the length can't be negative. In a buffer of 4096 frames, a
    // shifted start of -500 with length 1500 gives 0 to 1000, and a start of 5000 gives an empty
    // range at 4096.
    const core::Frames to = std::clamp<core::Frames>(shifted.range.start + shifted.range.length, from, buffer->frames);
    const model::FrameRange range{from, to - from};
    const dsp::SpectralRegion region = makeSpectralRegion(shifted, range, 0.0, 0.0);
    core::AudioBuffer out(buffer->channels, buffer->frames);
    if (region.isEmpty()) {
        *buffer = std::move(out);
        return true;
    }
    const auto keepMasked = [](dsp::StftFrame &frame, const float *mask) {
        for (int c = 0; c < frame.channels; ++c) {
            float *bins = frame.spectra[c];
            for (int b = 0; b < frame.bins; ++b) {
                bins[2 * b] *= mask[b];
                bins[2 * b + 1] *= mask[b];
            }
        }
    };
    dsp::MemorySource source(*buffer, sampleRate);
    core::AudioBuffer kept;
    core::Frames keptStart = 0;
    if (!dsp::processRegion(source, region, keepMasked, &kept, &keptStart, editOptions(sampleRate), {}, nullptr))
        return false;
    // The kept stretch may not line up with the buffer, so only the overlap is copied. With
    // keptStart 300 and 1000 kept frames, buffer frames 300 to 1299 take kept frames 0 to 999.
    const core::Frames first = std::max<core::Frames>(0, keptStart);
    const core::Frames last = std::min(buffer->frames, keptStart + kept.frames);
    for (int c = 0; c < std::min(out.channels, kept.channels); ++c) {
        for (core::Frames f = first; f < last; ++f)
            out.channel(c)[f] = kept.channel(c)[f - keptStart];
    }
    *buffer = std::move(out);
    return true;
}

} // namespace cv::services
