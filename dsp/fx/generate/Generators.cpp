/*
 * Synthesises tones, seeded noise and silence, and describes each generator to the effect catalog.
 * A render takes its frame count from the length parameter and its rate and channel count from the
 * source, then either fills one whole buffer in chunks or hands a small reused buffer to a sink
 * piece by piece. Both paths draw on the same synthesisers, which carry running state (oscillator
 * phase, random state, filter memory), so the pieces have to be made in order and each pass needs
 * a new synthesiser. A progress function or sink that answers false ends the render with false,
 * while an empty progress function lets it run through.
 */
#include "dsp/fx/generate/Generators.h"

#include "core/MemoryCheck.h"
#include "core/PeakMagnitude.h"
#include "dsp/fx/EffectRegistration.h"
#include "dsp/fx/ProcessorOffline.h"

#include <QCoreApplication>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <new>
#include <numbers>
#include <vector>

namespace cv::dsp::fx {

namespace {

using core::EffectDescriptor;
using core::EffectPreset;
using core::ParamSpec;

// Sizes the weight tables and caps the sum for each sample. Tones below Nyquist / 1024 run out of
// harmonics before they reach Nyquist: at 48 kHz a 10 Hz square stops at or below 10240 Hz.
constexpr int kMaxHarmonics = 1024;

// The context string is part of the translation key, so changing it detaches the existing
// translations. Without a match Qt returns the source text itself.
QString generatorsText(const char *text)
{
    return QCoreApplication::translate("cv::dsp::fx::Generators", text);
}

// Step 1 of every render: size the output (all zeros). A length whose buffer would not
// fit fails here with a message rather than by an allocation failure: lengths arrive
// from scripts and agents as well as from the editor.
bool sizeOutput(core::AudioSource &source, core::Frames length, const core::ParamValues &params,
                core::AudioBuffer *out, QString *error)
{
    // A missing output fails without a message, unlike the memory failures below.
    if (!out)
        return false;
    const core::Frames frames = generatedFrames(source, length, params);
    // A source that has no channels still gives one channel. The streamed renders use the same
    // rule, so both kinds of render agree on the layout.
    const int channels = std::max(1, source.channelCount());
    if (!core::audioFitsInMemory(channels, frames, 1, error))
        return false;
    // The allocation can fail even after the check above has passed, so bad_alloc is turned into a
    // message here and does not leave the render as an exception.
    try {
        out->reset(channels, frames);
    } catch (const std::bad_alloc &) {
        if (error)
            *error = core::audioMemoryText(channels, frames, 1);
        return false;
    }
    return true;
}

// Steps 1 and 2 of the tone and noise renders: the output, then the start reported.
bool begin(core::AudioSource &source, core::Frames length, const core::ParamValues &params, core::AudioBuffer *out,
           const core::ProgressFn &progress, QString *error)
{
    // The start is reported only once the buffer exists, so a length refused for memory never
    // shows as a started render. Answering false to the 0.0 report cancels before any synthesis.
    return sizeOutput(source, length, params, out, error) && (!progress || progress(0.0));
}

// The answer to the last report becomes the result of the render: a false at 1.0 makes it fail
// although all the audio has been made.
bool finishGenerating(const core::ProgressFn &progress)
{
    return progress ? progress(1.0) : true;
}

// Fourier sine coefficients of the unit waveforms, indexed by harmonic number with slot 0 unused.
// An unknown shape leaves every weight zero and so renders as silence.
std::array<double, kMaxHarmonics + 1> harmonicWeights(int shape)
{
    std::array<double, kMaxHarmonics + 1> c{};
    const double pi = std::numbers::pi;
    for (int k = 1; k <= kMaxHarmonics; ++k) {
        const bool odd = (k & 1) != 0;
        switch (shape) {
        case 0:
            c[size_t(k)] = k == 1 ? 1.0 : 0.0;
            break;
        case 1:
            // Odd harmonics only, falling as 1 / k: 1.273, 0, 0.424. The flat parts of the full
            // series lie at 1, so the level sets the plateau, and the overshoot of a truncated
            // series at the edges goes past it.
            c[size_t(k)] = odd ? 4.0 / (k * pi) : 0.0;
            break;
        case 2:
            // The alternating sign makes a rising ramp that crosses zero at phase 0 and jumps at
            // 180 degrees.
            c[size_t(k)] = odd ? 2.0 / (k * pi) : -2.0 / (k * pi);
            break;
        case 3:
            // Odd harmonics fall as 1 / k² and change sign from one to the next: k = 1 gives
            // +0.811, k = 3 gives -0.090, k = 5 gives +0.032. Without the sign changes the sum
            // would not be a triangle.
            c[size_t(k)] = odd ? (((k - 1) / 2) % 2 == 0 ? 1.0 : -1.0) * 8.0 / (pi * pi * k * k) : 0.0;
            break;
        default:
            break;
        }
    }
    return c;
}

// Translates the name and description, so callers pass plain literals; the id stays untranslated
// because it identifies the effect. The flags set here are shared by all three generators, whose
// length comes from a parameter and which can render to a sink.
EffectDescriptor describeGenerator(const char *id, const char *name, const char *description)
{
    EffectDescriptor d(QString::fromLatin1(id), generatorsText(name), core::CategoryGenerate, generatorsText(description));
    d.realtime = false;
    d.changesLength = true;
    d.offlineStreams = true;
    return d;
}

// A render reads its settings once before the first sample, so a value that changed along the way
// would have no effect.
void notAutomatable(QList<ParamSpec> &parameters)
{
    for (ParamSpec &spec : parameters)
        spec.automatable = false;
}

// The order of the choices is a contract: the index of a shape selects the case in
// harmonicWeights, and sweep type 0 is the linear path in ToneSynth::fill. The frequency limit of
// 96000 Hz may lie above Nyquist; ToneSynth clamps it to the rate in use.
EffectDescriptor toneDescriptor()
{
    EffectDescriptor d = describeGenerator("generateTone", "Tones",
                                  "Generates a sine, square, sawtooth or triangle tone, or a sweep between two "
                                  "frequencies, without aliasing.");
    const QString sweep = generatorsText("Sweep");
    const QString whenSweep = QStringLiteral("sweep=1");
    d.parameters = {
        ParamSpec::choice("shape", generatorsText("Shape"), {generatorsText("Sine"), generatorsText("Square"), generatorsText("Sawtooth"), generatorsText("Triangle")}, 0),
        ParamSpec::number("frequency", generatorsText("Frequency"), 1.0, 96000.0, 440.0, core::ParamUnit::Hertz, {}, 1),
        ParamSpec::toggle("sweep", generatorsText("Sweep"), false, sweep),
        ParamSpec::shownWhen(
            ParamSpec::number("endFrequency", generatorsText("End Frequency"), 1.0, 96000.0, 880.0, core::ParamUnit::Hertz, sweep, 1),
            whenSweep),
        ParamSpec::shownWhen(ParamSpec::choice("sweepType", generatorsText("Sweep Type"), {generatorsText("Linear"), generatorsText("Logarithmic")}, 1, sweep),
                             whenSweep),
        ParamSpec::number("level", generatorsText("Level"), -96.0, 0.0, -6.0, core::ParamUnit::Decibels),
        ParamSpec::number("phase", generatorsText("Start Phase"), 0.0, 360.0, 0.0, core::ParamUnit::Degrees),
        ParamSpec::number("channelPhase", generatorsText("Phase Offset per Channel"), -180.0, 180.0, 0.0, core::ParamUnit::Degrees),
        lengthParam(),
    };
    notAutomatable(d.parameters);
    d.presets = {
        EffectPreset::defaultPreset(),
        EffectPreset("1 kHz Reference -20 dB", {{"frequency", 1000.0}, {"level", -20.0}, {"length", 10000.0}}),
        EffectPreset("A 440 Hz", {{"frequency", 440.0}, {"level", -12.0}, {"length", 5000.0}}),
        EffectPreset("Log Sweep 20 Hz - 20 kHz", {{"frequency", 20.0},
                                                   {"sweep", 1.0},
                                                   {"endFrequency", 20000.0},
                                                   {"sweepType", 1.0},
                                                   {"level", -12.0},
                                                   {"length", 10000.0}}),
        EffectPreset("Square 100 Hz", {{"shape", 1.0}, {"frequency", 100.0}, {"level", -12.0}}),
        EffectPreset("Out-of-Phase Stereo 1 kHz", {{"frequency", 1000.0}, {"channelPhase", 180.0}, {"level", -12.0}}),
    };
    d.makeOffline = offlineMaker<ToneGenerator>();
    return d;
}

// The color index is what NoiseSynth::fill compares: 1 is pink, 2 is brown, and anything else
// falls through to white.
EffectDescriptor noiseDescriptor()
{
    EffectDescriptor d = describeGenerator("generateNoise", "Noise",
                                  "Generates white, pink or brown noise from a seed, so the same settings always "
                                  "give the same audio.");
    d.parameters = {
        ParamSpec::choice("color", generatorsText("Color"), {generatorsText("White"), generatorsText("Pink"), generatorsText("Brown")}, 0),
        ParamSpec::number("level", generatorsText("Peak Level"), -96.0, 0.0, -12.0, core::ParamUnit::Decibels),
        ParamSpec::integer("seed", generatorsText("Seed"), 0, 999999, 1),
        ParamSpec::toggle("independent", generatorsText("Independent Channels"), true),
        lengthParam(),
    };
    notAutomatable(d.parameters);
    d.presets = {
        EffectPreset::defaultPreset(),
        EffectPreset("White -20 dB", {{"level", -20.0}, {"length", 10000.0}}),
        EffectPreset("Pink -12 dB", {{"color", 1.0}, {"length", 10000.0}}),
        EffectPreset("Brown -12 dB", {{"color", 2.0}, {"length", 10000.0}}),
        EffectPreset("Pink, Mono-Compatible", {{"color", 1.0}, {"independent", 0.0}}),
    };
    d.makeOffline = offlineMaker<NoiseGenerator>();
    return d;
}

EffectDescriptor silenceGeneratorDescriptor()
{
    EffectDescriptor d = describeGenerator("generateSilence", "Silence", "Generates digital silence of the given length.");
    // No call to notAutomatable is needed here, since lengthParam already clears the flag on the
    // one parameter.
    d.parameters = {lengthParam()};
    d.presets = {
        EffectPreset::defaultPreset(),
        EffectPreset("Half a Second", {{"length", 500.0}}),
        EffectPreset("2 Seconds", {{"length", 2000.0}}),
        EffectPreset("10 Seconds", {{"length", 10000.0}}),
    };
    d.makeOffline = offlineMaker<SilenceGenerator>();
    return d;
}

} // namespace

void registerGenerate(core::EffectCatalog &catalog)
{
    addEffect(catalog, toneDescriptor());
    addEffect(catalog, noiseDescriptor());
    addEffect(catalog, silenceGeneratorDescriptor());
}

// The minimum of 0 is a meaningful setting that selects the length of the range, see framesAtRate.
// The maximum also feeds longestGenerated, so changing it here moves that limit too.
core::ParamSpec lengthParam()
{
    ParamSpec spec = ParamSpec::number("length", generatorsText("Length"), 0.0, 3600000.0, 1000.0, core::ParamUnit::Milliseconds);
    spec.automatable = false;
    return spec;
}

core::Frames longestGenerated(int sampleRate)
{
    // At 48000 Hz this is 3600000 * 0.001 * 48000 = 172800000 frames. A negative rate counts as 0.
    return std::llround(lengthParam().maximum * 0.001 * double(std::max(sampleRate, 0)));
}

namespace {

// The single place where a length becomes frames, shared by generatedFrames and outputFrames so
// that the announced and the rendered length agree.
core::Frames framesAtRate(int sampleRate, core::Frames rangeLength, const core::ParamValues &params)
{
    // NaN and negative lengths act like 0 and take the length of the range, which may itself be 0
    // frames. A positive length gives at least one frame: 0.01 ms at 44100 Hz is 0.441, which
    // rounds to 0 and is raised to 1.
    const double ms = params.number(QStringLiteral("length"));
    if (std::isnan(ms) || ms <= 0.0)
        return std::max<core::Frames>(rangeLength, 0);
    // Held below 2^62 frames so the rounding cannot overflow; memory refuses far sooner.
    const double frames = std::min(ms * 0.001 * double(sampleRate), 4.0e18);
    return std::max<core::Frames>(1, std::llround(frames));
}

} // namespace

core::Frames generatedFrames(const core::AudioSource &source, core::Frames rangeLength, const core::ParamValues &params)
{
    return framesAtRate(source.sampleRate(), rangeLength, params);
}

core::Frames Generator::outputFrames(core::Frames length, const core::ParamValues &params, int sampleRate) const
{
    return framesAtRate(sampleRate, length, params);
}

namespace {

// Frames synthesised between two progress reports: an hour of a rich tone takes
// minutes, and the user must be able to stop it.
constexpr core::Frames kChunkFrames = 65536;
// Frames a streamed render hands on at a time; small enough that a cancel is seen within a
// few milliseconds even for a low square tone summing a thousand harmonics per sample.
constexpr core::Frames kStreamFrames = 16384;

// Synthesises the tone in consecutive chunks, so a long render can report progress
// and stop; the samples do not depend on where the chunks fall.
class ToneSynth
{
public:
    // `frames` is the length of the whole tone even when it is made in pieces, because the sweep
    // is spread over it. Members initialise in declaration order, so m_channels has to stay
    // declared before m_offsets, which is sized from it.
    ToneSynth(const ToneSettings &settings, int sampleRate, int channels, core::Frames frames)
        : m_settings(settings), m_sampleRate(sampleRate), m_channels(std::max(channels, 0)), m_frames(frames),
          m_c(harmonicWeights(settings.shape)), m_offsets(static_cast<size_t>(m_channels))
    {
        const double nyquist = sampleRate * 0.5;
        // The frequency must stay above zero because fill divides by it and the logarithmic sweep
        // takes the ratio of both ends. NaN becomes the lowest frequency.
        const auto clampFrequency = [nyquist](double f) { return std::isnan(f) ? 0.01 : std::clamp(f, 0.01, nyquist); };
        m_f0 = clampFrequency(settings.frequency);
        m_f1 = settings.sweep ? clampFrequency(settings.endFrequency) : m_f0;
        m_a = std::pow(10.0, settings.level / 20.0);
        // Offsets in radians, growing with the channel number: a channel phase of 180 with a start
        // phase of 0 puts channel 1 at pi, which inverts a sine against channel 0.
        for (int ch = 0; ch < m_channels; ++ch)
            m_offsets[size_t(ch)] = (ch * settings.channelPhase + settings.phase) * std::numbers::pi / 180.0;
        // Dividing by frames - 1 makes the last frame land on the end frequency: three frames from
        // 100 to 200 Hz run at 100, 150 and 200. A single frame uses 1 to avoid dividing by zero.
        m_span = frames > 1 ? double(frames - 1) : 1.0;
    }

    // To be checked before fill. When it is false the callers skip synthesis and leave the buffer
    // as it is.
    bool usable() const { return m_frames > 0 && m_channels > 0 && m_sampleRate > 0; }

    // Frames [from, to) of the tone into `out` from its frame `at`; chunks must come in order.
    void fill(core::Frames from, core::Frames to, core::AudioBuffer &out, core::Frames at)
    {
        const double pi = std::numbers::pi;
        const double nyquist = m_sampleRate * 0.5;
        const bool sine = m_settings.shape == 0;
        for (core::Frames i = from; i < to; ++i) {
            double f = m_f0;
            // The position comes from the absolute frame, not from the chunk. Halfway from 20 Hz
            // to 20 kHz the linear path is at 10010 Hz and the logarithmic one at about 632 Hz.
            if (m_settings.sweep)
                f = m_settings.sweepType == 0 ? m_f0 + (m_f1 - m_f0) * (double(i) / m_span)
                                              : m_f0 * std::pow(m_f1 / m_f0, double(i) / m_span);
            int harmonics = 0;
            if (!sine) {
                // Worked out again for each frame because a sweep changes how many harmonics fit.
                // At 44100 Hz and f = 1000 there are 22: the 22nd, only 50 Hz below Nyquist, gets
                // 0.05 of its weight and the 21st its full weight. This fade keeps harmonics from
                // clicking in or out as the frequency moves.
                harmonics = std::min(int(nyquist / f), kMaxHarmonics);
                for (int k = 1; k <= harmonics; ++k)
                    m_weight[size_t(k)] = m_c[size_t(k)] * std::min((nyquist - k * f) / f, 1.0);
            }
            for (int ch = 0; ch < m_channels; ++ch) {
                const double x = m_theta + m_offsets[size_t(ch)];
                double value = 0.0;
                if (sine) {
                    value = std::sin(x);
                } else if (harmonics > 0) {
                    // Each sin(kx) follows from the two before it by sin((k + 1)x) = 2 cos(x)
                    // sin(kx) - sin((k - 1)x), starting from sin(0) = 0 and sin(x). That takes one
                    // sine and one cosine per sample instead of up to 1024 sines.
                    const double s1 = std::sin(x);
                    const double twoCos = 2.0 * std::cos(x);
                    double previous = 0.0;
                    double current = s1;
                    for (int k = 1; k <= harmonics; ++k) {
                        // Only the addition is skipped for a zero weight. The recurrence still has
                        // to step through the even harmonics of a square or triangle to reach the
                        // next odd one.
                        if (m_weight[size_t(k)] != 0.0)
                            value += m_weight[size_t(k)] * current;
                        const double nextValue = twoCos * current - previous;
                        previous = current;
                        current = nextValue;
                    }
                }
                out.channel(ch)[at + (i - from)] = float(value * m_a);
            }
            // Adding up the phase, rather than computing it from frame and frequency, keeps the
            // wave continuous while the frequency changes. It advances after the channels are
            // written, so the first frame sits exactly at the start phase.
            m_theta += f * 2.0 * pi / m_sampleRate;
            // One subtraction is enough: f is at most Nyquist, so a step is at most pi. The wrap
            // keeps the phase small and its precision constant over long renders.
            if (m_theta >= 2.0 * pi)
                m_theta -= 2.0 * pi;
        }
    }

private:
    const ToneSettings m_settings;
    const int m_sampleRate;
    const int m_channels;
    const core::Frames m_frames;
    const std::array<double, kMaxHarmonics + 1> m_c;
    // Rewritten up to the current harmonic count for each frame; entries beyond that count may be
    // left over from an earlier frame and are not read.
    std::array<double, kMaxHarmonics + 1> m_weight{};
    std::vector<double> m_offsets;
    double m_f0 = 0.0;
    double m_f1 = 0.0;
    double m_a = 0.0;
    double m_span = 1.0;
    // Phase shared by all channels, in radians from 0 up to 2 pi. It is carried from one fill to
    // the next, which is why chunks cannot be skipped or repeated.
    double m_theta = 0.0;
};

// Seeded noise before its peak is set: one sequence per generated channel, each going on
// from where its last piece ended, so the samples do not depend on how they are cut.
class NoiseSynth
{
public:
    // The pole and zero pairs approximate the pink slope of -3 dB per octave: one pair per octave
    // from 2.5 Hz, with the zero half an octave above the pole, so each octave has a falling half
    // and a flat half.
    NoiseSynth(int color, int seed, int channels, int sampleRate) : m_color(color)
    {
        const double pi = std::numbers::pi;
        for (int s = 0; s < 20; ++s) {
            const double fs = 2.5 * std::pow(2.0, s);
            // Stops once a zero would reach Nyquist. At 44100 Hz that leaves 13 pairs, the last
            // with its pole at 10240 Hz and its zero near 14482 Hz.
            if (!(fs * std::numbers::sqrt2 < sampleRate / 2.0))
                break;
            m_poles.push_back(std::exp(-2.0 * pi * fs / sampleRate));
            m_zeros.push_back(std::exp(-2.0 * pi * fs * std::numbers::sqrt2 / sampleRate));
        }
        // Leak of the brown integrator, with a corner at 5 Hz. A pure running sum would wander
        // without limit, and the peak scaling would then push the audible part down.
        m_brown = std::exp(-2.0 * pi * 5.0 / sampleRate);
        m_channels.resize(static_cast<size_t>(std::max(channels, 0)));
        for (size_t c = 0; c < m_channels.size(); ++c) {
            Channel &channel = m_channels[c];
            // Unsigned arithmetic wraps by definition, so any seed gives the same state on every
            // platform. Seed 0 on channel 0 starts at 1.
            channel.state = uint32_t(seed) * 0x9E3779B1u + uint32_t(c) * 0x9E3779B9u + 1u;
            // A zero state has to be replaced, because the shifts and xors in fill would keep it
            // at zero and the channel would be silent.
            if (channel.state == 0)
                channel.state = 0x9E3779B9u;
            channel.xPrev.assign(m_poles.size(), 0.0);
            channel.yPrev.assign(m_poles.size(), 0.0);
        }
    }

    // The next `n` samples of generated channel `c` into x.
    void fill(int c, float *x, core::Frames n)
    {
        Channel &channel = m_channels[size_t(c)];
        // Worked on as a local copy and written back after the loop. Without the write-back the
        // next piece would repeat the same random numbers.
        uint32_t state = channel.state;
        for (core::Frames i = 0; i < n; ++i) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            // Reading the state as signed and scaling by 2^-31 gives white noise between -1 and 1.
            const float w = float(int32_t(state)) * 4.656612873077393e-10f; // 2^-31
            double sample = w;
            if (m_color == 1) {
                // The sections run in series, the output of one being the input of the next, and
                // each remembers its own last input and output.
                for (size_t s = 0; s < m_poles.size(); ++s) {
                    const double y = sample - m_zeros[s] * channel.xPrev[s] + m_poles[s] * channel.yPrev[s];
                    channel.xPrev[s] = sample;
                    channel.yPrev[s] = y;
                    sample = y;
                }
            } else if (m_color == 2) {
                channel.v = channel.v * m_brown + w;
                sample = channel.v;
            }
            x[i] = float(sample);
        }
        channel.state = state;
    }

private:
    // Everything one channel needs to go on from its last sample. The two history vectors have one
    // entry per pole and zero pair, and `v` is the running sum of brown noise.
    struct Channel {
        uint32_t state = 1;
        std::vector<double> xPrev;
        std::vector<double> yPrev;
        double v = 0.0;
    };

    int m_color;
    std::vector<double> m_poles;
    std::vector<double> m_zeros;
    double m_brown = 0.0;
    std::vector<Channel> m_channels;
};

// The factor that puts the noise's peak at the level; the whole and the streamed render
// scale with this very float, so both give the same samples.
float noiseScale(double levelDb, float peak)
{
    // The peak must be above zero, which both callers check first. At -12 dB with a measured peak
    // of 0.5 the factor is 0.2512 / 0.5, about 0.502.
    return float(std::pow(10.0, levelDb / 20.0)) / peak;
}

// Runs `fill(from, to)` over `frames` in chunks, reporting first + share x done / frames
// after each; false as soon as the progress function answers false.
template<typename Fill>
bool inChunks(core::Frames frames, const core::ProgressFn &progress, double first, double share, Fill fill)
{
    for (core::Frames from = 0; from < frames; from += kChunkFrames) {
        const core::Frames to = std::min(frames, from + kChunkFrames);
        fill(from, to);
        // The end of the last chunk is not reported, as the caller does that: 100000 frames give
        // two chunks and a single report at 65536 / 100000.
        if (progress && to < frames && !progress(first + share * double(to) / double(frames)))
            return false;
    }
    return true;
}

// Hands `frames` frames of `channels` channels to `sink` in pieces, each made by
// `make(piece, from, n)` into the first n frames of every channel of `piece` (zeros until
// it writes them), reporting first + share x done / frames between pieces; false as soon
// as the sink or the progress function stops it.
template<typename Make>
bool inPieces(int channels, core::Frames frames, const core::OfflineSink &sink, const core::ProgressFn &progress,
              double first, double share, Make make)
{
    // Without frames the sink is never called, and the result still counts as success.
    if (frames <= 0)
        return true;
    // One buffer serves every piece and is not cleared in between, so a `make` that writes must
    // fill all n frames of each channel. For 40000 frames the pieces are 16384, 16384 and 7232; in
    // the last one the frames beyond n still hold older audio.
    core::AudioBuffer piece(channels, std::min(frames, kStreamFrames));
    for (core::Frames from = 0; from < frames; from += kStreamFrames) {
        const core::Frames n = std::min(kStreamFrames, frames - from);
        make(piece, from, n);
        if (!sink(piece, n))
            return false;
        if (progress && from + n < frames && !progress(first + share * double(from + n) / double(frames)))
            return false;
    }
    return true;
}

// The steps of a streamed tone or noise render around `stream(frames, channels)`, which
// hands the audio on: the start reported, then the end.
template<typename Stream>
bool streamGenerated(core::AudioSource &source, core::Frames length, const core::ParamValues &params,
                     const core::ProgressFn &progress, Stream stream)
{
    const core::Frames frames = generatedFrames(source, length, params);
    const int channels = std::max(1, source.channelCount());
    // The order of the operands is the order of the steps: a cancel at the start keeps the sink
    // untouched, and the end is reported only after the whole stream went through.
    return (!progress || progress(0.0)) && stream(frames, channels) && finishGenerating(progress);
}

// Parameter values arrive as doubles, so choices are rounded to their index and the toggle counts
// as on from 0.5.
ToneSettings toneSettingsOf(const core::ParamValues &params)
{
    ToneSettings settings;
    settings.shape = int(std::lround(params.number(QStringLiteral("shape"))));
    settings.frequency = params.number(QStringLiteral("frequency"));
    settings.sweep = params.number(QStringLiteral("sweep")) >= 0.5;
    settings.endFrequency = params.number(QStringLiteral("endFrequency"));
    settings.sweepType = int(std::lround(params.number(QStringLiteral("sweepType"))));
    settings.level = params.number(QStringLiteral("level"));
    settings.phase = params.number(QStringLiteral("phase"));
    settings.channelPhase = params.number(QStringLiteral("channelPhase"));
    return settings;
}

// fillNoise initialises this by position, so the order of the members has to match its argument
// list.
struct NoiseSettings {
    int color = 0;
    double level = -12.0;
    int seed = 1;
    bool independent = true;
};

NoiseSettings noiseSettingsOf(const core::ParamValues &params)
{
    NoiseSettings settings;
    settings.independent = params.number(QStringLiteral("independent")) >= 0.5;
    const double seed = params.number(QStringLiteral("seed"));
    // Converting a double outside the int range is undefined, hence the clamp before the cast; NaN
    // falls back to the default seed 1.
    settings.seed = int(std::isnan(seed) ? 1.0 : std::clamp(seed, 0.0, 2147483647.0));
    settings.level = params.number(QStringLiteral("level"));
    settings.color = int(std::lround(params.number(QStringLiteral("color"))));
    return settings;
}

} // namespace

void fillTone(const ToneSettings &settings, int sampleRate, core::AudioBuffer &out)
{
    // The whole buffer is made by one fill from frame 0, with no progress and no way to stop it.
    ToneSynth synth(settings, sampleRate, out.channels, out.frames);
    if (synth.usable())
        synth.fill(0, out.frames, out, 0);
}

namespace {

// fillNoise with progress between chunks (fractions 0 to 1 over the generated
// channels); false when the progress function answers false.
bool synthesiseNoise(const NoiseSettings &settings, int sampleRate, core::AudioBuffer &out,
                     const core::ProgressFn &progress)
{
    if (out.frames <= 0 || out.channels <= 0 || sampleRate <= 0)
        return true;
    // With dependent channels only channel 0 is synthesised, and the others are copied from it
    // before the peak is taken.
    const int generated = settings.independent ? out.channels : 1;
    NoiseSynth synth(settings.color, settings.seed, generated, sampleRate);
    for (int c = 0; c < generated; ++c) {
        float *x = out.channel(c);
        const auto fill = [&](core::Frames from, core::Frames to) { synth.fill(c, x + from, to - from); };
        // Each generated channel gets an equal part of the progress: with two, the first runs from
        // 0 to 0.5 and the second from 0.5 to 1.
        const double share = 1.0 / generated;
        if (!inChunks(out.frames, progress, c * share, share, fill))
            return false;
        // inChunks leaves out the report at the end of its run, so the step between two channels
        // is reported here. The end of the last channel is left to the caller.
        if (progress && c + 1 < generated && !progress((c + 1) * share))
            return false;
    }
    for (int c = generated; c < out.channels; ++c)
        std::copy(out.channel(0), out.channel(0) + out.frames, out.channel(c));

    // One peak over all channels gives one factor, which keeps the balance between them. If
    // everything is zero the scaling is skipped, as it would divide by zero.
    const float peak = out.peak();
    if (peak > 0.0f) {
        const float scale = noiseScale(settings.level, peak);
        for (float &s : out.samples)
            s *= scale;
    }
    return true;
}

// The noise of synthesiseNoise handed on in pieces: a first pass finds the peak of the
// whole, a second makes the same samples again and scales them as the whole render does.
bool streamNoise(const NoiseSettings &settings, int sampleRate, int channels, core::Frames frames,
                 const core::OfflineSink &sink, const core::ProgressFn &progress)
{
    // Without a usable rate the pieces go out as zeros, which matches a whole render, where
    // synthesiseNoise leaves the zeroed buffer alone.
    if (sampleRate <= 0)
        return inPieces(channels, frames, sink, progress, 0.0, 1.0, [](core::AudioBuffer &, core::Frames, core::Frames) {});
    const int generated = settings.independent ? channels : 1;
    // Builds the piece maker for both passes. The returned lambda refers to the synthesiser, which
    // must outlive it, but keeps its own copy of the scale, since the maker's arguments are gone
    // by the time it runs.
    const auto maker = [&](NoiseSynth &synth, float scale) {
        return [&synth, generated, scale](core::AudioBuffer &piece, core::Frames, core::Frames n) {
            for (int c = 0; c < generated; ++c)
                synth.fill(c, piece.channel(c), n);
            for (int c = generated; c < piece.channels; ++c)
                std::copy_n(piece.channel(0), n, piece.channel(c));
            if (scale != 1.0f) {
                for (int c = 0; c < piece.channels; ++c) {
                    float *x = piece.channel(c);
                    for (core::Frames i = 0; i < n; ++i)
                        x[i] *= scale;
                }
            }
        };
    };
    float peak = 0.0f;
    const core::OfflineSink measure = [&peak](const core::AudioBuffer &piece, core::Frames n) {
        for (int c = 0; c < piece.channels; ++c)
            peak = std::max(peak, core::largestMagnitude(piece.channel(c), size_t(n)));
        return true;
    };
    // First pass: unscaled samples go to `measure` instead of the sink, using the first half of
    // the progress range.
    NoiseSynth measured(settings.color, settings.seed, generated, sampleRate);
    if (!inPieces(channels, frames, measure, progress, 0.0, 0.5, maker(measured, 1.0f)))
        return false;
    // Reports the halfway point, which inPieces leaves out at the end of the first pass, and gives
    // one more chance to cancel before the second.
    if (progress && !progress(0.5))
        return false;
    // A new synthesiser with the same arguments is essential: the first one has moved on, so its
    // next samples would be different noise with a different peak.
    NoiseSynth made(settings.color, settings.seed, generated, sampleRate);
    return inPieces(channels, frames, sink, progress, 0.5, 0.5,
                    maker(made, peak > 0.0f ? noiseScale(settings.level, peak) : 1.0f));
}

} // namespace

void fillNoise(int color, double levelDb, int seed, bool independent, int sampleRate, core::AudioBuffer &out)
{
    synthesiseNoise(NoiseSettings{color, levelDb, seed, independent}, sampleRate, out, {});
}

bool ToneGenerator::render(core::AudioSource &source, core::Frames, core::Frames length,
                           const core::ParamValues &params, core::AudioBuffer *out, const core::ProgressFn &progress,
                           QString *error)
{
    if (!begin(source, length, params, out, progress, error))
        return false;
    ToneSynth synth(toneSettingsOf(params), source.sampleRate(), out->channels, out->frames);
    // An unusable synthesiser leaves the zeros from begin in place, and the render still succeeds.
    // Source and target positions are equal here because the buffer holds the whole tone.
    if (synth.usable() && !inChunks(out->frames, progress, 0.0, 1.0, [&synth, out](core::Frames from, core::Frames to) {
            synth.fill(from, to, *out, from);
        }))
        return false;
    return finishGenerating(progress);
}

bool ToneGenerator::renderTo(core::AudioSource &source, core::Frames, core::Frames length,
                             const core::ParamValues &params, const core::OfflineSink &sink,
                             const core::ProgressFn &progress, QString *)
{
    return streamGenerated(source, length, params, progress, [&](core::Frames frames, int channels) {
        // Made once for the whole stream, so the phase runs on across the pieces, and given the
        // full frame count, so a sweep covers the entire length and not a single piece.
        ToneSynth synth(toneSettingsOf(params), source.sampleRate(), channels, frames);
        const bool usable = synth.usable();
        const auto make = [&synth, usable](core::AudioBuffer &piece, core::Frames from, core::Frames n) {
            // Writes to the start of the piece while `from` keeps counting through the whole tone.
            // If the synthesiser is unusable the piece stays zero, as in render.
            if (usable)
                synth.fill(from, from + n, piece, 0);
        };
        return inPieces(channels, frames, sink, progress, 0.0, 1.0, make);
    });
}

bool NoiseGenerator::render(core::AudioSource &source, core::Frames, core::Frames length,
                            const core::ParamValues &params, core::AudioBuffer *out, const core::ProgressFn &progress,
                            QString *error)
{
    if (!begin(source, length, params, out, progress, error))
        return false;
    // Returns false only when progress cancels, and the buffer then holds noise that has not been
    // scaled yet.
    if (!synthesiseNoise(noiseSettingsOf(params), source.sampleRate(), *out, progress))
        return false;
    return finishGenerating(progress);
}

bool NoiseGenerator::renderTo(core::AudioSource &source, core::Frames, core::Frames length,
                              const core::ParamValues &params, const core::OfflineSink &sink,
                              const core::ProgressFn &progress, QString *)
{
    return streamGenerated(source, length, params, progress, [&](core::Frames frames, int channels) {
        return streamNoise(noiseSettingsOf(params), source.sampleRate(), channels, frames, sink, progress);
    });
}

bool SilenceGenerator::render(core::AudioSource &source, core::Frames, core::Frames length,
                              const core::ParamValues &params, core::AudioBuffer *out,
                              const core::ProgressFn &progress, QString *error)
{
    // Silence reports no start: there is nothing to wait for between sizing and the end.
    return sizeOutput(source, length, params, out, error) && finishGenerating(progress);
}

bool SilenceGenerator::renderTo(core::AudioSource &source, core::Frames, core::Frames length,
                                const core::ParamValues &params, const core::OfflineSink &sink,
                                const core::ProgressFn &progress, QString *)
{
    const core::Frames frames = generatedFrames(source, length, params);
    const int channels = std::max(1, source.channelCount());
    // The empty maker never writes to the reused piece, so it keeps the zeros it was created with.
    // As in render, no start is reported, though progress can still stop the stream between
    // pieces.
    return inPieces(channels, frames, sink, progress, 0.0, 1.0, [](core::AudioBuffer &, core::Frames, core::Frames) {})
           && finishGenerating(progress);
}

} // namespace cv::dsp::fx
