/*
 * Runs a reverb over a block by sending each channel group through its own network and blending
 * the result back in place. Parameter values are stored in m_settings and compared with m_applied,
 * so geometry and damping are retargeted only when they change, while levels, width and mix go to
 * linear ramps. allocate has to come first, because it creates the networks that
 * updateCoefficients retargets and measures. The four ramps are shared by all groups and advance
 * once per chunk of frames.
 */
#include "dsp/fx/reverb/StudioReverb.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace cv::dsp::fx {

// Stores values without setting any target; updateCoefficients does that later, while m_lfe is
// read directly by processBlock. Percentages become fractions, so a mix of 35 is kept as 0.35.
void StudioReverb::readParams(const core::ParamValues &values)
{
    m_settings.roomSize = values.number(QStringLiteral("roomSize")) * 0.01;
    m_settings.decay = values.number(QStringLiteral("decay"));
    m_settings.preDelay = values.number(QStringLiteral("preDelay"));
    m_settings.dampingHf = values.number(QStringLiteral("dampingHf")) * 0.01;
    m_settings.hfFrequency = values.number(QStringLiteral("hfFrequency"));
    m_settings.dampingLf = values.number(QStringLiteral("dampingLf")) * 0.01;
    m_settings.lfFrequency = values.number(QStringLiteral("lfFrequency"));
    m_settings.diffusion = values.number(QStringLiteral("diffusion")) * 0.01;
    m_settings.modulation = values.number(QStringLiteral("modulation")) * 0.01;
    m_width = values.number(QStringLiteral("width")) * 0.01;
    m_earlyLevel = values.number(QStringLiteral("earlyLevel"));
    m_lateLevel = values.number(QStringLiteral("lateLevel"));
    m_mix = values.number(QStringLiteral("mix")) * 0.01;
    m_lfe = values.number(QStringLiteral("lfe")) >= 0.5;
}

void StudioReverb::allocate()
{
    m_groups = groupReverbChannels(m_spec.channels);
    m_networks.resize(static_cast<size_t>(m_groups.count));
    for (int i = 0; i < m_groups.count; ++i)
        m_networks[static_cast<size_t>(i)].configure(m_spec.sampleRate, i, m_groups.group[i].second >= 0);
    // 20 ms, which is 960 frames at 48000 Hz; the floor of 1 keeps a very low rate from giving a
    // ramp without length.
    const int length = std::max(1, int(m_spec.sampleRate * 20 * 0.001));
    for (LinearRamp *ramp : {&m_mixRamp, &m_earlyRamp, &m_lateRamp, &m_widthRamp})
        ramp->length = length;
    m_applied = ReverbNetwork::Settings();
    // NaN compares unequal to everything, so the first update after a prepare applies all.
    m_applied.roomSize = std::numeric_limits<double>::quiet_NaN();
}

void StudioReverb::updateCoefficients()
{
    const ReverbNetwork::Settings &s = m_settings;
    const ReverbNetwork::Settings &a = m_applied;
    const bool geometry = s.roomSize != a.roomSize || s.preDelay != a.preDelay;
    // A geometry change counts as a damping change too, since the loss per pass that yields a
    // given decay time depends on the line length. The NaN left by allocate in roomSize therefore
    // triggers both.
    const bool damping = geometry || s.decay != a.decay || s.dampingHf != a.dampingHf ||
                         s.hfFrequency != a.hfFrequency || s.dampingLf != a.dampingLf ||
                         s.lfFrequency != a.lfFrequency || s.diffusion != a.diffusion ||
                         s.modulation != a.modulation;
    for (ReverbNetwork &network : m_networks) {
        if (geometry)
            network.retargetGeometry(s);
        if (damping)
            network.retargetDamping(s);
    }
    m_applied = s;

    // Scales the tail so its energy stays near the input's whatever the decay: the
    // steady-state energy of a line with loop gain g is 1 / (1 - g^2).
    double h = 1.0;
    if (!m_networks.empty()) {
        const double fs = m_spec.sampleRate;
        // Mean line length in seconds. A line's gain per pass is then 10^(-3m/t), whose square is
        // the 10^(-6m/t) below.
        const double m = m_networks.front().lineLengthSum() / (fs * ReverbNetwork::kLines);
        const double t = std::max(0.05, s.decay);
        // Geometric mean of sqrt(1 - g^2) at the set decay and at a decay of 2 s, so only half of
        // the level change, in dB, is compensated. With m = 0.05 and t = 2 both factors agree and
        // h is about 0.54.
        h = std::sqrt(std::sqrt(1.0 - std::pow(10.0, -6.0 * m / t)) * std::sqrt(1.0 - std::pow(10.0, -3.0 * m)));
    }
    double tapEnergy = 0.0;
    for (const float g : ReverbNetwork::firstSideTapGains())
        tapEnergy += double(g) * g;
    // Dividing by the root of the summed squares makes 0 dB mean unit energy over one side's taps.
    // A level of -60 dB or lower is full silence rather than a gain of 0.001.
    m_earlyRamp.setTarget(m_earlyLevel <= -60.0 ? 0.0 : std::pow(10.0, m_earlyLevel / 20.0) / std::sqrt(tapEnergy));
    m_lateRamp.setTarget(m_lateLevel <= -60.0 ? 0.0 : std::pow(10.0, m_lateLevel / 20.0) * h);
    m_widthRamp.setTarget(std::clamp(m_width, 0.0, 1.0));
    m_mixRamp.setTarget(std::clamp(m_mix, 0.0, 1.0));
}

void StudioReverb::snapSmoothers()
{
    for (ReverbNetwork &network : m_networks)
        network.snap();
    for (LinearRamp *ramp : {&m_mixRamp, &m_earlyRamp, &m_lateRamp, &m_widthRamp})
        ramp->snap();
}

void StudioReverb::clearState()
{
    for (ReverbNetwork &network : m_networks)
        network.clear();
}

core::Frames StudioReverb::tailFrames() const
{
    // Room size maps to a scale of 0.3 to 1.2. With size 0.5, 20 ms of pre-delay and 1.8 s of
    // decay the sum is about 3.5523 s, or 170512 frames at 48000 Hz. The factor 1.75 on the 60 dB
    // decay time allows for a fall of 105 dB.
    const double scale = std::clamp(m_settings.roomSize, 0.0, 1.0) * 0.8999999999999999 + 0.3;
    return core::Frames(std::ceil((scale * 0.0431 + m_settings.preDelay * 0.001 + m_settings.decay * 1.75 + 0.35) *
                                  m_spec.sampleRate));
}

namespace {

// The ramp's values for the next `count` frames.
template<typename T>
void rampValues(LinearRamp &ramp, T *values, int count)
{
    // A steady ramp needs no stepping. Otherwise each next() moves the ramp on, so this may run
    // only once per ramp and chunk.
    if (ramp.steady()) {
        std::fill(values, values + count, T(ramp.current));
        return;
    }
    for (int t = 0; t < count; ++t)
        values[t] = T(ramp.next());
}

} // namespace

void StudioReverb::processBlock(const core::AudioBlock &block) noexcept
{
    constexpr int kChunk = ReverbNetwork::kMaxBlock;
    // Bounds every channel index used below, as a block may carry fewer channels than were
    // prepared.
    const int processed = std::min(m_spec.channels, block.channelCount);
    const int groups = std::min(m_groups.count, int(m_networks.size()));
    // Chunks of frames: the ramps first, then each group's network over the chunk, then
    // the mix, so that the network runs its steady frames in passes.
    float mix[kChunk];
    float dry[kChunk];
    float mid[kChunk];
    float side[kChunk];
    float earlyGain[kChunk];
    float lateGain[kChunk];
    float width[kChunk];
    float silence[kChunk] = {};
    float early[2][kChunk];
    float late[2][kChunk];
    for (core::Frames h = 0; h < block.frames; h += kChunk) {
        const int n = int(std::min<core::Frames>(kChunk, block.frames - h));
        // Filled before the group loop so that every group sees the same gains; filling them per
        // group would run the ramps too fast.
        rampValues(m_mixRamp, mix, n);
        for (int t = 0; t < n; ++t)
            dry[t] = 1.0f - mix[t];
        rampValues(m_earlyRamp, earlyGain, n);
        rampValues(m_lateRamp, lateGain, n);
        rampValues(m_widthRamp, width, n);
        for (int j = 0; j < groups; ++j) {
            const ReverbChannelGroup &group = m_groups.group[j];
            // A skipped group keeps its input samples unchanged, and its network is not run.
            if (group.first >= processed || (group.lfe && !m_lfe))
                continue;
            float *first = block.channels[group.first] + h;
            // Null for a one-channel group and also for a pair whose second channel is absent from
            // this block; the network then reads silence in its place.
            float *second = group.second >= 0 && group.second < processed ? block.channels[group.second] + h : nullptr;
            const float *const in[2] = {first, second ? second : silence};
            float *const e[2] = {early[0], early[1]};
            float *const l[2] = {late[0], late[1]};
            // Writes to the scratch arrays, so the channels still hold the dry signal for the mix
            // below.
            m_networks[static_cast<size_t>(j)].processBlock(in, e, l, n);
            if (group.second < 0) {
                for (int t = 0; t < n; ++t) {
                    const float wet = late[0][t] * lateGain[t] + early[0][t] * earlyGain[t];
                    first[t] = wet * mix[t] + first[t] * dry[t];
                }
                continue;
            }
            // Width scales only the side part. With a = 0.8, b = 0.2 and width 0.5, mid is 0.5 and
            // side 0.15, giving 0.65 and 0.35; width 0 puts 0.5 in both channels.
            for (int t = 0; t < n; ++t) {
                const float a = late[0][t] * lateGain[t] + early[0][t] * earlyGain[t];
                const float b = late[1][t] * lateGain[t] + early[1][t] * earlyGain[t];
                mid[t] = (a + b) * 0.5f;
                side[t] = (a - b) * 0.5f * width[t];
                first[t] = (mid[t] + side[t]) * mix[t] + first[t] * dry[t];
            }
            // mid and side were kept per frame for this pass, because first already holds mixed
            // output by now.
            if (second) {
                for (int t = 0; t < n; ++t)
                    second[t] = (mid[t] - side[t]) * mix[t] + second[t] * dry[t];
            }
        }
    }
}

} // namespace cv::dsp::fx
