/*
 * Turns slider levels in dB into peak biquads in series whose combined response meets those levels
 * at the band centres. The work is split by how often it changes: designGraphicEq fixes centres,
 * Qs and a factored interaction matrix for a band count and rate, and solveGraphicEq reuses them
 * for each new set of sliders. In the processor, allocate builds m_design, updateCoefficients
 * solves with it and hands the sections to the filters as targets, and processBlock runs them. A
 * design must therefore exist before a solve, and a new rate needs a new design.
 */
#include "dsp/fx/filter/GraphicEq.h"

#include "core/NumberText.h"
#include "dsp/fx/filter/ParametricEq.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace cv::dsp::fx {

namespace {

// Five designs with four corrections between them; the last pass leaves the loop before
// correcting, so the sections match the final gains.
constexpr int kSolvePasses = 5;
// The matrix column of a band is its response to a peak of this gain, per dB.
constexpr double kProbeDb = 6.0;
// Bounds the internal peak gains, which can differ from the sliders, so repeated corrections
// cannot run away.
constexpr double kMaxWorkingDb = 40.0;

double bandwidthFor(int bandCount)
{
    if (bandCount <= 10)
        return 1.0;
    if (bandCount <= 20)
        return 0.5;
    return 1.0 / 3.0;
}

} // namespace

// Ten bands end at 31.25 x 2^9 = 16000 Hz, twenty at about 18102 Hz and thirty at about 20319 Hz.
// The steps must agree with bandwidthFor, which gives the same spacing in octaves.
QList<double> graphicBandFrequencies(int bandCount)
{
    QList<double> out;
    for (int i = 0; i < bandCount; ++i) {
        if (bandCount <= 10)
            out.append(31.25 * std::pow(2.0, i));
        else if (bandCount <= 20)
            out.append(25.0 * std::pow(2.0, i / 2.0));
        else
            out.append(25.0 * std::pow(2.0, i / 3.0));
    }
    return out;
}

QString graphicBandLabel(double frequency)
{
    if (frequency >= 1000.0)
        return QStringLiteral("%1 kHz").arg(core::numberText(frequency / 1000.0, 'g', 3));
    return QStringLiteral("%1 Hz").arg(core::numberText(frequency, 'g', 3));
}

void designGraphicEq(GraphicEqDesign &design, int bandCount, double sampleRate)
{
    design = GraphicEqDesign{};
    design.bandCount = std::clamp(bandCount, 1, kGraphicMaxBands);
    design.sampleRate = sampleRate;
    const int n = design.bandCount;

    // Narrower than the nominal spacing, so neighbours overlap enough for the solve to
    // shape the gaps but not so much that the matrix becomes ill-conditioned.
    const double b = bandwidthFor(n);
    // For ten bands b is 1 and the divisor 0.707, giving q0 = 0.849; a Q of 1.414 would make the
    // peak one octave wide.
    const double q0 = 0.6 / (std::pow(2.0, b / 2.0) - std::pow(2.0, -b / 2.0));
    const double be = bandwidthOctaves(q0);

    const QList<double> centres = graphicBandFrequencies(n);
    design.activeCount = 0;
    for (int i = 0; i < n; ++i) {
        design.frequency[size_t(i)] = centres.at(i);
        // Centres ascend, so the active bands form a prefix. At 44100 Hz the limit is 20286 Hz,
        // which leaves out the last of thirty bands and makes activeCount 29.
        if (centres.at(i) <= 0.46 * sampleRate)
            design.activeCount = i + 1;
    }
    for (int i = 0; i < n; ++i) {
        // Bandwidth is set in the analogue domain; the w / sin w factor keeps it in the
        // digital one as the centre approaches Nyquist.
        const double w = 2.0 * std::numbers::pi * std::min(design.frequency[size_t(i)], 0.49 * sampleRate) / sampleRate;
        // The cap holds w at or below 0.98 pi, so sin w stays positive even for a centre beyond
        // Nyquist.
        design.q[size_t(i)] = 1.0 / (2.0 * std::sinh(std::numbers::ln2 / 2.0 * be * w / std::sin(w)));
    }

    const int m = design.activeCount;
    for (int j = 0; j < m; ++j) {
        const BiquadCoefficients k =
            designBiquad(BiquadPeak, sampleRate, design.frequency[size_t(j)], design.q[size_t(j)], kProbeDb);
        for (int row = 0; row < m; ++row)
            design.matrix[size_t(row)][size_t(j)] = k.magnitudeDb(design.frequency[size_t(row)], sampleRate) / kProbeDb;
    }

    // LU factorisation in place with partial pivoting: the multipliers of L end up below the
    // diagonal, U on and above it, and permutation[k] names the original row now in place k.
    auto &a = design.matrix;
    for (int i = 0; i < kGraphicMaxBands; ++i)
        design.permutation[size_t(i)] = i;
    for (int j = 0; j < m; ++j) {
        int t = j;
        for (int r = j + 1; r < m; ++r)
            if (std::abs(a[size_t(r)][size_t(j)]) > std::abs(a[size_t(t)][size_t(j)]))
                t = r;
        if (t != j) {
            // Swapping whole rows carries along the multipliers already stored to the left, which
            // the forward substitution relies on.
            std::swap(a[size_t(j)], a[size_t(t)]);
            std::swap(design.permutation[size_t(j)], design.permutation[size_t(t)]);
        }
        for (int l = j + 1; l < m; ++l) {
            a[size_t(l)][size_t(j)] /= a[size_t(j)][size_t(j)];
            for (int c = j + 1; c < m; ++c)
                a[size_t(l)][size_t(c)] -= a[size_t(j)][size_t(c)] * a[size_t(l)][size_t(j)];
        }
    }
}

void solveGraphicEq(const GraphicEqDesign &design, const double *targetsDb, BiquadCoefficients *sections)
{
    for (int i = 0; i < design.bandCount; ++i)
        sections[i] = BiquadCoefficients{};
    const int m = design.activeCount;
    bool flat = true;
    for (int k = 0; k < m; ++k)
        flat = flat && targetsDb[k] == 0.0;
    if (flat)
        return;

    const auto &a = design.matrix;
    std::array<double, kGraphicMaxBands> g{}, error{}, y{}, x{};
    for (int k = 0; k < m; ++k)
        g[size_t(k)] = targetsDb[k];
    for (int pass = 0; pass < kSolvePasses; ++pass) {
        for (int k = 0; k < m; ++k)
            sections[k] = g[size_t(k)] != 0.0 ? designBiquad(BiquadPeak, design.sampleRate, design.frequency[size_t(k)],
                                                             design.q[size_t(k)], g[size_t(k)])
                                              : BiquadCoefficients{};
        if (pass == kSolvePasses - 1)
            break;
        // The error is measured on the real sections because a peak's dB curve does not scale
        // exactly with its gain; the matrix, probed at one gain, serves as a fixed estimate of the
        // slope.
        for (int k = 0; k < m; ++k)
            error[size_t(k)] =
                targetsDb[k] - sectionsResponseDb(sections, m, design.sampleRate, design.frequency[size_t(k)]);
        // Forward substitution: L has an implied diagonal of ones, so nothing is divided, and the
        // errors are taken in pivoted order.
        for (int k = 0; k < m; ++k) {
            double sum = error[size_t(design.permutation[size_t(k)])];
            for (int l = 0; l < k; ++l)
                sum -= a[size_t(k)][size_t(l)] * y[size_t(l)];
            y[size_t(k)] = sum;
        }
        // Back substitution through U, from the last band down to the first, leaves the gain
        // corrections in x.
        for (int k = m - 1; k >= 0; --k) {
            double sum = y[size_t(k)];
            for (int l = k + 1; l < m; ++l)
                sum -= a[size_t(k)][size_t(l)] * x[size_t(l)];
            x[size_t(k)] = sum / a[size_t(k)][size_t(k)];
        }
        for (int k = 0; k < m; ++k)
            g[size_t(k)] = std::clamp(g[size_t(k)] + x[size_t(k)], -kMaxWorkingDb, kMaxWorkingDb);
    }
}

void graphicEqSections(int bandCount, const double *targetsDb, double sampleRate, BiquadCoefficients *sections)
{
    GraphicEqDesign design;
    designGraphicEq(design, bandCount, sampleRate);
    solveGraphicEq(design, targetsDb, sections);
}

// Sections in series multiply their magnitudes, so their dB values add: +3 dB and -1 dB at one
// frequency give +2 dB.
double sectionsResponseDb(const BiquadCoefficients *sections, int count, double sampleRate, double frequency)
{
    double db = 0.0;
    for (int i = 0; i < count; ++i)
        db += sections[i].magnitudeDb(frequency, sampleRate);
    return db;
}

// The clamp matches the one in designGraphicEq, so m_bandCount and the design agree on how many
// sections are written.
GraphicEq::GraphicEq(int bandCount)
    : m_bandCount(std::clamp(bandCount, 1, kGraphicMaxBands))
{
    for (int i = 0; i < kGraphicMaxBands; ++i)
        m_ids[size_t(i)] = QStringLiteral("band%1").arg(i + 1);
}

void GraphicEq::allocate()
{
    designGraphicEq(m_design, m_bandCount, m_spec.sampleRate);
    const int ramp = std::max(0, int(m_spec.sampleRate * 0.02));
    for (BiquadFilter &f : m_filters)
        f.setRampLength(ramp);
    m_output.length = std::max(1, int(m_spec.sampleRate * 20 * 0.001));
}

void GraphicEq::readParams(const core::ParamValues &values)
{
    for (int i = 0; i < m_bandCount; ++i)
        m_sliders[size_t(i)] = values.number(m_ids[size_t(i)]);
    m_outputGainDb = values.number(QStringLiteral("outputGain"));
}

void GraphicEq::updateCoefficients()
{
    std::array<BiquadCoefficients, kGraphicMaxBands> sections{};
    solveGraphicEq(m_design, m_sliders.data(), sections.data());
    for (int i = 0; i < m_bandCount; ++i)
        m_filters[size_t(i)].setTarget(sections[size_t(i)]);
    m_output.setTarget(std::pow(10.0, m_outputGainDb / 20.0));
}

// Jumps to the targets without a glide, so updateCoefficients has to have set them first.
void GraphicEq::snapSmoothers()
{
    for (BiquadFilter &f : m_filters)
        f.setCoefficients(f.targetCoefficients());
    m_output.snap();
}

void GraphicEq::clearState()
{
    for (BiquadFilter &f : m_filters)
        f.reset();
}

void GraphicEq::processBlock(const core::AudioBlock &block) noexcept
{
    const int n = std::min(m_spec.channels, block.channelCount);
    processBands(m_filters.data(), m_bandCount, block.channels, n, block.frames);
    applyGainRamp(m_output, block.channels, n, block.frames);
}

} // namespace cv::dsp::fx
