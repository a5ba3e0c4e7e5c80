/*
 * Edits audio inside a time-frequency region by transforming overlapping windows, letting a
 * callback alter their spectra and adding only the change back to the input. applySpectralGain
 * supplies such a callback to processRegion, which sizes a buffer and hands a copying sink to
 * runSpectralEdit, where the frame loop lives. In the last pass each frame adds its change to a
 * sliding accumulator, whose oldest hop is then complete and goes to the sink. processRegion and
 * runSpectralEdit both take their span from spectralReadRange, so buffer and chunks line up.
 */
#include "dsp/SpectralEdit.h"

#include "dsp/BlockReader.h"
#include "dsp/RealFft.h"
#include "dsp/StftKernel.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace cv::dsp {

namespace {

// Matches the 32 bits of the region's channel mask. Channels from 32 on are still analysed and
// delivered, but come out as they went in.
constexpr int EditableChannels = 32;
// Feathers beyond this many frames change nothing but would overflow the frame arithmetic.
constexpr double LargestFeather = 1e15;

QString spectralEditText(const char *text)
{
    return QCoreApplication::translate("cv::dsp::SpectralEdit", text);
}

bool spectralEditFail(QString *error, const char *text)
{
    if (error)
        *error = spectralEditText(text);
    return false;
}

bool readFailed(core::AudioSource &source, QString *error)
{
    if (error) {
        const QString text = source.errorString();
        *error = text.isEmpty() ? spectralEditText(QT_TRANSLATE_NOOP("cv::dsp::SpectralEdit", "The audio could not be read.")) : text;
    }
    return false;
}

// These limits also keep the hop at 1 or more: the smallest size, 16, with the largest overlap,
// 16, gives exactly 1.
bool optionsValid(const SpectralEditOptions &o)
{
    return RealFft::isValidSize(o.fftSize) && o.fftSize >= 16
        && (o.overlap == 2 || o.overlap == 4 || o.overlap == 8 || o.overlap == 16) && o.window >= WindowRectangular
        && o.window <= WindowFlatTop && o.passes >= 1 && o.contextFrames >= 0;
}

// Integer division rounds toward zero, which is wrong for frames before the start of the audio: -1
// / 512 gives 0, and the correction makes it -1. The divisor must be positive.
qint64 floorDiv(qint64 a, qint64 b)
{
    const qint64 q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

qint64 ceilDiv(qint64 a, qint64 b)
{
    const qint64 q = a / b;
    return (a % b != 0 && a > 0) ? q + 1 : q;
}

} // namespace

SpectralFrameRange spectralFrameRange(const SpectralRegion &region, const SpectralEditOptions &options)
{
    SpectralFrameRange r;
    if (options.overlap <= 0 || options.fftSize <= 0)
        return r;
    r.hop = options.fftSize / options.overlap;
    if (r.hop <= 0)
        return r;
    // Compared so that a NaN feather counts as none rather than reaching the conversion.
    const double feather = region.timeFeather > 0.0 ? std::min(region.timeFeather, LargestFeather) : 0.0;
    // The half hop takes in frames centred just outside the region. With start 10000, end 12000,
    // no feather and hop 512, pad is 256, first is floor(9744 / 512) = 19 and last is ceil(12256 /
    // 512) = 24.
    const qint64 pad = qint64(std::ceil(feather)) + r.hop / 2;
    r.first = floorDiv(region.start - pad, r.hop);
    r.last = ceilDiv(region.end + pad, r.hop);
    return r;
}

void spectralReadRange(const SpectralRegion &region, const SpectralEditOptions &options, core::Frames totalFrames,
                       qint64 *start, qint64 *length)
{
    qint64 s = 0;
    qint64 n = 0;
    if (!region.isEmpty() && optionsValid(options)) {
        const SpectralFrameRange r = spectralFrameRange(region, options);
        const qint64 half = options.fftSize / 2;
        const qint64 total = std::max<qint64>(totalFrames, 0);
        // The outermost frames reach half a window beyond their centres. Frames 19 to 24 with size
        // 2048 and hop 512 give 8704 to 13312, cut to the source; a region far outside it ends up
        // with length 0.
        s = std::clamp(r.first * r.hop - half, qint64(0), total);
        const qint64 e = std::clamp(r.last * r.hop + half, qint64(0), total);
        n = std::max<qint64>(e - s, 0);
    }
    if (start)
        *start = s;
    if (length)
        *length = n;
}

bool runSpectralEdit(core::AudioSource &source, const SpectralRegion &region, const SpectralEditFn &edit,
                     const SpectralSinkFn &sink, const SpectralEditOptions &options,
                     const core::ProgressFn &progress, QString *error)
{
    const int channels = source.channelCount();
    if (region.isEmpty() || !optionsValid(options) || channels < 1 || !edit || !sink)
        return spectralEditFail(error, QT_TRANSLATE_NOOP("cv::dsp::SpectralEdit",
                                             "The spectral selection is empty or the settings are invalid."));
    const int n = options.fftSize;
    const int hop = n / options.overlap;
    const StftKernel kernel(StftSettings{n, hop, options.window, options.window, 8.6});
    if (!kernel.valid() || !kernel.canReconstruct())
        return spectralEditFail(error, QT_TRANSLATE_NOOP("cv::dsp::SpectralEdit",
                                             "This window cannot be used for spectral editing."));

    const double rate = source.sampleRate();
    const qint64 total = std::max<qint64>(source.frameCount(), 0);
    const double binWidth = rate / n;
    const SpectralFrameRange range = spectralFrameRange(region, options);
    qint64 readStart = 0;
    qint64 readLength = 0;
    spectralReadRange(region, options, total, &readStart, &readLength);
    // No part of the source is within reach, which counts as success: the sink is not called and
    // *error stays as it was.
    if (readLength <= 0)
        return true;
    const qint64 readEnd = readStart + readLength;
    const qint64 half = n / 2;

    // Only frames that touch the source.
    const qint64 firstFrame = std::max(range.first - options.contextFrames, -(half / hop) + 1);
    // For 48000 source frames, half 1024 and hop 512, frame 95 starts at 47616 and is the last to
    // touch the source, as frame 96 would start at 48128.
    const qint64 lastFrame = std::min(range.last + options.contextFrames, floorDiv(total + half - 1, hop));
    if (lastFrame < firstFrame)
        return true;
    const qint64 frameCount = lastFrame - firstFrame + 1;

    const int bins = n / 2 + 1;
    const size_t spectrumFloats = static_cast<size_t>(n + 2);
    std::vector<std::vector<float>> spectra(static_cast<size_t>(channels), std::vector<float>(spectrumFloats));
    std::vector<std::vector<float>> reference(static_cast<size_t>(channels), std::vector<float>(spectrumFloats));
    // Holds the summed changes for the n samples from the current frame's position on, and moves
    // along with it by one hop.
    std::vector<std::vector<float>> accumulator(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(n)));
    std::vector<float *> spectrumPointers(static_cast<size_t>(channels));
    for (int c = 0; c < channels; ++c)
        spectrumPointers[size_t(c)] = spectra[size_t(c)].data();
    std::vector<float> scratch(static_cast<size_t>(n));
    std::vector<float> mask(static_cast<size_t>(bins));
    std::vector<float> bandWeights;
    // A band's weight is a time part times a frequency part, so the frequency part is computed
    // once here. A polygon has no such split and is evaluated for each bin of the frames in range.
    if (!region.isPolygon()) {
        bandWeights.resize(static_cast<size_t>(bins));
        for (int b = 0; b < bins; ++b)
            bandWeights[size_t(b)] = edgeWeight(b * binWidth, region.low, region.high, region.frequencyFeather);
    }
    core::AudioBuffer chunk;
    BlockReader reader(source, std::max<qint64>(n, 65536));

    // Hands [from, to) - inside the frame read at `pos` - to the sink as input plus the
    // accumulated difference. Where no difference arrived the input is copied as it is,
    // so even a negative zero survives.
    auto deliver = [&](const float *const *in, qint64 pos, qint64 from, qint64 to) {
        if (to <= from)
            return true;
        const qint64 count = to - from;
        // The buffer is reused from chunk to chunk, so a sink has to copy what it wants to keep.
        if (chunk.frames != count || chunk.channels != channels)
            chunk.reset(channels, count);
        const qint64 offset = from - pos;
        for (int c = 0; c < channels; ++c) {
            const float *x = in[c] + offset;
            const float *acc = accumulator[size_t(c)].data() + offset;
            float *y = chunk.channel(c);
            for (qint64 i = 0; i < count; ++i)
                y[i] = acc[i] == 0.0f ? x[i] : x[i] + acc[i];
        }
        return sink(from, chunk);
    };

    StftFrame frame;
    frame.spectra = spectrumPointers.data();
    frame.channels = channels;
    frame.bins = bins;
    frame.fftSize = n;
    frame.binWidth = binWidth;
    const qint64 keep = n - hop;

    // Each pass analyses the unedited source again and only the last one produces output. An edit
    // that needs several passes has to carry its findings over itself, as changes to earlier
    // spectra are dropped.
    for (int pass = 0; pass < options.passes; ++pass) {
        const bool lastPass = pass == options.passes - 1;
        frame.pass = pass;
        for (qint64 k = firstFrame; k <= lastFrame; ++k) {
            const qint64 pos = k * hop - half;
            const float *const *in = reader.read(pos, n);
            if (!in)
                return readFailed(source, error);

            if (k < range.first || k > range.last) {
                std::fill(mask.begin(), mask.end(), 0.0f);
            } else {
                // Frames centred just outside the span still carry its edge samples, so
                // they weigh as if centred on the edge.
                qint64 t = k * hop;
                // With hop 512 and start 1000, a frame centred on 768 is within 256 of the start
                // and gets full time weight. Without this, a region shorter than a hop could fall
                // between two centres and be missed.
                if (region.start - hop / 2 <= t && t < region.start)
                    t = region.start;
                else if (region.end - 1 < t && t <= region.end - 1 + hop / 2)
                    t = region.end - 1;
                if (region.isPolygon()) {
                    for (int b = 0; b < bins; ++b)
                        mask[size_t(b)] = region.weightAt(double(t), b * binWidth);
                } else {
                    const float w = edgeWeight(double(t), double(region.start), double(region.end - 1),
                                               region.timeFeather);
                    for (int b = 0; b < bins; ++b)
                        mask[size_t(b)] = w * bandWeights[size_t(b)];
                }
            }

            // Channels the region does not select are analysed too, so the edit can look at them.
            // The reference is copied before the edit runs because the spectra are changed in
            // place.
            for (int c = 0; c < channels; ++c) {
                kernel.analyze(in[c], spectra[size_t(c)].data());
                if (lastPass)
                    reference[size_t(c)] = spectra[size_t(c)];
            }
            frame.index = k - firstFrame;
            frame.position = pos;
            edit(frame, mask.data());

            if (lastPass) {
                for (int c = 0; c < channels && c < EditableChannels; ++c) {
                    float *spec = spectra[size_t(c)].data();
                    const float *ref = reference[size_t(c)].data();
                    // Whatever the edit wrote to an unselected channel is discarded. An unchanged
                    // spectrum is skipped so that no rounding residue from synthesis reaches the
                    // accumulator.
                    if (!region.editsChannel(c) || std::memcmp(spec, ref, spectrumFloats * sizeof(float)) == 0)
                        continue;
                    // The transform is linear, so synthesising the difference of the spectra gives
                    // the difference of the signals: a value halved from 2 to 1 contributes -1.
                    for (size_t i = 0; i < spectrumFloats; ++i)
                        spec[i] -= ref[i];
                    kernel.synthesize(spec, scratch.data());
                    float *acc = accumulator[size_t(c)].data();
                    for (int i = 0; i < n; ++i)
                        acc[i] += scratch[size_t(i)];
                }
                // Later frames start at pos + hop or beyond, so the first hop of the accumulator
                // is final. It has to go out before the shift below overwrites it.
                if (!deliver(in, pos, std::max(readStart, pos), std::min(readEnd, pos + hop)))
                    return false;
                for (auto &acc : accumulator) {
                    std::copy(acc.begin() + hop, acc.end(), acc.begin());
                    std::fill(acc.begin() + keep, acc.end(), 0.0f);
                }
            }

            // Sixteen frames into the second of two passes of 100 frames, the progress is 116 /
            // 200 = 0.58. A false answer cancels the run and leaves *error untouched.
            const qint64 done = k - firstFrame;
            if (done % 16 == 15 && progress
                && !progress(double(pass * frameCount + done + 1) / double(options.passes * frameCount)))
                return false;
        }
    }

    // The accumulator still holds n - hop samples that no further frame will add to. They run up
    // to lastFrame * hop + half, which covers the rest of the read range.
    if (keep > 0) {
        const qint64 pos = (lastFrame + 1) * hop - half;
        const float *const *in = reader.read(pos, keep);
        if (!in)
            return readFailed(source, error);
        if (!deliver(in, pos, std::max(readStart, pos), std::min(readEnd, pos + keep)))
            return false;
    }
    if (progress)
        progress(1.0);
    return true;
}

bool processRegion(core::AudioSource &source, const SpectralRegion &region, const SpectralEditFn &edit,
                   core::AudioBuffer *out, core::Frames *outStart, const SpectralEditOptions &options,
                   const core::ProgressFn &progress, QString *error)
{
    if (!out)
        return false;
    qint64 readStart = 0;
    qint64 readLength = 0;
    spectralReadRange(region, options, source.frameCount(), &readStart, &readLength);
    const int channels = std::max(source.channelCount(), 0);
    // Sized before the run and filled chunk by chunk, so after a failure or cancel it may hold
    // only part of the edit.
    out->reset(channels, readLength);
    if (outStart)
        *outStart = readStart;
    const auto sink = [&](qint64 position, const core::AudioBuffer &chunk) {
        const int shared = std::min(chunk.channels, out->channels);
        // Chunk positions count from the start of the source: with readStart 8704, a chunk at 9216
        // goes to offset 512.
        const qint64 at = position - readStart;
        const qint64 count = std::min(chunk.frames, out->frames - at);
        if (at < 0 || count <= 0)
            return true;
        for (int c = 0; c < shared; ++c)
            std::copy_n(chunk.channel(c), count, out->channel(c) + at);
        return true;
    };
    return runSpectralEdit(source, region, edit, sink, options, progress, error);
}

bool applySpectralGain(core::AudioSource &source, const SpectralRegion &region, double gainDb,
                       core::AudioBuffer *out, core::Frames *outStart, const SpectralEditOptions &options,
                       const core::ProgressFn &progress, QString *error)
{
    // A NaN or infinite boost would fill the region with non-finite samples.
    if (std::isnan(gainDb) || (std::isinf(gainDb) && gainDb > 0.0)) {
        if (out)
            *out = core::AudioBuffer();
        return spectralEditFail(error, QT_TRANSLATE_NOOP("cv::dsp::SpectralEdit",
                                             "The spectral selection is empty or the settings are invalid."));
    }
    // Decibels cannot be interpolated down to silence, so there the amplitude fades linearly
    // instead: a weight of 0.25 leaves 0.75.
    const bool silence = gainDb <= -144.0;
    // The gain as a power of two, so that scaling the exponent by the weight interpolates in
    // decibels: -12 dB at weight 0.5 becomes -6 dB, a factor of about 0.5.
    const float log2Gain = float(gainDb / 20.0 * std::log2(10.0));
    const auto edit = [&](StftFrame &frame, const float *mask) {
        for (int c = 0; c < frame.channels && c < EditableChannels; ++c) {
            if (!region.editsChannel(c))
                continue;
            float *bins = frame.spectra[c];
            for (int b = 0; b < frame.bins; ++b) {
                const float w = mask[b];
                if (w <= 0.0f)
                    continue;
                const float g = silence ? 1.0f - w : std::exp2(w * log2Gain);
                // Real and imaginary parts take the same factor, which keeps the phase.
                bins[2 * b] *= g;
                bins[2 * b + 1] *= g;
            }
        }
    };
    return processRegion(source, region, edit, out, outStart, options, progress, error);
}

} // namespace cv::dsp
