#include "dsp/fx/reverb/ReverbNetwork.h"

#include <algorithm>
#include <cmath>

namespace cv::dsp::fx {

namespace {

constexpr double kPi = 3.141592653589793;

constexpr double kLineMs[ReverbNetwork::kLines] = {31.7, 34.9, 38.3, 41.9, 45.7, 49.3, 53.9, 58.1,
                                                   63.7, 68.9, 74.3, 80.9, 87.7, 94.3, 102.1, 110.9};
constexpr double kAllPassMs[2][ReverbNetwork::kAllPasses] = {{2.3, 3.7, 5.9, 8.3}, {2.7, 4.1, 5.3, 7.9}};
constexpr double kTapMs[2][ReverbNetwork::kTaps] = {{0, 4.3, 9.7, 13.9, 19.1, 26.3, 33.7, 43.1},
                                                    {0, 5.3, 8.9, 15.7, 21.1, 24.7, 36.1, 41.3}};
const std::array<float, ReverbNetwork::kTaps> kTapGains[2] = {
    {1.0f, -0.82f, 0.71f, 0.62f, -0.55f, 0.47f, -0.4f, 0.33f},
    {1.0f, 0.8f, -0.73f, 0.6f, 0.53f, -0.48f, 0.41f, -0.35f}};
// The longest line at the largest room scale (1.2 x 110.9 ms), with a 2 % margin.
constexpr double kLongestLineMs = 133.08;

// +1 when i AND mask has an even number of set bits: rows of a Hadamard matrix, so the
// input and output gain vectors are mutually orthogonal.
float sign(int mask, int i) { return (__builtin_popcount(unsigned(i & mask)) & 1) ? -1.0f : 1.0f; }

bool isPrime(int n)
{
    if (n < 2)
        return false;
    if (n < 4)
        return true;
    if (n % 2 == 0)
        return false;
    for (int d = 3; d * d <= n; d += 2)
        if (n % d == 0)
            return false;
    return true;
}

int nextPrime(int n)
{
    while (!isPrime(n))
        ++n;
    return n;
}

} // namespace

const std::array<float, ReverbNetwork::kTaps> &ReverbNetwork::firstSideTapGains() { return kTapGains[0]; }

void ReverbNetwork::configure(double sampleRate, int groupIndex, bool stereo)
{
    m_rate = sampleRate;
    m_group = groupIndex;
    m_stereo = stereo;
    m_sizeFactor = 1.0 + 0.037 * groupIndex;
    const double ms = sampleRate * 0.001;

    for (int s = 0; s < (stereo ? 2 : 1); ++s) {
        Side &side = m_sides[static_cast<size_t>(s)];
        // Room for the longest pre-delay plus the last tap at the largest room scale.
        const int c = int((kTapMs[s][kTaps - 1] * 1.2 + 250.0) * ms);
        side.input.allocate(c + 8 <= 0 ? 1 : c + 8);
        for (int a = 0; a < kAllPasses; ++a) {
            const int length = std::max(1, int(std::lround(ms * kAllPassMs[s][a])));
            side.allPassLength[static_cast<size_t>(a)] = length;
            side.allPass[static_cast<size_t>(a)].allocate(length + 1);
        }
    }
    const int c = int((m_sizeFactor * kLongestLineMs * 1.02 + 0.5) * ms);
    for (DelayLine &line : m_lines)
        line.allocate(c + 64 <= 0 ? 1 : c + 64);
    // Leaves room for the modulation swing and the interpolator's neighbours.
    m_longestLine = c + 64 - int(ms * 0.5) - 16;

    for (int i = 0; i < kLines; ++i) {
        const size_t k = static_cast<size_t>(i);
        m_inputGain1[k] = 0.25f * sign(5, i);
        m_inputGain2[k] = 0.25f * sign(10, i);
        m_outputGain1[k] = sign(3, i);
        m_outputGain2[k] = sign(12, i);
        m_increment[k] = 2.0 * std::sin(kPi * (0.23 + 0.071 * i) / sampleRate);
    }
    m_geometryLength = std::max(1, int(ms * 400.0));
    m_dampingLength = std::max(1, int(ms * 50.0));
    m_geometry.fill({});
    m_damping.fill({});
    m_geometryRemaining = 0;
    m_dampingRemaining = 0;
    clear();
}

void ReverbNetwork::clear()
{
    for (Side &side : m_sides) {
        side.input.clear();
        for (DelayLine &line : side.allPass)
            line.clear();
    }
    for (int i = 0; i < kLines; ++i) {
        const size_t k = static_cast<size_t>(i);
        m_lines[k].clear();
        m_hfState[k] = 0.0f;
        m_lfState[k] = 0.0f;
        const double p = 0.61 * m_group + 2.399963 * i;
        m_sine[k] = std::sin(p);
        m_cosine[k] = std::cos(p);
    }
}

void ReverbNetwork::retargetGeometry(const Settings &settings)
{
    const double ms = m_rate * 0.001;
    const double scale = std::clamp(settings.roomSize, 0.0, 1.0) * 0.8999999999999999 + 0.3;
    double targets[kGeometrySlots];
    int previous = 0;
    for (int i = 0; i < kLines; ++i) {
        const int t = int(std::lround(scale * kLineMs[i] * m_sizeFactor * ms));
        const int n = nextPrime(std::max({t, 5, previous + 1}));
        previous = std::min(n, m_longestLine);
        targets[i] = previous;
    }
    const double preDelay = double(std::lround(std::clamp(settings.preDelay, 0.0, 250.0) * ms));
    targets[kPreDelaySlot] = preDelay;
    for (int s = 0; s < 2; ++s)
        for (int k = 0; k < kTaps; ++k)
            targets[kTapSlot + s * kTaps + k] = double(std::lround(scale * kTapMs[s][k] * ms)) + preDelay;
    for (int i = 0; i < kGeometrySlots; ++i) {
        Glide<double> &g = m_geometry[static_cast<size_t>(i)];
        g.target = targets[i];
        g.step = (g.target - g.current) / m_geometryLength;
    }
    m_geometryRemaining = m_geometryLength;
}

void ReverbNetwork::retargetDamping(const Settings &settings)
{
    const double fs = m_rate;
    const double t60 = std::max(0.05, settings.decay);
    const double kH = 1.0 / (1.0 - 0.9 * std::clamp(settings.dampingHf, 0.0, 1.0)) - 1.0;
    const double kL = 1.0 / (1.0 - 0.9 * std::clamp(settings.dampingLf, 0.0, 1.0)) - 1.0;
    float targets[kDampingSlots];
    for (int i = 0; i < kLines; ++i) {
        const double x = -3.0 * m_geometry[static_cast<size_t>(i)].target / fs;
        const double g = std::pow(10.0, x / t60);
        const double gH = std::pow(10.0, kH * x / t60);
        const double gL = std::pow(10.0, kL * x / t60);
        const double hfCorner = std::min(0.49 * fs, std::sqrt(gH) * settings.hfFrequency);
        const double lfCorner = std::min(0.49 * fs, settings.lfFrequency / std::sqrt(gL));
        const double tH = std::tan(kPi * hfCorner / fs);
        const double tL = std::tan(kPi * lfCorner / fs);
        targets[5 * i] = float(g);
        targets[5 * i + 1] = float(gH);
        targets[5 * i + 2] = float(tH / (tH + 1.0));
        targets[5 * i + 3] = float(gL);
        targets[5 * i + 4] = float(tL / (tL + 1.0));
    }
    targets[kDiffusionSlot] = float(std::clamp(settings.diffusion, 0.0, 1.0) * 0.65);
    targets[kDepthSlot] = float(fs * 0.0005 * std::clamp(settings.modulation, 0.0, 1.0));
    for (int i = 0; i < kDampingSlots; ++i) {
        Glide<float> &g = m_damping[static_cast<size_t>(i)];
        g.target = targets[i];
        g.step = (g.target - g.current) / float(m_dampingLength);
    }
    m_dampingRemaining = m_dampingLength;
}

double ReverbNetwork::lineLengthSum() const
{
    double sum = 0.0;
    for (int i = 0; i < kLines; ++i)
        sum += m_geometry[static_cast<size_t>(i)].target;
    return sum;
}

void ReverbNetwork::snap()
{
    for (auto &g : m_geometry) {
        g.current = g.target;
        g.step = 0;
    }
    for (auto &g : m_damping) {
        g.current = g.target;
        g.step = 0;
    }
    m_geometryRemaining = 0;
    m_dampingRemaining = 0;
}

void ReverbNetwork::processFrame(const float input[2], float early[2], float late[2])
{
    if (m_geometryRemaining > 0) {
        if (--m_geometryRemaining == 0) {
            for (auto &g : m_geometry) {
                g.current = g.target;
                g.step = 0;
            }
        } else {
            for (auto &g : m_geometry)
                g.current += g.step;
        }
    }
    if (m_dampingRemaining > 0) {
        if (--m_dampingRemaining == 0) {
            for (auto &g : m_damping) {
                g.current = g.target;
                g.step = 0;
            }
        } else {
            for (auto &g : m_damping)
                g.current += g.step;
        }
    }

    const int sides = m_stereo ? 2 : 1;
    float diffused[2] = {0.0f, 0.0f};
    early[0] = early[1] = 0.0f;
    late[0] = late[1] = 0.0f;
    const float a = m_damping[kDiffusionSlot].current;
    for (int s = 0; s < sides; ++s) {
        Side &side = m_sides[static_cast<size_t>(s)];
        side.input.write(input[s]);
        float x = side.input.readLinear(m_geometry[kPreDelaySlot].current);
        float sum = 0.0f;
        for (int k = 0; k < kTaps; ++k)
            sum += side.input.readLinear(m_geometry[static_cast<size_t>(kTapSlot + s * kTaps + k)].current) *
                   kTapGains[s][static_cast<size_t>(k)];
        early[s] = sum;
        for (int k = 0; k < kAllPasses; ++k) {
            DelayLine &line = side.allPass[static_cast<size_t>(k)];
            const float delayed = line.read(side.allPassLength[static_cast<size_t>(k)] - 1);
            const float v = x - a * delayed;
            line.write(v);
            x = a * v + delayed;
        }
        diffused[s] = x;
    }

    const double depth = m_damping[kDepthSlot].current;
    float f[kLines];
    float l0 = 0.0f;
    float l1 = 0.0f;
    for (int i = 0; i < kLines; ++i) {
        const size_t k = static_cast<size_t>(i);
        m_sine[k] += m_increment[k] * m_cosine[k];
        m_cosine[k] -= m_increment[k] * m_sine[k];
        const double d = m_sine[k] * depth + m_geometry[k].current - 1.0;
        const int i0 = int(d);
        const float fr = float(d - i0);
        const DelayLine &line = m_lines[k];
        const float p0 = line.read(i0);
        const float p1 = line.read(i0 - 1);
        const float m1 = line.read(i0 + 1);
        const float m2 = line.read(i0 + 2);
        // Four-point Lagrange interpolation: smooth enough that the slow modulation of
        // the read position adds no audible zipper.
        const float v = (fr + 1) * (fr - 1) * (fr - 2) * 0.5f * p0 - fr * (fr - 1) * (fr - 2) * (1.0f / 6.0f) * p1 -
                        (fr + 1) * fr * (fr - 2) * 0.5f * m1 + (fr + 1) * fr * (fr - 1) * (1.0f / 6.0f) * m2;
        l0 += v * m_outputGain1[k];
        l1 += v * m_outputGain2[k];

        const float g = m_damping[static_cast<size_t>(5 * i)].current;
        const float gH = m_damping[static_cast<size_t>(5 * i + 1)].current;
        const float cH = m_damping[static_cast<size_t>(5 * i + 2)].current;
        const float gL = m_damping[static_cast<size_t>(5 * i + 3)].current;
        const float cL = m_damping[static_cast<size_t>(5 * i + 4)].current;
        float u = (v - m_hfState[k]) * cH;
        const float lp = m_hfState[k] + u;
        m_hfState[k] = lp + u;
        const float z = lp + (v - lp) * gH;
        u = (z - m_lfState[k]) * cL;
        const float lp2 = m_lfState[k] + u;
        m_lfState[k] = lp2 + u;
        f[i] = (lp2 * gL + (z - lp2)) * g;
    }
    late[0] = l0;
    late[1] = m_stereo ? l1 : 0.0f;
    if (!m_stereo)
        early[1] = 0.0f;

    for (int span = 1; span < kLines; span *= 2)
        for (int i = 0; i < kLines; i += 2 * span)
            for (int j = i; j < i + span; ++j) {
                const float p = f[j];
                const float q = f[j + span];
                f[j] = p + q;
                f[j + span] = p - q;
            }

    for (int i = 0; i < kLines; ++i) {
        const size_t k = static_cast<size_t>(i);
        float w = diffused[0] * m_inputGain1[k] + f[i] * 0.25f;
        if (m_stereo)
            w += diffused[1] * m_inputGain2[k];
        m_lines[k].write(w);
    }
}

} // namespace cv::dsp::fx
