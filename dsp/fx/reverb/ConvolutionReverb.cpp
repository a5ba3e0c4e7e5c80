/*
 * Convolves audio with a built-in or supplied impulse response, in real time and offline.
 * trimImpulse cuts the impulse and brings it to the processing rate; buildEngine shapes its decay,
 * measures its loudness and binds a kernel to each channel's convolver. processBlock runs those
 * convolvers, then applies pre-delay, stereo width and mix. allocate builds the first engine
 * directly; later impulse changes go through updateCoefficients, which posts them to a worker in
 * real time and builds at once offline. The reverb owns the engine in use, and adopt is the one
 * place that replaces it.
 */
#include "dsp/fx/reverb/ConvolutionReverb.h"

#include "core/ReadToBuffer.h"
#include "dsp/ImpulseResponse.h"
#include "dsp/SincKernel.h"
#include "dsp/fx/BackgroundBuilder.h"
#include "dsp/fx/ProcessorOffline.h"
#include "dsp/fx/reverb/ConvolutionKernel.h"
#include "dsp/fx/reverb/PartitionedConvolver.h"

#include <QCoreApplication>
#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace cv::dsp::fx {

namespace {

constexpr double kConvolutionPi = 3.141592653589793;
constexpr double kMaxSeconds = 20.0;

QString unreadableText()
{
    return QCoreApplication::translate("cv::dsp::fx::ConvolutionReverb", "The impulse response could not be read.");
}

} // namespace

// Everything the convolution needs for one impulse: built whole on one thread, then
// handed to the processing thread, which only runs it.
struct ConvolutionReverb::Engine {
    // Indexed by impulse channel. Entries that no output channel uses are null once the engine is
    // built.
    std::vector<std::shared_ptr<const ConvolutionKernel>> kernels;
    std::array<PartitionedConvolver, 8> convolvers;
    core::Frames kernelLength = 0;
    double loudnessGain = 1.0;
    // False when the impulse could not be read; the engine then has no kernels and processBlock
    // must not run its convolvers.
    bool usable = true;
};

namespace {

// The impulse at the processor's rate, trimmed: `samples` holds the channels from the
// trim start on (up to 20 s, so the decay can be measured beyond a short length).
struct TrimmedImpulse {
    core::AudioBuffer samples;
    core::Frames length = 0;
    bool cut = false;
};

// Trimming happens at the impulse's own rate so that only what is kept gets resampled:
// frame counts come from files and scripts and must not size a huge resampled buffer.
bool trimImpulse(const ConvolutionReverb::ImpulseSettings &settings, int rate, int channels, TrimmedImpulse *out)
{
    core::AudioBuffer impulse;
    int impulseRate = rate;
    if (settings.source == 3) {
        if (!readImpulseResponse(settings.data, &impulse, &impulseRate))
            return false;
        // The resampler's ratio is limited; outside it the impulse would come out at the
        // wrong pitch and length.
        const double ratio = double(rate) / impulseRate;
        if (ratio != 1.0 && clampResampleRatio(ratio) != ratio)
            return false;
    } else {
        // Any source other than 0, 2 and 3 falls back to the hall.
        const BuiltinImpulse kind = settings.source == 0 ? BuiltinRoom : settings.source == 2 ? BuiltinPlate : BuiltinHall;
        impulse = builtinImpulse(kind, rate, std::min(channels, 3));
    }
    // Guarantees at least one frame, without which the upper bound frames - 1 below would be
    // negative.
    if (impulse.channels <= 0 || impulse.frames <= 0)
        impulse.reset(1, 1);

    const core::Frames frames = impulse.frames;
    const core::Frames start =
        std::clamp<core::Frames>(std::llround(settings.trimStart * 0.001 * impulseRate), 0, frames - 1);
    const core::Frames available = frames - start;
    const core::Frames cap = core::Frames(impulseRate * kMaxSeconds);
    const double percent = std::clamp(settings.length, 0.0, 100.0);
    // The percentage applies to what remains after the trim start: with 1000 frames left, 25 gives
    // 250 frames, and 0 still gives 1.
    core::Frames length = std::clamp<core::Frames>(std::llround(available * percent * 0.01), 1, available);
    length = std::min(length, cap);
    const core::Frames kept = std::min(available, std::max<core::Frames>(cap, 1));

    core::AudioBuffer segment(impulse.channels, kept);
    for (int c = 0; c < impulse.channels; ++c)
        std::memcpy(segment.channel(c), impulse.channel(c) + start, size_t(kept) * sizeof(float));
    // Releases the full impulse before resampling, so that a long file and the resampled copy are
    // not held together.
    impulse = core::AudioBuffer();

    // Decided while both counts are still at the impulse's own rate; after resampling they could
    // no longer be compared.
    out->cut = length < available;
    if (impulseRate != rate) {
        segment = resampleBuffer(segment, impulseRate, rate, 2);
        // Keeps the impulse's loudness: resampling keeps sample values, so energy per
        // second would change with the rate.
        const float scale = float(double(impulseRate) / rate);
        // From 96000 to 48000 Hz the factor is 2, which makes up for the sum running over half as
        // many samples.
        for (float &v : segment.samples)
            v *= scale;
        length = std::llround(double(length) * rate / impulseRate);
    }
    const core::Frames targetCap = core::Frames(rate * kMaxSeconds);
    // The resampler's frame count need not match the rounded length exactly, so the length is held
    // to the frames that really exist.
    const core::Frames longest = std::max<core::Frames>(1, std::min<core::Frames>(segment.frames, targetCap));
    out->length = std::clamp<core::Frames>(length, 1, longest);
    if (segment.channels <= 0 || segment.frames <= 0)
        segment.reset(std::max(1, segment.channels), 1);
    out->samples = std::move(segment);
    return true;
}

// Returns an engine in every case; an impulse that cannot be used gives one with usable set to
// false, so callers test that flag and not the pointer.
std::unique_ptr<ConvolutionReverb::Engine> buildEngine(const ConvolutionReverb::ImpulseSettings &settings, int rate,
                                                       int channels)
{
    auto engine = std::make_unique<ConvolutionReverb::Engine>();
    TrimmedImpulse impulse;
    if (!trimImpulse(settings, rate, channels, &impulse)) {
        qWarning("Convolution reverb: %s The audio passes unchanged.", qPrintable(unreadableText()));
        engine->usable = false;
        return engine;
    }
    core::AudioBuffer &samples = impulse.samples;
    const core::Frames available = samples.frames;
    core::Frames length = impulse.length;

    // The decay setting is the wanted share of the natural decay time. At 50 percent, r adds
    // another 60 dB of loss over the c frames in which the impulse itself falls by 60 dB, so the
    // sum reaches 60 dB in half the time.
    const double w = std::clamp(settings.decay, 1.0, 100.0) * 0.01;
    double r = 1.0;
    if (w < 1.0) {
        // Measured on the first channel only and applied to all of them, which keeps the balance
        // between the channels as they decay.
        const core::Frames c = estimateDecayFrames(samples.channel(0), available);
        r = std::pow(10.0, (1.0 / w - 1.0) * -3.0 / double(c));
        // Where the extra decay reaches -120 dB the rest no longer matters.
        const core::Frames e = core::Frames(std::ceil(2.0 * double(c) * w / (1.0 - w)));
        length = std::min(length, std::max<core::Frames>(e, 1));
    }
    const bool cut = impulse.cut || length < available;
    // A shortened impulse would end in a step, so its last 5 ms are faded, 240 frames at 48 kHz.
    // The fade takes at most a quarter of the length and vanishes below 4 frames.
    const core::Frames fade = cut ? std::min<core::Frames>(core::Frames(rate * 0.005), length / 4) : 0;

    double energy = 0.0;
    engine->kernels.resize(static_cast<size_t>(samples.channels));
    for (int ch = 0; ch < samples.channels; ++ch) {
        float *x = samples.channel(ch);
        double d = 1.0;
        for (core::Frames j = 0; j < length; ++j) {
            double gain = d;
            // Falling half of a raised cosine. With a fade of 3 the last gains are 0.854, 0.5 and
            // 0.146, before the decay factor d.
            if (j >= length - fade)
                gain = d * (0.5 - 0.5 * std::cos(double(length - j) * kConvolutionPi / double(fade + 1)));
            x[j] = float(x[j] * gain);
            // Summed after shaping, so the loudness gain fits the impulse that is really
            // convolved.
            energy += double(x[j]) * x[j];
            d *= r;
        }
        auto kernel = std::make_shared<ConvolutionKernel>();
        kernel->build(x, length, 0);
        engine->kernels[static_cast<size_t>(ch)] = std::move(kernel);
    }
    // The gain is the inverse root of the mean energy per channel: an energy of 4 gives 0.5. A
    // practically silent impulse keeps a gain of 1 and is not blown up.
    const double mean = energy / samples.channels;
    engine->loudnessGain = mean > 1e-18 ? std::clamp(1.0 / std::sqrt(mean), 0.001, 1000.0) : 1.0;
    engine->kernelLength = length;

    const int impulseChannels = samples.channels;
    // Output channels take impulse channels in turn, so a stereo impulse on 4 channels gives 0, 1,
    // 0, 1. The 6 and 8 channel layouts replace this below with a mapping by speaker pairs.
    int map[8];
    for (int k = 0; k < 8; ++k)
        map[k] = k % impulseChannels;
    if (channels == 6 || channels == 8) {
        const ReverbChannelGroups groups = groupReverbChannels(channels);
        for (int g = 0; g < groups.count; ++g) {
            const ReverbChannelGroup &group = groups.group[g];
            if (group.second >= 0) {
                map[group.first] = 0;
                // The remainder sends a mono impulse to both sides of the pair, as 1 % 1 is 0.
                map[group.second] = 1 % impulseChannels;
            } else {
                // Groups without a partner use the third impulse channel if there is one,
                // otherwise the first.
                map[group.first] = impulseChannels >= 3 ? 2 : 0;
            }
        }
    }
    // All kernels have the same length and so the same partition size. It is read here because the
    // first kernel must still exist.
    const int e = engine->kernels.front()->partitionSize;
    std::vector<bool> used(static_cast<size_t>(impulseChannels), false);
    for (int i = 0; i < channels && i < 8; ++i) {
        // Different start phases spread the FFT work of the channels over the period.
        engine->convolvers[static_cast<size_t>(i)].bind(engine->kernels[static_cast<size_t>(map[i])],
                                                        (i * e) / channels);
        used[static_cast<size_t>(map[i])] = true;
    }
    // Drops kernels that nothing was bound to, such as channels 2 and 3 of a four-channel impulse
    // on stereo output.
    for (int k = 0; k < impulseChannels; ++k)
        if (!used[static_cast<size_t>(k)])
            engine->kernels[static_cast<size_t>(k)].reset();
    return engine;
}

// What the builder thread needs for one set of kernels.
struct ImpulseRequest {
    ConvolutionReverb::ImpulseSettings settings;
    int rate = 48000;
    int channels = 2;
};

} // namespace

// Builds kernels for the real-time processor away from the audio thread; the processing
// thread takes a finished engine at the start of a block and hands the one it replaces
// back to be freed there.
struct ConvolutionReverb::Worker : BackgroundBuilder<ImpulseRequest, Engine> {
    // The build function captures nothing and works from the request alone, so it shares no state
    // with the reverb while audio runs.
    Worker()
        : BackgroundBuilder([](const ImpulseRequest &r) { return buildEngine(r.settings, r.rate, r.channels); })
    {
    }
};

ConvolutionReverb::ConvolutionReverb() = default;

ConvolutionReverb::~ConvolutionReverb()
{
    // The worker goes first; the engine in use is not the worker's and is deleted here.
    m_worker.reset();
    delete m_engine;
}

// Compares supplied data by address and size, not by content, which stays cheap for long files.
// Equal bytes in another buffer count as a change and cause a rebuild. For built-in sources the
// data is ignored.
bool ConvolutionReverb::ImpulseSettings::sameAs(const ImpulseSettings &other) const
{
    if (source != other.source || trimStart != other.trimStart || length != other.length || decay != other.decay)
        return false;
    return source != 3 || (data.constData() == other.data.constData() && data.size() == other.data.size());
}

void ConvolutionReverb::readParams(const core::ParamValues &values)
{
    m_impulse.source = int(std::lround(values.number(QStringLiteral("source"))));
    m_impulse.trimStart = values.number(QStringLiteral("irStart"));
    m_impulse.length = values.number(QStringLiteral("irLength"));
    m_impulse.decay = values.number(QStringLiteral("irDecay"));
    m_preDelay = values.number(QStringLiteral("preDelay"));
    m_width = values.number(QStringLiteral("width")) * 0.01;
    m_mix = values.number(QStringLiteral("mix")) * 0.01;
    m_normalize = values.number(QStringLiteral("normalize")) >= 0.5;
    m_lfe = values.number(QStringLiteral("lfe")) >= 0.5;
    // Without an "impulse" entry the data from an earlier call stays in place.
    const auto it = values.data.constFind(QStringLiteral("impulse"));
    if (it != values.data.cend()) {
        const QByteArray &data = it.value();
        if (data.constData() != m_impulse.data.constData() || data.size() != m_impulse.data.size())
            m_impulse.data = data;
    }
}

// Takes ownership of the engine. In real time the old one goes to the worker, so the audio thread
// does not free its memory; without a worker it is deleted on the spot.
void ConvolutionReverb::adopt(Engine *engine)
{
    Engine *old = m_engine;
    m_engine = engine;
    m_gainRamp.setTarget(m_normalize && m_engine ? m_engine->loudnessGain : 1.0);
    if (m_worker)
        m_worker->retire(old);
    else
        delete old;
}

void ConvolutionReverb::takeFinishedEngine()
{
    if (!m_worker)
        return;
    if (Engine *engine = m_worker->take())
        adopt(engine);
}

void ConvolutionReverb::allocate()
{
    const int rate = m_spec.sampleRate;
    const int channels = m_spec.channels;
    // Size of the wet buffers. Longer blocks are processed in pieces of this many frames.
    m_chunk = int(std::clamp<core::Frames>(m_spec.maxBlockFrames, 16, 8192));
    m_groups = groupReverbChannels(channels);
    for (int c = 0; c < 8; ++c) {
        if (c < channels) {
            // Room for the longest pre-delay of 250 ms plus 8 spare samples: 12008 at 48 kHz.
            m_preDelayLines[static_cast<size_t>(c)].allocate(8 + int(0.25 * rate));
            m_wet[static_cast<size_t>(c)].assign(static_cast<size_t>(m_chunk), 0.0f);
        } else {
            m_wet[static_cast<size_t>(c)] = std::vector<float>();
        }
    }
    const int rampLength = std::max(1, int(rate * 20 * 0.001));
    for (LinearRamp *ramp : {&m_mixRamp, &m_gainRamp, &m_widthRamp})
        ramp->length = rampLength;
    m_preDelayCurrent = m_preDelayTarget = m_preDelayStep = 0.0;
    m_preDelayRemaining = 0;
    // A new pre-delay is reached over 0.4 s, which is 19200 frames at 48 kHz.
    m_preDelayLength = std::max(1, int(rate * 0.4));

    // Settled before adopt is called below, since adopt uses m_worker to decide how the old engine
    // is freed.
    if (m_spec.offline) {
        m_worker.reset();
    } else {
        if (!m_worker)
            m_worker = std::make_unique<Worker>();
        m_worker->restart();
    }
    // Recorded so that the next updateCoefficients does not build the same impulse a second time.
    m_requested = m_impulse;
    // Built on the calling thread even for real time, so the first block already has an engine.
    adopt(buildEngine(m_impulse, rate, channels).release());
}

void ConvolutionReverb::updateCoefficients()
{
    if (!m_impulse.sameAs(m_requested)) {
        // Stored when the request is made, not when it is finished; otherwise each call during a
        // build would post it again.
        m_requested = m_impulse;
        if (m_spec.offline || !m_worker)
            adopt(buildEngine(m_impulse, m_spec.sampleRate, m_spec.channels).release());
        else
            m_worker->post({m_impulse, m_spec.sampleRate, m_spec.channels});
    }
    // Rounded to whole samples, so interpolation between samples happens only while the delay is
    // gliding.
    const double target = double(std::lround(std::clamp(m_preDelay, 0.0, 250.0) * 0.001 * m_spec.sampleRate));
    if (target != m_preDelayTarget) {
        m_preDelayTarget = target;
        m_preDelayRemaining = m_preDelayLength;
        // Starts from the current value, so a change during a glide continues without a jump. From
        // 0 to 4800 samples at 48 kHz the step is 0.25 per frame.
        m_preDelayStep = (target - m_preDelayCurrent) / m_preDelayLength;
    }
    m_mixRamp.setTarget(std::clamp(m_mix, 0.0, 1.0));
    // Covers a change of the normalize switch; a change of engine sets the same target in adopt.
    m_gainRamp.setTarget(m_normalize && m_engine ? m_engine->loudnessGain : 1.0);
    m_widthRamp.setTarget(std::clamp(m_width, 0.0, 1.0));
}

// Ends all glides at their targets, so that processing can start at the set values instead of
// moving towards them.
void ConvolutionReverb::snapSmoothers()
{
    m_preDelayCurrent = m_preDelayTarget;
    m_preDelayStep = 0.0;
    m_preDelayRemaining = 0;
    for (LinearRamp *ramp : {&m_mixRamp, &m_gainRamp, &m_widthRamp})
        ramp->snap();
}

void ConvolutionReverb::clearState()
{
    for (int c = 0; c < m_spec.channels && c < 8; ++c) {
        if (m_engine)
            m_engine->convolvers[static_cast<size_t>(c)].reset();
        m_preDelayLines[static_cast<size_t>(c)].clear();
    }
}

// Also true while there is no engine, so the answer means something only after allocate.
bool ConvolutionReverb::impulseUsable() const { return !m_engine || m_engine->usable; }

core::Frames ConvolutionReverb::tailFrames() const
{
    if (!m_prepared || !m_engine)
        return 0;
    // The last input sample rings for the kernel length, shifted by the pre-delay: 96000 + 4800
    // frames for 2 s and 100 ms at 48 kHz.
    return m_engine->kernelLength + std::lround(std::clamp(m_preDelay, 0.0, 250.0) * 0.001 * m_spec.sampleRate);
}

void ConvolutionReverb::processBlock(const core::AudioBlock &block) noexcept
{
    // Done once, ahead of all processing, so one engine serves the whole block.
    takeFinishedEngine();
    if (!m_engine || !m_engine->usable)
        return;
    const int processed = std::min(m_spec.channels, block.channelCount);
    // Marks low-frequency channels that skip the final mix. They still run through convolver and
    // delay line, so their state is current when the lfe switch is turned on.
    bool dry[8] = {};
    for (int g = 0; g < m_groups.count; ++g)
        if (m_groups.group[g].lfe && !m_lfe && m_groups.group[g].first < processed)
            dry[m_groups.group[g].first] = true;

    for (core::Frames done = 0; done < block.frames;) {
        const int n = int(std::min<core::Frames>(m_chunk, block.frames - done));
        // The whole piece is convolved before the loop below overwrites the block, which still
        // holds the dry input.
        for (int c = 0; c < processed; ++c)
            m_engine->convolvers[static_cast<size_t>(c)].process(block.channels[c] + done,
                                                                  m_wet[static_cast<size_t>(c)].data(), n);
        for (int t = 0; t < n; ++t) {
            if (m_preDelayRemaining > 0) {
                if (--m_preDelayRemaining == 0) {
                    // The last step takes the target itself, so rounding errors of the many small
                    // steps do not remain.
                    m_preDelayCurrent = m_preDelayTarget;
                    m_preDelayStep = 0.0;
                } else {
                    m_preDelayCurrent += m_preDelayStep;
                }
            }
            // The ramps advance once per frame, outside the channel loops, so all channels get the
            // same values.
            const double mix = m_mixRamp.next();
            const double gain = m_gainRamp.next();
            const float width = float(m_widthRamp.next());
            float v[8];
            for (int c = 0; c < processed; ++c) {
                DelayLine &line = m_preDelayLines[static_cast<size_t>(c)];
                line.write(m_wet[static_cast<size_t>(c)][static_cast<size_t>(t)]);
                v[c] = line.readLinear(m_preDelayCurrent);
            }
            for (int g = 0; g < m_groups.count; ++g) {
                const ReverbChannelGroup &group = m_groups.group[g];
                if (group.second < 0 || group.first >= processed || group.second >= processed)
                    continue;
                // Narrows the wet signal only. With 1.0 and 0.2 the mid is 0.6 and the side 0.4; a
                // width of 0.5 gives 0.8 and 0.4, and 0 makes both sides equal.
                const float mid = (v[group.first] + v[group.second]) * 0.5f;
                const float side = (v[group.first] - v[group.second]) * 0.5f * width;
                v[group.first] = mid + side;
                v[group.second] = mid - side;
            }
            for (int c = 0; c < processed; ++c) {
                if (dry[c])
                    continue;
                float &x = block.channels[c][done + t];
                // The loudness gain acts on the wet part alone; at a mix of 0.3 the dry part keeps
                // a factor of 0.7.
                x = float(v[c] * (mix * gain) + x * (1.0 - mix));
            }
        }
        done += n;
    }
}

// Follows the energy still to come after each frame and finds where it has dropped by 5 and by 35
// dB. Twice that distance is the time for 60 dB: frames 2400 and 16800 give 28800. Silence, or a
// drop too abrupt or too small to measure, returns count.
core::Frames estimateDecayFrames(const float *samples, core::Frames count)
{
    double total = 0.0;
    for (core::Frames i = 0; i < count; ++i)
        total += double(samples[i]) * samples[i];
    if (total <= 0.0)
        return count;
    const double fiveDb = total * std::pow(10.0, -0.5);
    const double thirtyFiveDb = total * std::pow(10.0, -3.5);
    double remaining = total;
    core::Frames a = -1;
    core::Frames b = -1;
    for (core::Frames i = 0; i < count; ++i) {
        if (a < 0 && remaining <= fiveDb)
            a = i;
        if (remaining <= thirtyFiveDb) {
            b = i;
            break;
        }
        remaining -= double(samples[i]) * samples[i];
    }
    if (a >= 0 && b >= 0 && a < b)
        return std::max<core::Frames>(1, 2 * (b - a));
    return count;
}

namespace {

// The reverb of an offline render, or none (with the reason) when its impulse is unusable.
std::unique_ptr<ConvolutionReverb> offlineReverb(const core::ParamValues &params, int sampleRate, int channels,
                                                 QString *error)
{
    auto reverb = std::make_unique<ConvolutionReverb>();
    // The parameters go in before prepare, so the first engine is built from the wanted impulse.
    reverb->setParams(params);
    core::ProcessSpec spec;
    spec.sampleRate = sampleRate;
    spec.channels = channels;
    spec.maxBlockFrames = 4096;
    spec.offline = true;
    reverb->prepare(spec);
    if (!reverb->impulseUsable()) {
        if (error)
            *error = unreadableText();
        return nullptr;
    }
    return reverb;
}

} // namespace

// Reads the whole range into `out` and then processes it in place, each taking half of the
// progress range. The impulse is checked only after reading, so `out` may hold dry audio when this
// fails.
bool ConvolutionReverbOffline::render(core::AudioSource &source, core::Frames start, core::Frames length,
                                      const core::ParamValues &params, core::AudioBuffer *out,
                                      const core::ProgressFn &progress, QString *error)
{
    if (!out)
        return false;
    if (!core::readToBuffer(source, start, length, out, progress, 0.0, 0.5, error))
        return false;
    const std::unique_ptr<ConvolutionReverb> reverb =
        offlineReverb(params, source.sampleRate(), source.channelCount(), error);
    if (!reverb || !runProcessor(*reverb, out, 4096, progress, 0.5, 1.0))
        return false;
    // The final report can still cancel: a callback that returns false makes the render fail.
    return progress ? progress(1.0) : true;
}

// Streams the range to the sink without holding it all. The reverb comes first, so an unusable
// impulse ends the render before streaming begins.
bool ConvolutionReverbOffline::renderTo(core::AudioSource &source, core::Frames start, core::Frames length,
                                        const core::ParamValues &params, const core::OfflineSink &sink,
                                        const core::ProgressFn &progress, QString *error)
{
    const std::unique_ptr<ConvolutionReverb> reverb =
        offlineReverb(params, source.sampleRate(), source.channelCount(), error);
    if (!reverb || !streamProcessor(*reverb, source, start, length, 4096, sink, progress, 0.0, 1.0, error))
        return false;
    return progress ? progress(1.0) : true;
}

} // namespace cv::dsp::fx
