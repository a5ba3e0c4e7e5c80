/*
 * Implements the level effects: gain, polarity, channel mixing, DC removal, fades, envelopes,
 * normalisation, reversal, silence and speech levelling. registerAmplitude hands the catalog one
 * descriptor per effect, whose factories create the classes above it; the parameter ids in a
 * descriptor must match the ids its class reads. Real-time effects derive from Processor and fill
 * its hooks, while offline effects offer render into a buffer and renderTo into a sink, which are
 * meant to give the same samples. Where both exist, they share the frame numbering, the order of
 * summing and the rounding to float, so a change to one path needs the same change in the other.
 */
#include "dsp/fx/amplitude/AmplitudeEffects.h"

#include "core/DenormalGuard.h"
#include "core/MemoryCheck.h"
#include "core/NumberText.h"
#include "core/PeakMagnitude.h"
#include "core/ReadToBuffer.h"
#include "dsp/LoudnessMeter.h"
#include "dsp/fx/CurveTable.h"
#include "dsp/fx/DelayLine.h"
#include "dsp/fx/EffectRegistration.h"
#include "dsp/fx/LinearRamp.h"
#include "dsp/fx/LookaheadLimiter.h"
#include "dsp/fx/Processor.h"
#include "dsp/fx/ProcessorOffline.h"

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <array>
#include <cmath>
#include <functional>
#include <new>
#include <numbers>
#include <utility>
#include <vector>

namespace cv::dsp::fx {

namespace {

// Size of the per-channel arrays. Processor::prepare clamps the channel count to 8, so an index
// below usedChannels stays inside them; lowering this without that clamp would let it run past the
// end.
constexpr int kChannels = 8;
// Gains at or below this many dB are silence in the amplitude effects.
constexpr double kSilenceDb = -96.0;
// Amplify's range; gains are held inside it even when a caller bypasses the catalog,
// so no factor can overflow a float sample.
constexpr double kAmplifyMinDb = -96.0;
// 48 dB is a factor of about 251.
constexpr double kAmplifyMaxDb = 48.0;

// Looks the text up in the one translation context shared by the effects here, so the literals
// passed in must stay the exact source texts.
QString amplitudeText(const char *text)
{
    return QCoreApplication::translate("cv::dsp::fx::AmplitudeEffects", text);
}

// trunc(rate x ms / 1000) samples, and 1 below 2.
int rampFrames(int sampleRate, double milliseconds)
{
    const int n = int(double(sampleRate) * milliseconds * 0.001);
    return n < 2 ? 1 : n;
}

// The floor gives exactly 0 instead of the 0.0000158 that -96 dB works out to, so a gain pulled
// fully down is true digital silence. Above it, 6 dB gives about 1.995.
double dbToFactor(double db)
{
    return db <= kSilenceDb ? 0.0 : std::pow(10.0, db / 20.0);
}

// A block may carry more or fewer channels than were prepared. Channels beyond this count pass
// through untouched.
int usedChannels(const core::ProcessSpec &spec, const core::AudioBlock &block)
{
    return std::min(spec.channels, block.channelCount);
}

// Applies a ramped factor to one channel: per sample while the ramp runs, then the
// settled value for the rest of the block, skipping the rest at exact unity.
void applyRamp(LinearRamp &ramp, float *x, core::Frames frames)
{
    core::Frames i = 0;
    for (; i < frames && !ramp.steady(); ++i)
        x[i] = float(double(x[i]) * ramp.next());
    // The loop index carries on from the ramp, so the settled factor covers just the frames the
    // ramp left over. 0 dB converts to exactly 1, which makes the early return leave the samples
    // bit for bit as they were.
    const float factor = float(ramp.current);
    if (factor == 1.0f)
        return;
    for (; i < frames; ++i)
        x[i] *= factor;
}

// The sum runs in double so that a long range does not lose small samples, and the mean is rounded
// to float before it is subtracted. DcOffsetOffline::renderTo repeats both choices, which keeps
// the two paths equal to the sample.
void subtractMeans(core::AudioBuffer &buffer)
{
    if (buffer.frames < 1)
        return;
    for (int c = 0; c < buffer.channels; ++c) {
        float *x = buffer.channel(c);
        double sum = 0.0;
        for (core::Frames i = 0; i < buffer.frames; ++i)
            sum += x[i];
        const float mean = float(sum / double(buffer.frames));
        for (core::Frames i = 0; i < buffer.frames; ++i)
            x[i] -= mean;
    }
}

// Reports the end of a render. A false from this last call still turns the render into a cancelled
// one.
bool finish(const core::ProgressFn &progress)
{
    return progress ? progress(1.0) : true;
}

// ---------------------------------------------------------------------------------
// Amplify, Invert, ChannelMixer

class Amplify : public Processor
{
public:
    // The ids are built once here because readParams can run on the rendering thread, where
    // composing strings would allocate.
    Amplify()
    {
        for (int c = 0; c < kChannels; ++c)
            m_ids[size_t(c)] = QStringLiteral("gainCh") + QString::number(c + 1);
    }

protected:
    void allocate() override
    {
        for (LinearRamp &ramp : m_ramps)
            ramp.length = rampFrames(m_spec.sampleRate, 20.0);
    }
    void readParams(const core::ParamValues &values) override
    {
        const double gain = values.number(QStringLiteral("gain"));
        // Toggles travel as numbers, so 0.5 is the dividing line. Linked, all eight channels take
        // the common gain and the gainCh values are ignored; unlinked, it is the other way round.
        const bool link = values.number(QStringLiteral("link")) >= 0.5;
        for (int c = 0; c < kChannels; ++c) {
            const double db = link ? gain : values.number(m_ids[size_t(c)]);
            m_gainDb[size_t(c)] = std::clamp(db, kAmplifyMinDb, kAmplifyMaxDb);
        }
    }
    // The ramp runs between factors and not between dB values, so it can reach the exact 0 that
    // dbToFactor gives for silence.
    void updateCoefficients() override
    {
        for (int c = 0; c < kChannels; ++c)
            m_ramps[size_t(c)].setTarget(dbToFactor(m_gainDb[size_t(c)]));
    }
    void snapSmoothers() override
    {
        for (LinearRamp &ramp : m_ramps)
            ramp.snap();
    }
    void processBlock(const core::AudioBlock &block) noexcept override
    {
        const int n = usedChannels(m_spec, block);
        for (int c = 0; c < n; ++c)
            applyRamp(m_ramps[size_t(c)], block.channels[c], block.frames);
    }

private:
    std::array<QString, kChannels> m_ids;
    std::array<double, kChannels> m_gainDb{};
    std::array<LinearRamp, kChannels> m_ramps;
};

// Moves each channel's factor towards -1 or 1 within 10 ms. Once settled, a channel is either
// negated exactly or not touched at all, so no multiplication rounds the samples.
class Invert : public Processor
{
public:
    Invert()
    {
        for (int c = 0; c < kChannels; ++c)
            m_ids[size_t(c)] = QStringLiteral("invertCh") + QString::number(c + 1);
    }

protected:
    void allocate() override
    {
        for (LinearRamp &ramp : m_ramps)
            ramp.length = rampFrames(m_spec.sampleRate, 10.0);
    }
    void readParams(const core::ParamValues &values) override
    {
        for (int c = 0; c < kChannels; ++c)
            m_inverted[size_t(c)] = values.number(m_ids[size_t(c)]) >= 0.5;
    }
    void updateCoefficients() override
    {
        for (int c = 0; c < kChannels; ++c)
            m_ramps[size_t(c)].setTarget(m_inverted[size_t(c)] ? -1.0 : 1.0);
    }
    void snapSmoothers() override
    {
        for (LinearRamp &ramp : m_ramps)
            ramp.snap();
    }
    void processBlock(const core::AudioBlock &block) noexcept override
    {
        const int n = usedChannels(m_spec, block);
        for (int c = 0; c < n; ++c) {
            LinearRamp &ramp = m_ramps[size_t(c)];
            float *x = block.channels[c];
            core::Frames i = 0;
            // A change of polarity crosses through silence rather than jumping.
            for (; i < block.frames && !ramp.steady(); ++i)
                x[i] = float(double(x[i]) * ramp.next());
            // The sign of the settled ramp decides the rest of the block, starting at the frame
            // where the ramp ended. At +1 there is nothing left to do.
            if (ramp.current < 0.0)
                for (; i < block.frames; ++i)
                    x[i] = -x[i];
        }
    }

private:
    std::array<QString, kChannels> m_ids;
    std::array<bool, kChannels> m_inverted{};
    std::array<LinearRamp, kChannels> m_ramps;
};

// Holds an 8 by 8 matrix with one ramp per cell. A cell's place is output x 8 + input whatever the
// real channel count is, so out2In3 (output 1, input 2 from zero) sits at 10.
class ChannelMixer : public Processor
{
public:
    ChannelMixer()
    {
        for (int o = 0; o < kChannels; ++o)
            for (int i = 0; i < kChannels; ++i)
                m_ids[size_t(o * kChannels + i)] = QStringLiteral("out%1In%2").arg(o + 1).arg(i + 1);
    }

protected:
    void allocate() override
    {
        for (LinearRamp &ramp : m_ramps)
            ramp.length = rampFrames(m_spec.sampleRate, 20.0);
    }
    void readParams(const core::ParamValues &values) override
    {
        for (int o = 0; o < kChannels; ++o)
            for (int i = 0; i < kChannels; ++i) {
                const size_t cell = size_t(o * kChannels + i);
                m_percent[cell] = values.number(m_ids[cell]);
            }
    }
    void updateCoefficients() override
    {
        // Percent becomes a factor, so 100 passes an input at full level and -100 passes it with
        // flipped polarity.
        for (size_t cell = 0; cell < m_ramps.size(); ++cell)
            m_ramps[cell].setTarget(m_percent[cell] * 0.01);
    }
    void snapSmoothers() override
    {
        for (LinearRamp &ramp : m_ramps)
            ramp.snap();
    }
    void processBlock(const core::AudioBlock &block) noexcept override
    {
        const int n = usedChannels(m_spec, block);
        std::array<double, kChannels> in{};
        for (core::Frames f = 0; f < block.frames; ++f) {
            // Copied first, so every output can use every input of the same frame.
            for (int i = 0; i < n; ++i)
                in[size_t(i)] = block.channels[i][f];
            for (int o = 0; o < n; ++o) {
                double sum = 0.0;
                // The ramp of each cell in use advances once per frame, which is why the frame
                // loop is the outer one. Cells of channels beyond n neither contribute nor
                // advance. With four cells at 50 percent, inputs of 0.8 and 0.2 give 0.5 on both
                // outputs.
                for (int i = 0; i < n; ++i)
                    sum += in[size_t(i)] * m_ramps[size_t(o * kChannels + i)].next();
                block.channels[o][f] = float(sum);
            }
        }
    }

private:
    std::array<QString, kChannels * kChannels> m_ids;
    std::array<double, kChannels * kChannels> m_percent{};
    std::array<LinearRamp, kChannels * kChannels> m_ramps;
};

// ---------------------------------------------------------------------------------
// DC offset

class DcOffset : public Processor
{
protected:
    void readParams(const core::ParamValues &values) override
    {
        m_frequency = values.number(QStringLiteral("frequency"));
    }
    void updateCoefficients() override
    {
        const double rate = m_spec.sampleRate;
        // Held to 0 .. rate / 10: a negative cutoff would put the pole outside the unit
        // circle and the output would grow without bound.
        const double cutoff = std::clamp(m_frequency, 0.0, 0.1 * rate);
        // At 5 Hz and 48000 Hz the pole is 1 - 31.416 / 48000, about 0.99935. The highest cutoff
        // allowed, a tenth of the rate, still gives about 0.37, so the pole stays between 0 and 1.
        m_pole = 1.0 - cutoff * 2.0 * std::numbers::pi / rate;
    }
    void clearState() override
    {
        m_previousIn.fill(0.0);
        m_previousOut.fill(0.0);
    }
    void processBlock(const core::AudioBlock &block) noexcept override
    {
        const int n = usedChannels(m_spec, block);
        for (int c = 0; c < n; ++c) {
            float *x = block.channels[c];
            // The filter memory is worked on in locals and stored back after the block, so the
            // next block continues without a step. It is kept in double, while just the output
            // sample is rounded to float.
            double previousIn = m_previousIn[size_t(c)];
            double previousOut = m_previousOut[size_t(c)];
            for (core::Frames i = 0; i < block.frames; ++i) {
                const double in = x[i];
                // A constant input has no difference between samples, so what it left in the
                // output shrinks by the pole at each frame. From cleared state a steady 0.1 comes
                // out as 0.1, then 0.09993, and has faded to about a third after 1530 frames (32
                // ms at 48000 Hz).
                const double out = m_pole * previousOut + (in - previousIn);
                x[i] = float(out);
                previousIn = in;
                previousOut = out;
            }
            m_previousIn[size_t(c)] = previousIn;
            m_previousOut[size_t(c)] = previousOut;
        }
    }

private:
    double m_frequency = 5.0;
    double m_pole = 0.999;
    std::array<double, kChannels> m_previousIn{};
    std::array<double, kChannels> m_previousOut{};
};

// Mode 1 runs the same high-pass filter as the rack; other modes subtract the exact mean of each
// channel over the whole range.
class DcOffsetOffline : public core::OfflineEffect
{
public:
    bool render(core::AudioSource &source, core::Frames start, core::Frames length, const core::ParamValues &params,
                core::AudioBuffer *out, const core::ProgressFn &progress, QString *error) override
    {
        if (!out)
            return false;
        if (std::lround(params.number(QStringLiteral("mode"))) == 1) {
            if (!core::readToBuffer(source, start, length, out, progress, 0.0, 0.5, error))
                return false;
            // The filter reports no latency, so runProcessor feeds no silence after the range and
            // drops nothing in front. Channels beyond the eight it can be prepared for keep their
            // samples.
            DcOffset filter;
            filter.setParams(params);
            filter.prepare({source.sampleRate(), source.channelCount(), 4096, true});
            runProcessor(filter, out, 4096);
            return finish(progress);
        }
        if (!core::readToBuffer(source, start, length, out, progress, 0.0, 0.9, error))
            return false;
        subtractMeans(*out);
        return finish(progress);
    }

    // Two passes over the source: the means, summed frame by frame in the order
    // subtractMeans sums them, then the audio less its means.
    bool renderTo(core::AudioSource &source, core::Frames start, core::Frames length, const core::ParamValues &params,
                  const core::OfflineSink &sink, const core::ProgressFn &progress, QString *error) override
    {
        // The filter is set up and cut into 4096-frame blocks just as in render, and it starts
        // from cleared state, so both paths filter alike.
        if (std::lround(params.number(QStringLiteral("mode"))) == 1) {
            DcOffset filter;
            filter.setParams(params);
            filter.prepare({source.sampleRate(), source.channelCount(), 4096, true});
            return streamProcessor(filter, source, start, length, 4096, sink, progress, 0.0, 1.0, error)
                   && finish(progress);
        }
        // A negative channel count would wrap to a huge size in the conversion, hence the floor at
        // 0.
        std::vector<double> sums(size_t(std::max(0, source.channelCount())), 0.0);
        // The running sum of a channel carries over from chunk to chunk and adds the samples in
        // range order. Summing per chunk and adding the subtotals could round differently from
        // subtractMeans.
        const ChunkUse add = [&sums](core::AudioBuffer &chunk, core::Frames, core::Frames n) {
            for (int c = 0; c < chunk.channels; ++c) {
                const float *x = chunk.channel(c);
                double sum = sums[size_t(c)];
                for (core::Frames i = 0; i < n; ++i)
                    sum += x[i];
                sums[size_t(c)] = sum;
            }
            return true;
        };
        if (!forEachChunk(source, start, length, add, progress, 0.0, 0.45, error))
            return false;
        // For an empty range the means stay 0 and the division by the length is skipped.
        std::vector<float> means(sums.size(), 0.0f);
        for (size_t c = 0; c < sums.size() && length > 0; ++c)
            means[c] = float(sums[c] / double(length));
        // Starts only after the first pass has seen the whole range, so the sink receives nothing
        // before then. The source must deliver the same frames on both passes for the means to
        // fit.
        const ChunkUse subtract = [&means, &sink](core::AudioBuffer &chunk, core::Frames, core::Frames n) {
            for (int c = 0; c < chunk.channels; ++c) {
                float *x = chunk.channel(c);
                for (core::Frames i = 0; i < n; ++i)
                    x[i] -= means[size_t(c)];
            }
            return sink(chunk, n);
        };
        return forEachChunk(source, start, length, subtract, progress, 0.45, 1.0, error) && finish(progress);
    }
};

// ---------------------------------------------------------------------------------
// Fades and gain envelope

// The gain of the envelope at position t, in dB. The cursor remembers the segment
// of the last lookup: positions mostly rise, so the search starts there.
class EnvelopeLookup
{
public:
    // Keeps a reference, so the table must outlive the lookup.
    explicit EnvelopeLookup(const CurveTable &table) : m_table(table) {}

    double db(double t)
    {
        const int count = m_table.count;
        // An envelope without points is 0 dB everywhere and leaves the level as it is.
        if (count == 0)
            return 0.0;
        const auto &p = m_table.points;
        // Before the first point its value holds; past the last point, the last value does.
        if (t <= p[0].x)
            return p[0].y;
        // The cursor may only be kept while every point before it lies below t.
        if (m_cursor < 1 || m_cursor > count || (m_cursor > 1 && !(p[size_t(m_cursor - 1)].x < t)))
            m_cursor = 1;
        // Finds the first point at or after t. The segment then runs from the point before it,
        // which lies below t, so the two neighbours enclose the position.
        int j = m_cursor;
        while (j < count && !(p[size_t(j)].x >= t))
            ++j;
        // The cursor may come to rest at count, past the last point. That value is accepted on the
        // next call, so a long tail after the envelope does not search from the start at each
        // frame.
        m_cursor = j;
        if (j >= count)
            return p[size_t(count - 1)].y;
        const double span = p[size_t(j)].x - p[size_t(j - 1)].x;
        if (span <= 0.0)
            return p[size_t(j)].y;
        // Straight line in dB, not in gain: between 0 dB at 0.3 and -12 dB at 0.35, the position
        // 0.325 gives -6 dB.
        return p[size_t(j - 1)].y + (p[size_t(j)].y - p[size_t(j - 1)].y) * (t - p[size_t(j - 1)].x) / span;
    }

    void restart() { m_cursor = 1; }

private:
    const CurveTable &m_table;
    int m_cursor = 1;
};

// The rack version of the fades. It counts frames from the last clearState and takes its length
// from the duration parameter, since a real-time effect does not know how long its input will be.
class Fade : public Processor
{
public:
    explicit Fade(bool fadeOut) : m_fadeOut(fadeOut) {}

protected:
    void readParams(const core::ParamValues &values) override
    {
        m_curve = int(std::lround(values.number(QStringLiteral("curve"))));
        m_duration = values.number(QStringLiteral("duration"));
    }
    void clearState() override { m_position = 0; }
    void processBlock(const core::AudioBlock &block) noexcept override
    {
        const int n = usedChannels(m_spec, block);
        // 1000 ms at 48000 Hz is 48000 frames. The floor of one frame prevents a division by zero.
        // The length is worked out per block, so a changed duration applies from the next block
        // on.
        const double length = std::max(double(m_spec.sampleRate) * m_duration * 0.001, 1.0);
        for (core::Frames f = 0; f < block.frames; ++f) {
            const double p = double(m_position) / length;
            double gain;
            if (m_fadeOut) {
                // Past the end 1 - p goes negative and fadeCurve clamps it to 0, so after a fade
                // out the output stays silent until the state is cleared.
                gain = fadeCurve(m_curve, 1.0 - p);
            } else {
                if (p >= 1.0)
                    return; // faded in: the rest passes untouched
                gain = fadeCurve(m_curve, p);
            }
            const float factor = float(gain);
            for (int c = 0; c < n; ++c)
                block.channels[c][f] *= factor;
            // One step per frame, outside the channel loop, so all channels get the same gain at
            // the same moment.
            ++m_position;
        }
    }

private:
    bool m_fadeOut;
    int m_curve = FadeLinear;
    double m_duration = 1000.0;
    core::Frames m_position = 0;
};

// Spreads the fade over the rendered range and ignores the duration parameter, which is meant for
// the rack.
class FadeOffline : public core::OfflineEffect
{
public:
    explicit FadeOffline(bool fadeOut) : m_fadeOut(fadeOut) {}

    bool render(core::AudioSource &source, core::Frames start, core::Frames length, const core::ParamValues &params,
                core::AudioBuffer *out, const core::ProgressFn &progress, QString *error) override
    {
        if (!out || !core::readToBuffer(source, start, length, out, progress, 0.0, 0.9, error))
            return false;
        const int kind = int(std::lround(params.number(QStringLiteral("curve"))));
        const core::Frames n = out->frames;
        // The fade spans the whole range: its first (fade in) or last (fade out) frame
        // is silent and the other end is at full level.
        const double last = double(std::max<core::Frames>(n - 1, 1));
        // Five frames give positions 0, 0.25, 0.5, 0.75 and 1. Dividing by n - 1 and not by n is
        // what lets the final frame reach 1; the floor of 1 in the divisor covers a range of a
        // single frame.
        for (core::Frames i = 0; i < n; ++i) {
            const double f = double(i) / last;
            const float gain = float(fadeCurve(kind, m_fadeOut ? 1.0 - f : f));
            for (int c = 0; c < out->channels; ++c)
                out->channel(c)[i] *= gain;
        }
        return finish(progress);
    }

    bool renderTo(core::AudioSource &source, core::Frames start, core::Frames length, const core::ParamValues &params,
                  const core::OfflineSink &sink, const core::ProgressFn &progress, QString *error) override
    {
        const int kind = int(std::lround(params.number(QStringLiteral("curve"))));
        // Taken from the whole range and not from a chunk, so the gains equal those render
        // computes from the filled buffer.
        const double last = double(std::max<core::Frames>(length - 1, 1));
        const ChunkUse fade = [&](core::AudioBuffer &chunk, core::Frames offset, core::Frames n) {
            for (core::Frames i = 0; i < n; ++i) {
                // The chunk's offset turns the local index into a position in the range. Without
                // it the fade would start again at each chunk border.
                const double f = double(offset + i) / last;
                const float gain = float(fadeCurve(kind, m_fadeOut ? 1.0 - f : f));
                for (int c = 0; c < chunk.channels; ++c)
                    chunk.channel(c)[i] *= gain;
            }
            return sink(chunk, n);
        };
        return forEachChunk(source, start, length, fade, progress, 0.0, 1.0, error) && finish(progress);
    }

private:
    bool m_fadeOut;
};

// Follows the curve by frames counted since the last clearState. The parameter length in
// milliseconds corresponds to position 1; after it the gain of the last point holds if the points
// end there.
class GainEnvelope : public Processor
{
protected:
    void readParams(const core::ParamValues &values) override
    {
        readCurve(values, QStringLiteral("envelope"), &m_points);
        // The cursor was an index into the old points, so the search starts over with the new
        // ones.
        m_lookup.restart();
        m_length = values.number(QStringLiteral("length"));
    }
    void clearState() override
    {
        m_position = 0;
        m_lookup.restart();
    }
    void processBlock(const core::AudioBlock &block) noexcept override
    {
        const int n = usedChannels(m_spec, block);
        const double length = std::max(double(m_spec.sampleRate) * m_length * 0.001, 1.0);
        for (core::Frames f = 0; f < block.frames; ++f) {
            // The curve is read once per frame and the factor shared by the channels. Points at
            // -96 dB or lower become exact silence through dbToFactor.
            const float factor = float(dbToFactor(m_lookup.db(double(m_position) / length)));
            for (int c = 0; c < n; ++c)
                block.channels[c][f] *= factor;
            ++m_position;
        }
    }

private:
    // Stands before m_lookup, which binds a reference to it. readCurve refills this same object,
    // so the lookup sees new points without being rebuilt.
    CurveTable m_points;
    EnvelopeLookup m_lookup{m_points};
    double m_length = 10000.0;
    core::Frames m_position = 0;
};

// Stretches the same curve over the rendered range: the first frame is at position 0 and the last
// at 1, and the length parameter is not used.
class GainEnvelopeOffline : public core::OfflineEffect
{
public:
    bool render(core::AudioSource &source, core::Frames start, core::Frames length, const core::ParamValues &params,
                core::AudioBuffer *out, const core::ProgressFn &progress, QString *error) override
    {
        if (!out || !core::readToBuffer(source, start, length, out, progress, 0.0, 0.9, error))
            return false;
        CurveTable points;
        readCurve(params, QStringLiteral("envelope"), &points);
        EnvelopeLookup lookup(points);
        const core::Frames n = out->frames;
        const double last = double(std::max<core::Frames>(n - 1, 1));
        for (core::Frames i = 0; i < n; ++i) {
            const float factor = float(dbToFactor(lookup.db(double(i) / last)));
            for (int c = 0; c < out->channels; ++c)
                out->channel(c)[i] *= factor;
        }
        return finish(progress);
    }

    bool renderTo(core::AudioSource &source, core::Frames start, core::Frames length, const core::ParamValues &params,
                  const core::OfflineSink &sink, const core::ProgressFn &progress, QString *error) override
    {
        CurveTable points;
        readCurve(params, QStringLiteral("envelope"), &points);
        EnvelopeLookup lookup(points);
        const double last = double(std::max<core::Frames>(length - 1, 1));
        // The lookup is captured by reference, so its cursor survives from chunk to chunk. Chunks
        // arrive in rising order, which keeps the search short over a long range.
        const ChunkUse shape = [&](core::AudioBuffer &chunk, core::Frames offset, core::Frames n) {
            for (core::Frames i = 0; i < n; ++i) {
                const float factor = float(dbToFactor(lookup.db(double(offset + i) / last)));
                for (int c = 0; c < chunk.channels; ++c)
                    chunk.channel(c)[i] *= factor;
            }
            return sink(chunk, n);
        };
        return forEachChunk(source, start, length, shape, progress, 0.0, 1.0, error) && finish(progress);
    }
};

// ---------------------------------------------------------------------------------
// Normalize
//
// A measurement pass and a gain pass over the source (with, when it limits, a limiter pass
// for each gain it tries). Every pass reads the source block by block, so memory does not
// grow with the length; each block goes through the steps a buffer of the whole range would,
// in the same order, so the result is the same to the sample.

// The blocks of every pass: those in which measureBufferLoudness measures a buffer, so the
// meter sees the same blocks either way.
constexpr core::Frames kNormalizeBlock = 32768;
// The channels the loudness meter takes; more measure as nothing, and such audio is left as
// it is.
constexpr int kMeterChannels = 8;

using BlockUse = std::function<bool(core::AudioBuffer &block, core::Frames frames)>;

// Frames gathered into blocks that start on the grid of kNormalizeBlock, each handed on when
// full and the last one as it is: the limiter's output lags its input by its latency.
class BlockGrid
{
public:
    BlockGrid(int channels, BlockUse use) : m_block(channels, kNormalizeBlock), m_use(std::move(use)) {}

    bool push(const float *const *channels, core::Frames frames)
    {
        for (core::Frames done = 0; done < frames;) {
            // Takes what fits into the open block and loops for the remainder. With 32528 frames
            // held, a push of 32768 adds 240, hands the full block on and keeps 32528.
            const core::Frames n = std::min(frames - done, kNormalizeBlock - m_filled);
            for (int c = 0; c < m_block.channels; ++c)
                std::copy_n(channels[c] + done, n, m_block.channel(c) + m_filled);
            m_filled += n;
            done += n;
            if (m_filled == kNormalizeBlock && !flush())
                return false;
        }
        return true;
    }

    bool flush()
    {
        // The count goes back to 0 before the block is handed on, so the next push starts a new
        // block. With nothing gathered the callback is not called, and the answer is true.
        const core::Frames n = std::exchange(m_filled, 0);
        return n == 0 || m_use(m_block, n);
    }

private:
    core::AudioBuffer m_block;
    core::Frames m_filled = 0;
    BlockUse m_use;
};

// measureBufferLoudness over blocks handed in one at a time.
class BlockMeter
{
public:
    // A channel count outside 1 to 8 leaves the meter unconfigured. add then swallows the blocks,
    // and finish returns a result with nothing measured in it.
    BlockMeter(int sampleRate, int channels) : m_usable(channels >= 1 && channels <= kMeterChannels)
    {
        LoudnessMeterOptions options;
        // normalizeLoudness compares the true peak with the ceiling, so the meter has to measure
        // it along with the loudness.
        options.truePeak = true;
        options.history = false;
        if (m_usable)
            m_meter.configure(sampleRate, core::fromChannelCount(channels), options);
    }

    bool add(const core::AudioBuffer &block, core::Frames frames)
    {
        if (!m_usable)
            return true;
        std::array<const float *, kMeterChannels> channels{};
        for (int c = 0; c < block.channels; ++c)
            channels[size_t(c)] = block.channel(c);
        const core::DenormalGuard guard; // as measureLoudness runs its meter
        m_meter.process(channels.data(), frames);
        // Metering never stops a pass; just a failed read or a cancel does.
        return true;
    }

    LoudnessResult finish() const
    {
        LoudnessResult result;
        if (m_usable)
            m_meter.finish(result);
        return result;
    }

private:
    bool m_usable;
    LoudnessMeter m_meter;
};

// The range read pass after pass, with the channel means taken away once they are known.
class RangePasses
{
public:
    // The members are initialised in the order they are declared, and m_block is sized from
    // m_length, so m_length must stay declared before it. A negative length becomes 0, which makes
    // run succeed without a single read.
    RangePasses(core::AudioSource &source, core::Frames start, core::Frames length, const core::ProgressFn &progress)
        : m_source(source), m_start(start), m_length(std::max<core::Frames>(length, 0)), m_progress(progress),
          m_block(source.channelCount(), std::min(kNormalizeBlock, m_length)),
          m_pointers(size_t(std::max(source.channelCount(), 0)))
    {
    }

    int channels() const { return m_block.channels; }
    int sampleRate() const { return m_source.sampleRate(); }
    core::Frames length() const { return m_length; }

    // Hands every block of the range to `use` in order, the progress going from `from` to
    // `to`. False on a failed read (its text in `error`), when `use` stops, or on a cancel.
    bool run(const BlockUse &use, double from, double to, QString *error)
    {
        for (core::Frames done = 0; done < m_length;) {
            const core::Frames n = std::min(kNormalizeBlock, m_length - done);
            for (int c = 0; c < m_block.channels; ++c)
                m_pointers[size_t(c)] = m_block.channel(c);
            if (!m_source.read(m_start + done, n, m_pointers.data())) {
                if (error)
                    *error = m_source.errorString();
                return false;
            }
            // A sample that is NaN or infinite is read as silence, as the statistics measure
            // it: one such sample would otherwise set the peak, the mean or the loudness, and
            // the gain with it, to where every other sample comes out as silence or NaN.
            for (int c = 0; c < m_block.channels; ++c)
                core::silenceNonFinite(m_block.channel(c), size_t(n));
            // Nothing is subtracted while the list is empty, as in the pass that measures the
            // means. The subtraction comes after the non-finite samples were silenced, because the
            // means were summed with those samples as 0 too.
            for (size_t c = 0; c < m_means.size(); ++c) {
                float *x = m_block.channel(int(c));
                for (core::Frames i = 0; i < n; ++i)
                    x[i] -= m_means[c];
            }
            // The callback may change the block in place, since the next pass of the loop reads
            // over it.
            if (!use(m_block, n))
                return false;
            done += n;
            if (m_progress && !m_progress(from + double(done) * (to - from) / double(m_length)))
                return false;
        }
        return true;
    }

    // The mean of each channel, summed in order as over a buffer; later passes take it away.
    bool removeMeans(double from, double to, QString *error)
    {
        std::vector<double> sums(size_t(channels()), 0.0);
        const bool read = run(
            [&sums](core::AudioBuffer &block, core::Frames n) {
                for (int c = 0; c < block.channels; ++c) {
                    const float *x = block.channel(c);
                    for (core::Frames i = 0; i < n; ++i)
                        sums[size_t(c)] += x[i];
                }
                return true;
            },
            from, to, error);
        if (!read)
            return false;
        // Call this at most once per object: the means are appended, and run takes the place in
        // the list as the channel number. An empty range adds none, which avoids a division by
        // zero.
        if (m_length >= 1) {
            for (const double sum : sums)
                m_means.push_back(float(sum / double(m_length)));
        }
        return true;
    }

private:
    core::AudioSource &m_source;
    core::Frames m_start;
    core::Frames m_length;
    // Held by reference like the source, so both must outlive the passes.
    const core::ProgressFn &m_progress;
    core::AudioBuffer m_block;
    std::vector<float *> m_pointers;
    std::vector<float> m_means; // empty until removeMeans
};

// Touches just the given number of frames; the last block of a range fills its buffer only in
// part.
void scaleFrames(core::AudioBuffer &block, core::Frames frames, float factor)
{
    for (int c = 0; c < block.channels; ++c) {
        float *x = block.channel(c);
        for (core::Frames i = 0; i < frames; ++i)
            x[i] *= factor;
    }
}

// Reads the range several times: an optional pass for the means, one to measure, and then the pass
// that writes, with trial passes between them when peaks are limited. render is a thin layer over
// renderTo, so both give the same samples.
class Normalize : public core::OfflineEffect
{
public:
    bool render(core::AudioSource &source, core::Frames start, core::Frames length, const core::ParamValues &params,
                core::AudioBuffer *out, const core::ProgressFn &progress, QString *error) override
    {
        if (!out)
            return false;
        // Whatever the buffer held is given back before the memory check, so the old and the new
        // audio need not fit side by side.
        out->reset(0, 0);
        out->samples.shrink_to_fit();
        const int channels = source.channelCount();
        if (!core::audioFitsInMemory(channels, length, 1, error))
            return false;
        // The allocation can fail even after the check passed. The failure becomes an error text
        // here instead of an exception that leaves render.
        try {
            out->reset(channels, std::max<core::Frames>(length, 0));
        } catch (const std::bad_alloc &) {
            if (error)
                *error = core::audioMemoryText(channels, length, 1);
            return false;
        }
        // The write position of the sink below. It relies on blocks arriving in order and adding
        // up to no more than the length, which limitedPass ensures by capping what it gives.
        core::Frames at = 0;
        return renderTo(
            source, start, length, params,
            [out, &at](const core::AudioBuffer &block, core::Frames frames) {
                for (int c = 0; c < out->channels; ++c)
                    std::copy_n(block.channel(c), frames, out->channel(c) + at);
                at += frames;
                return true;
            },
            progress, error);
    }

    bool renderTo(core::AudioSource &source, core::Frames start, core::Frames length, const core::ParamValues &params,
                  const core::OfflineSink &sink, const core::ProgressFn &progress, QString *error) override
    {
        // The object may render more than once, and a notice from an earlier run must not be
        // reported for this one.
        m_notice.clear();
        RangePasses passes(source, start, length, progress);
        double from = 0.0;
        // The offset goes first, so that peak and loudness are measured on the centred audio that
        // is written later. This pass takes the first fifth of the progress.
        if (params.number(QStringLiteral("removeDc")) >= 0.5) {
            if (!passes.removeMeans(0.0, 0.2, error))
                return false;
            from = 0.2;
        }
        const bool done = std::lround(params.number(QStringLiteral("mode"))) == 0
                              ? normalizePeak(passes, params, sink, from, error)
                              : normalizeLoudness(passes, params, sink, from, error, &m_notice);
        return done && finish(progress);
    }

    QString notice() const override { return m_notice; }

private:
    // One pass finds the peak of each channel and a second one applies the factors.
    static bool normalizePeak(RangePasses &passes, const core::ParamValues &params, const core::OfflineSink &sink,
                              double from, QString *error)
    {
        const double peakLevel = params.number(QStringLiteral("peakLevel"));
        const bool linked = params.number(QStringLiteral("linked")) >= 0.5;
        std::vector<float> peaks(size_t(passes.channels()), 0.0f);
        const bool measured = passes.run(
            [&peaks](core::AudioBuffer &block, core::Frames n) {
                for (int c = 0; c < block.channels; ++c)
                    peaks[size_t(c)] = std::max(peaks[size_t(c)], core::largestMagnitude(block.channel(c), size_t(n)));
                // The remaining progress is split in half between the two passes: from 0 the
                // border is 0.5, and from 0.2, after the DC pass, it is 0.6.
                return true;
            },
            from, (from + 1.0) / 2.0, error);
        if (!measured)
            return false;
        // With no channels there is no maximum to dereference, hence the test for empty.
        const float overall = peaks.empty() ? 0.0f : *std::max_element(peaks.begin(), peaks.end());
        std::vector<float> factors(peaks.size(), 1.0f);
        // Peaks of 0.5 and 0.25 with a level of 0 dB: linked, both channels are doubled and keep
        // their balance (1.0 and 0.5); unlinked, the factors are 2 and 4 and both reach 1.0.
        for (size_t c = 0; c < peaks.size(); ++c)
            factors[c] = peakNormalizeFactor(peakLevel, linked ? overall : peaks[c]);
        return passes.run(
            [&](core::AudioBuffer &block, core::Frames n) {
                for (int c = 0; c < block.channels; ++c) {
                    float *x = block.channel(c);
                    for (core::Frames i = 0; i < n; ++i)
                        x[i] *= factors[size_t(c)];
                }
                return sink(block, n);
            },
            (from + 1.0) / 2.0, 1.0, error);
    }

    // Measures once, then takes one of two ways. If a plain gain keeps the peaks under the
    // ceiling, or limiting is off, a single gain pass ends it; otherwise trial passes through the
    // limiter search for the gain. The sink gets audio only from the last pass, when the gain is
    // settled.
    static bool normalizeLoudness(RangePasses &passes, const core::ParamValues &params, const core::OfflineSink &sink,
                                  double from, QString *error, QString *notice)
    {
        const double target = params.number(QStringLiteral("loudness"));
        const double ceiling = params.number(QStringLiteral("truePeak"));
        const bool limit = params.number(QStringLiteral("limit")) >= 0.5;
        // The measurement takes 60 percent of the remaining progress: it ends at 0.6, or at 0.68
        // when the means took the first 0.2.
        const double measured = from + (1.0 - from) * 0.6;
        BlockMeter firstMeter(passes.sampleRate(), passes.channels());
        if (!passes.run([&firstMeter](core::AudioBuffer &block, core::Frames n) { return firstMeter.add(block, n); },
                        from, measured, error))
            return false;
        const LoudnessResult first = firstMeter.finish();
        // Writes the audio with one fixed gain. The means, if they were measured, are taken off by
        // run before the block gets here.
        const auto pass = [&](float factor) {
            return passes.run(
                [&](core::AudioBuffer &block, core::Frames n) {
                    scaleFrames(block, n, factor);
                    return sink(block, n);
                },
                measured, 1.0, error);
        };
        // Silence, or audio too short for one gating block, has no loudness to move to the
        // target: handing it back unchanged would report a normalisation that did not happen.
        if (!first.valid || first.integratedLufs <= -199.0) {
            if (error)
                *error = QCoreApplication::translate("cv::dsp::fx::Normalize",
                                                     "The audio is silent or too short to measure its loudness.");
            return false;
        }
        // The gain in dB that would reach the target with no ceiling in the way: from -23 LUFS to
        // -16 it is 7 dB.
        const double wanted = target - first.integratedLufs;
        // With those 7 dB and a ceiling of -1 dB, a true peak of -10 dB ends at -3 and needs no
        // limiter. A peak of -5 dB would end at +2, so the limiter takes over if it is allowed.
        if (ceiling >= first.truePeakDb + wanted || !limit) {
            // Without the limiter the peaks stop the gain at the ceiling, however far under
            // the target that leaves the loudness: said, as the result is not what was asked.
            *notice = first.ceilingShortfallText(target, ceiling);
            return pass(float(std::pow(10.0, first.gainToTarget(target, ceiling) / 20.0)));
        }

        // The target needs more gain than the ceiling allows: limit the peaks and search
        // for the gain before the limiter that lands on the target. The small margin under
        // the ceiling absorbs the difference between the limiter's and the meter's
        // true-peak estimates. Each gain tried is a pass of its own.
        const float ceilingFactor = float(std::pow(10.0, (ceiling - 0.02) / 20.0));
        // Of the progress, for each gain tried: twelve at most, and the pass that writes.
        const double attemptShare = (1.0 - measured) / 13.0;
        // The search starts at the gain that would do without a limiter, which tends to land too
        // low because the limiter takes some loudness away.
        double gain = wanted;
        // Two bounds end a search that does not settle: twelve trials, and a gain more than 24 dB
        // above the one wanted at first.
        for (int attempt = 0; attempt < 12 && gain - wanted <= 24.0; ++attempt) {
            // A new meter for each trial, since a meter gathers everything it has been given.
            BlockMeter meter(passes.sampleRate(), passes.channels());
            const double at = measured + attemptShare * attempt;
            // A trial sends the limited audio to the meter alone. As limitedPass sets up its
            // limiter afresh each time, repeating it with the same gain yields the audio that was
            // measured.
            if (!limitedPass(passes, gain, ceilingFactor,
                             [&meter](core::AudioBuffer &block, core::Frames n) { return meter.add(block, n); }, at,
                             at + attemptShare, error))
                return false;
            const LoudnessResult result = meter.finish();
            // Positive when the result is still too quiet, negative when it is too loud.
            const double miss = target - result.integratedLufs;
            // Accepted within 0.05 LU of the target and with the true peak at most 0.05 dB over
            // the ceiling. The same gain is then run once more, this time into the sink, over the
            // progress that unused trials left free.
            if (std::fabs(miss) <= 0.05 && ceiling + 0.05 >= result.truePeakDb)
                return limitedPass(
                    passes, gain, ceilingFactor,
                    [&sink](core::AudioBuffer &block, core::Frames n) { return sink(block, n); },
                    at + attemptShare, 1.0, error);
            // The step is larger than the miss because the limiter swallows part of any added
            // gain: being 0.4 too quiet raises the gain by 0.6 dB. A negative miss lowers it in
            // the same way.
            gain += 1.5 * miss;
        }
        // The search gave up. Nothing has reached the sink so far, as the trials fed just their
        // meters.
        if (error)
            *error = QCoreApplication::translate("cv::dsp::fx::Normalize",
                                                 "The target loudness of %1 LUFS cannot be reached under a "
                                                 "true-peak ceiling of %2 dB with this audio. Lower the target "
                                                 "or raise the ceiling.")
                         .arg(core::fixedText(target, 1))
                         .arg(core::fixedText(ceiling, 1));
        return false;
    }

    // The range times the gain through LookaheadLimiter::limitBuffer's limiter, its latency
    // taken out: the frames limitBuffer gives, handed to `use` in blocks on the grid.
    static bool limitedPass(RangePasses &passes, double gainDb, float ceiling, const BlockUse &use, double from,
                            double to, QString *error)
    {
        const int channels = passes.channels();
        const double rate = passes.sampleRate();
        // 5 ms, which is 240 frames at 48000 Hz, and at least one frame at very low rates.
        const int lookAhead = std::max<int>(int(std::lround(rate * 0.005)), 1);
        LookaheadLimiter limiter;
        limiter.prepare(rate, lookAhead + 1, true);
        limiter.configure(lookAhead, 50.0, true, true);
        limiter.reset();
        // Asked after prepare and configure, which fix the look-ahead that the latency comes from.
        const core::Frames delay = limiter.latencyFrames();
        const float factor = float(std::pow(10.0, gainDb / 20.0));

        BlockGrid grid(channels, use);
        core::Frames toSkip = delay; // what comes out first is the look-ahead's silence
        // Together with toSkip this makes the output exactly as long as the range. With a delay of
        // 240 and 100000 frames, the range itself yields 99760, and the silence fed at the end
        // brings out the last 240.
        core::Frames toGive = passes.length();
        std::array<float *, LookaheadLimiter::kMaxChannels> pointers{};
        const auto limitAndGive = [&](core::AudioBuffer &block, core::Frames n) {
            for (int c = 0; c < channels; ++c)
                pointers[size_t(c)] = block.channel(c);
            // The limiter gets the full block, including frames that are dropped below, because
            // its state has to follow the whole stream.
            limiter.processBlock(pointers.data(), channels, n, ceiling);
            const core::Frames skipped = std::min(toSkip, n);
            // What remains after the skip, but never more than the range still owes. It can be 0
            // while the latency is running out, and the push is then a no-op.
            const core::Frames given = std::min(n - skipped, toGive);
            toSkip -= skipped;
            toGive -= given;
            // Moves the read pointers past the dropped frames, so the grid sees just the kept
            // ones. They are set anew from the block on the next call.
            for (int c = 0; c < channels; ++c)
                pointers[size_t(c)] += skipped;
            return grid.push(pointers.data(), given);
        };
        const bool read = passes.run(
            [&](core::AudioBuffer &block, core::Frames n) {
                scaleFrames(block, n, factor);
                return limitAndGive(block, n);
            },
            from, to, error);
        if (!read)
            return false;
        // Silence as long as the latency pushes the last frames out.
        core::AudioBuffer flush(channels, delay);
        // The limiter's last frames go into the grid first, and then the grid gives out its partly
        // filled block. In the other order the end of the range would stay behind in the grid.
        return limitAndGive(flush, delay) && grid.flush();
    }

    QString m_notice;
};

// ---------------------------------------------------------------------------------
// Reverse, Silence

class Reverse : public core::OfflineEffect
{
public:
    bool render(core::AudioSource &source, core::Frames start, core::Frames length, const core::ParamValues &,
                core::AudioBuffer *out, const core::ProgressFn &progress, QString *error) override
    {
        if (!out || !core::readToBuffer(source, start, length, out, progress, 0.0, 0.9, error))
            return false;
        for (int c = 0; c < out->channels; ++c)
            std::reverse(out->channel(c), out->channel(c) + out->frames);
        return finish(progress);
    }

    // The range read chunk by chunk from its end, each chunk turned round.
    bool renderTo(core::AudioSource &source, core::Frames start, core::Frames length, const core::ParamValues &,
                  const core::OfflineSink &sink, const core::ProgressFn &progress, QString *error) override
    {
        const int channels = source.channelCount();
        // An empty range succeeds without a read or a call of the sink.
        if (channels <= 0 || length <= 0)
            return finish(progress);
        core::AudioBuffer chunk(channels, std::min(kStreamChunkFrames, length));
        std::vector<float *> pointers(static_cast<size_t>(channels));
        for (core::Frames done = 0; done < length;) {
            const core::Frames n = std::min(kStreamChunkFrames, length - done);
            for (int c = 0; c < channels; ++c)
                pointers[size_t(c)] = chunk.channel(c);
            // Reads walk backwards while the output goes forwards. For 100000 frames the first
            // read takes 65536 frames from offset 34464 and the second the 34464 frames from
            // offset 0. Reversing each chunk then gives the whole range backwards.
            if (!source.read(start + length - done - n, n, pointers.data())) {
                if (error)
                    *error = source.errorString().isEmpty() ? amplitudeText("The audio could not be read.")
                                                            : source.errorString();
                return false;
            }
            for (int c = 0; c < channels; ++c)
                std::reverse(chunk.channel(c), chunk.channel(c) + n);
            if (!sink(chunk, n))
                return false;
            done += n;
            if (progress && !progress(double(done) / double(length)))
                return false;
        }
        return finish(progress);
    }
};

class Silence : public Processor
{
protected:
    void processBlock(const core::AudioBlock &block) noexcept override
    {
        // Every channel of the block, also beyond the prepared count: silence is silence.
        for (int c = 0; c < block.channelCount; ++c)
            std::fill(block.channels[c], block.channels[c] + block.frames, 0.0f);
    }
};

// ---------------------------------------------------------------------------------
// Speech leveler

class SpeechLeveler : public Processor
{
public:
    // Depends on the sample rate and the look-ahead, so it is 0 before prepare and may change when
    // the look-ahead does.
    core::Frames latencyFrames() const override { return m_prepared ? m_delay : 0; }
    double readout(const QString &name) const override
    {
        // Other names read as 0. Relaxed order is enough, as the value is a single number for
        // display and nothing else is published with it.
        return name == QLatin1String("gain") ? double(m_gainReadout.load(std::memory_order_relaxed)) : 0.0;
    }

protected:
    void allocate() override
    {
        // Room for 50 ms and one frame more, 2401 frames at 48000 Hz, so that the longest
        // look-ahead still lies inside the line. The size does not depend on the parameter, so
        // changing the look-ahead later allocates nothing.
        m_capacity = int(std::ceil(double(m_spec.sampleRate) * 0.05)) + 1;
        for (DelayLine &line : m_lines)
            line.allocate(m_capacity);
    }
    void readParams(const core::ParamValues &values) override
    {
        m_target = values.number(QStringLiteral("target"));
        m_maxBoost = values.number(QStringLiteral("maxGain"));
        m_gate = values.number(QStringLiteral("gate"));
        m_response = values.number(QStringLiteral("response"));
        m_lookAhead = values.number(QStringLiteral("lookAhead"));
    }
    void updateCoefficients() override
    {
        const double rate = m_spec.sampleRate;
        const double delay = std::round(m_lookAhead * 0.001 * rate);
        // 10 ms at 48000 Hz is 480 frames. The clamp happens in double, before the conversion to
        // int, so an extreme value cannot overflow, and the delay stays below the capacity of the
        // lines.
        m_delay = int(std::clamp(delay, 0.0, double(std::max(m_capacity - 1, 0))));
        // Smoothing factor of the level detector with a time constant of 30 ms, long enough to
        // follow syllables rather than single waves.
        m_detector = std::exp(-1.0 / (rate * 0.03));
        // A response of 0 would divide by zero; the factor 0 used instead makes the gain rise at
        // once.
        m_rise = m_response <= 0.0 ? 0.0 : std::exp(-1.0 / (rate * m_response * 0.001));
        // The gain falls twenty times as fast as it rises, but with no less than 1 ms: a response
        // of 300 ms gives 15 ms. Sudden loud speech is caught quickly, while quiet speech comes up
        // slowly.
        m_fall = std::exp(-1.0 / (rate * std::max(m_response * 0.05, 1.0) * 0.001));
    }
    void clearState() override
    {
        for (DelayLine &line : m_lines)
            line.clear();
        // The gain starts at 0 dB, so the first words pass near their own level until the detector
        // has something to act on.
        m_level = 0.0;
        m_gainDb = 0.0;
        m_gainReadout.store(0.0f, std::memory_order_relaxed);
    }
    void processBlock(const core::AudioBlock &block) noexcept override
    {
        const int n = usedChannels(m_spec, block);
        // The loudest channel drives one gain for all channels in use, so the balance between them
        // does not shift.
        for (core::Frames f = 0; f < block.frames; ++f) {
            double power = 0.0;
            for (int c = 0; c < n; ++c) {
                const double x = block.channels[c][f];
                power = std::max(power, x * x);
            }
            m_level = m_detector * m_level + (1.0 - m_detector) * power;
            // The tiny addend turns full silence into -200 dB where the logarithm of 0 would be
            // minus infinity.
            const double levelDb = 10.0 * std::log10(m_level + 1e-20);
            // Pauses at or below the gate hold the gain, so noise between words is not
            // pulled up.
            if (levelDb > m_gate) {
                // With a target of -20 dB, speech at -32 dB asks for 12 dB of gain.
                const double wanted = m_target - levelDb;
                // Cuts stop at 24 dB and boosts at the chosen maximum: speech at -45 dB would ask
                // for 25 dB and gets 20 with the default.
                const double next = wanted < -24.0 ? -24.0 : std::min(m_maxBoost, wanted);
                // The direction picks the speed: the fast factor when the gain has to come down,
                // the slow one when it goes up.
                const double k = m_gainDb > next ? m_fall : m_rise;
                // Smoothing works on the dB value. Inside a pause this line is skipped, so the
                // gain waits exactly where the last word left it.
                m_gainDb = (1.0 - k) * next + k * m_gainDb;
            }
            const float factor = float(std::pow(10.0, m_gainDb / 20.0));
            for (int c = 0; c < n; ++c) {
                DelayLine &line = m_lines[size_t(c)];
                // The gain comes from the frame just read and meets audio m_delay frames older. It
                // therefore starts to move before the sound that caused it leaves the line.
                line.write(block.channels[c][f]);
                block.channels[c][f] = factor * line.read(m_delay);
            }
        }
        // Stored once per block, so a meter sees the gain of the block's last frame.
        m_gainReadout.store(float(m_gainDb), std::memory_order_relaxed);
    }

private:
    double m_target = -20.0;
    double m_maxBoost = 20.0;
    double m_gate = -50.0;
    double m_response = 300.0;
    double m_lookAhead = 10.0;
    // One frame until allocate runs, for which the clamp in updateCoefficients yields a delay of
    // 0.
    int m_capacity = 1;
    int m_delay = 0;
    double m_detector = 0.0;
    double m_rise = 0.0;
    double m_fall = 0.0;
    double m_level = 0.0;
    double m_gainDb = 0.0;
    std::array<DelayLine, kChannels> m_lines;
    // Written by the audio thread, read by meters on another.
    std::atomic<float> m_gainReadout{0.0f};
};

// ---------------------------------------------------------------------------------
// Registration

using core::EffectDescriptor;
using core::EffectPreset;
using core::ParamSpec;

// The id is taken as it is, while name and description are translated; a changed id would no
// longer match what refers to it.
EffectDescriptor describe(const char *id, const char *name, const char *description)
{
    return EffectDescriptor(QString::fromLatin1(id), amplitudeText(name), core::CategoryAmplitude, amplitudeText(description));
}

EffectDescriptor amplifyDescriptor()
{
    EffectDescriptor d = describe("amplify", "Amplify",
                                  "Raises or lowers the level, for all channels together or for each channel.");
    d.parameters = {
        ParamSpec::number("gain", amplitudeText("Gain"), kAmplifyMinDb, kAmplifyMaxDb, 0.0, core::ParamUnit::Decibels),
        ParamSpec::toggle("link", amplitudeText("Link Channels"), true),
    };
    // The numbers run from 1 to 8 as in Amplify's constructor, and the two must stay in step. The
    // controls show only while the channels are not linked.
    for (int c = 1; c <= kChannels; ++c)
        d.parameters.append(ParamSpec::ofChannel(
            ParamSpec::shownWhen(ParamSpec::number(QStringLiteral("gainCh") + QString::number(c),
                                                   amplitudeText("Channel %1 Gain").arg(c), kAmplifyMinDb, kAmplifyMaxDb,
                                                   0.0, core::ParamUnit::Decibels, amplitudeText("Channels")),
                                 QStringLiteral("link=0")),
            c));
    // The presets name just the common gain. A number left out takes its default, so link stays on
    // and the gain reaches all channels.
    d.presets = {
        EffectPreset::defaultPreset(),
        EffectPreset("+3 dB Boost", {{"gain", 3.0}}),
        EffectPreset("+6 dB Boost", {{"gain", 6.0}}),
        EffectPreset("+10 dB Boost", {{"gain", 10.0}}),
        EffectPreset("-3 dB Cut", {{"gain", -3.0}}),
        EffectPreset("-6 dB Cut", {{"gain", -6.0}}),
        EffectPreset("-10 dB Cut", {{"gain", -10.0}}),
    };
    d.makeProcessor = maker<Amplify>();
    return d;
}

EffectDescriptor normalizeDescriptor()
{
    EffectDescriptor d = describe("normalize", "Normalize",
                                  "Scales the audio so its peak reaches a level, or its loudness reaches a LUFS "
                                  "target under a true-peak ceiling, limiting peaks when needed.");
    // The conditions compare with the index of the choice in mode, so reordering its entries means
    // changing these as well as the test in Normalize::renderTo.
    const QString peakMode = QStringLiteral("mode=0");
    const QString loudnessMode = QStringLiteral("mode=1");
    d.parameters = {
        ParamSpec::choice("mode", amplitudeText("Normalize To"), {amplitudeText("Peak"), amplitudeText("Loudness")}, 0),
        ParamSpec::shownWhen(ParamSpec::number("peakLevel", amplitudeText("Peak Level"), -60.0, 0.0, -0.1, core::ParamUnit::Decibels),
                             peakMode),
        ParamSpec::shownWhen(ParamSpec::toggle("linked", amplitudeText("Normalize All Channels Equally"), true), peakMode),
        ParamSpec::shownWhen(ParamSpec::number("loudness", amplitudeText("Target Loudness (LUFS)"), -40.0, -5.0, -16.0),
                             loudnessMode),
        ParamSpec::shownWhen(
            ParamSpec::number("truePeak", amplitudeText("True-Peak Ceiling"), -9.0, 0.0, -1.0, core::ParamUnit::Decibels), loudnessMode),
        ParamSpec::shownWhen(ParamSpec::toggle("limit", amplitudeText("Limit Peaks to Reach the Target"), true), loudnessMode),
        ParamSpec::toggle("removeDc", amplitudeText("Remove DC Offset First"), false),
    };
    // A render reads its parameters once before it starts, so there is no moment at which an
    // automated value could act.
    for (ParamSpec &spec : d.parameters)
        spec.automatable = false;
    d.presets = {
        EffectPreset::defaultPreset(),
        EffectPreset("Peak to 0 dB", {{"peakLevel", 0.0}}),
        EffectPreset("Peak to -3 dB", {{"peakLevel", -3.0}}),
        EffectPreset("Each Channel to -1 dB", {{"peakLevel", -1.0}, {"linked", 0.0}}),
        EffectPreset("Podcast -16 LUFS", {{"mode", 1.0}, {"loudness", -16.0}, {"truePeak", -1.0}}),
        EffectPreset("Streaming -14 LUFS", {{"mode", 1.0}, {"loudness", -14.0}, {"truePeak", -1.0}}),
        EffectPreset("Broadcast R128 -23 LUFS", {{"mode", 1.0}, {"loudness", -23.0}, {"truePeak", -1.0}}),
    };
    // The gain depends on the whole range, so it cannot be known when the first block would have
    // to leave a rack. There is an offline factory but no real-time one.
    d.realtime = false;
    d.makeOffline = offlineMaker<Normalize>();
    d.offlineStreams = true;
    return d;
}

// Builds both fades, which differ in id, texts and the flag that the factories pass on. They share
// parameters and presets.
EffectDescriptor fadeDescriptor(bool fadeOut)
{
    EffectDescriptor d =
        fadeOut ? describe("fadeOut", "Fade Out",
                           "Fades to silence: over the whole selection when applied, over the given time when "
                           "used in a rack.")
                : describe("fadeIn", "Fade In",
                           "Fades in from silence: over the whole selection when applied, over the given time "
                           "when used in a rack.");
    // The curve is stored as the index in this list, so the order of the names has to agree with
    // the constants fadeCurve switches on. The duration concerns the rack version alone.
    d.parameters = {
        ParamSpec::choice("curve", amplitudeText("Curve"), {amplitudeText("Linear"), amplitudeText("Logarithmic"), amplitudeText("Cosine"), amplitudeText("S-Curve")}, 0),
        ParamSpec::notAutomatable(
            ParamSpec::logNumber("duration", amplitudeText("Duration (Rack)"), 1.0, 600000.0, 1000.0, core::ParamUnit::Milliseconds)),
    };
    d.presets = {
        EffectPreset::defaultPreset(),
        EffectPreset("Logarithmic", {{"curve", 1.0}}),
        EffectPreset("Equal Power (Cosine)", {{"curve", 2.0}}),
        EffectPreset("Smooth S-Curve", {{"curve", 3.0}}),
        EffectPreset("Quick 50 ms", {{"duration", 50.0}}),
        EffectPreset("Slow 5 s S-Curve", {{"curve", 3.0}, {"duration", 5000.0}}),
    };
    // maker and offlineMaker build a class without arguments, so these factories are written out;
    // they capture the direction by value and can outlive this call.
    d.makeProcessor = [fadeOut] { return std::unique_ptr<core::EffectProcessor>(std::make_unique<Fade>(fadeOut)); };
    d.makeOffline = [fadeOut] { return std::unique_ptr<core::OfflineEffect>(std::make_unique<FadeOffline>(fadeOut)); };
    d.offlineStreams = true;
    return d;
}

// The points go into the curve values under the id that readCurve asks for. The numbers stay empty
// and take their defaults.
EffectPreset envelopePreset(const char *name, const core::CurvePoints &points)
{
    EffectPreset preset(QString::fromLatin1(name), {});
    preset.values.curves.insert(QStringLiteral("envelope"), points);
    return preset;
}

EffectDescriptor gainEnvelopeDescriptor()
{
    EffectDescriptor d =
        describe("gainEnvelope", "Gain Envelope",
                 "Changes the level over time along a drawn curve (time from start to end, gain in dB).");
    d.parameters = {
        ParamSpec::curve("envelope", amplitudeText("Envelope")),
        ParamSpec::notAutomatable(
            ParamSpec::logNumber("length", amplitudeText("Length (Rack)"), 1.0, 3600000.0, 10000.0, core::ParamUnit::Milliseconds)),
    };
    // Points are pairs of position, from 0 at the start to 1 at the end, and gain in dB. An outer
    // point of -96 dB is full silence after dbToFactor.
    d.presets = {
        EffectPreset::defaultPreset(),
        envelopePreset("Fade In and Out", {{0.0, -96.0}, {0.1, 0.0}, {0.9, 0.0}, {1.0, -96.0}}),
        envelopePreset("Duck the Middle -12 dB",
                       {{0.0, 0.0}, {0.3, 0.0}, {0.35, -12.0}, {0.65, -12.0}, {0.7, 0.0}, {1.0, 0.0}}),
        envelopePreset("Swell", {{0.0, -12.0}, {0.5, 0.0}, {1.0, -12.0}}),
        envelopePreset("Ramp Up 6 dB", {{0.0, 0.0}, {1.0, 6.0}}),
    };
    d.familyId = QStringLiteral("gainEnvelope");
    d.makeProcessor = maker<GainEnvelope>();
    d.makeOffline = offlineMaker<GainEnvelopeOffline>();
    d.offlineStreams = true;
    return d;
}

// A channel-mixer preset: the four cells of the first two channels start at 0, then
// each (percent, input, output) entry sets its cell.
EffectPreset mixerPreset(const char *name, const QList<std::array<double, 3>> &entries)
{
    EffectPreset preset(QString::fromLatin1(name), {});
    // The zeros are needed because a cell that is left out takes its default, which is 100 percent
    // from an input to its own output. Without them the swap preset would add the other channel
    // instead of exchanging the two.
    for (const char *cell : {"out1In1", "out1In2", "out2In1", "out2In2"})
        preset.values.numbers.insert(QString::fromLatin1(cell), 0.0);
    // An entry of 100, 2, 1 sets out1In2 to 100: the source channel is named before the
    // destination.
    for (const auto &[percent, input, output] : entries)
        preset.values.numbers.insert(QStringLiteral("out%1In%2").arg(int(output)).arg(int(input)), percent);
    return preset;
}

EffectDescriptor channelMixerDescriptor()
{
    EffectDescriptor d = describe("channelMixer", "Channel Mixer",
                                  "Builds every output channel from a mix of the input channels (up to 8 by 8).");
    // By default the diagonal is at 100 percent and the rest at 0, so a new mixer passes its
    // channels through unchanged.
    for (int o = 1; o <= kChannels; ++o)
        for (int i = 1; i <= kChannels; ++i)
            d.parameters.append(ParamSpec::number(QStringLiteral("out%1In%2").arg(o).arg(i),
                                                  amplitudeText("Output %1 from Input %2").arg(o).arg(i), -200.0, 200.0,
                                                  o == i ? 100.0 : 0.0, core::ParamUnit::Percent,
                                                  amplitudeText("Output %1").arg(o)));
    // Encoding halves the sum and the difference, so decoding at full level restores the input:
    // 0.6 and 0.2 become 0.4 and 0.2, then 0.6 and 0.2 again. Channels from the third on keep
    // their pass-through defaults in these presets.
    d.presets = {
        EffectPreset::defaultPreset(),
        mixerPreset("Swap Left and Right", {{100, 2, 1}, {100, 1, 2}}),
        mixerPreset("Mono (Average)", {{50, 1, 1}, {50, 2, 1}, {50, 1, 2}, {50, 2, 2}}),
        mixerPreset("Left to Both", {{100, 1, 1}, {100, 1, 2}}),
        mixerPreset("Right to Both", {{100, 2, 1}, {100, 2, 2}}),
        mixerPreset("Mid / Side Encode", {{50, 1, 1}, {50, 2, 1}, {50, 1, 2}, {-50, 2, 2}}),
        mixerPreset("Mid / Side Decode", {{100, 1, 1}, {100, 2, 1}, {100, 1, 2}, {-100, 2, 2}}),
        mixerPreset("Vocal Cut (L - R)", {{100, 1, 1}, {-100, 2, 1}, {-100, 1, 2}, {100, 2, 2}}),
    };
    d.familyId = QStringLiteral("channelMixer");
    d.makeProcessor = maker<ChannelMixer>();
    return d;
}

EffectDescriptor dcOffsetDescriptor()
{
    EffectDescriptor d = describe("dcOffset", "Remove DC Offset",
                                  "Centres the waveform on zero: exact mean removal when applied to a file, a very "
                                  "low high-pass filter in a rack.");
    // The mode matters to the offline effect alone; the rack version does not read it and filters
    // in either case. The frequency is used by both whenever they filter.
    d.parameters = {
        ParamSpec::choice("mode", amplitudeText("Method (Apply)"), {amplitudeText("Subtract the Average"), amplitudeText("High-Pass Filter")}, 0),
        ParamSpec::logNumber("frequency", amplitudeText("Filter Frequency"), 1.0, 50.0, 5.0, core::ParamUnit::Hertz),
    };
    d.presets = {
        EffectPreset::defaultPreset(),
        EffectPreset("Filter 5 Hz", {{"mode", 1.0}, {"frequency", 5.0}}),
        EffectPreset("Filter 20 Hz (Fast)", {{"mode", 1.0}, {"frequency", 20.0}}),
        EffectPreset("Filter 2 Hz (Gentle)", {{"mode", 1.0}, {"frequency", 2.0}}),
    };
    d.makeProcessor = maker<DcOffset>();
    d.makeOffline = offlineMaker<DcOffsetOffline>();
    d.offlineStreams = true;
    return d;
}

EffectDescriptor invertDescriptor()
{
    EffectDescriptor d = describe("invert", "Invert", "Flips the polarity of the chosen channels.");
    for (int c = 1; c <= kChannels; ++c)
        d.parameters.append(ParamSpec::ofChannel(
            ParamSpec::toggle(QStringLiteral("invertCh") + QString::number(c), amplitudeText("Invert Channel %1").arg(c), true),
            c));
    // The toggles are on by default, so a preset that inverts nothing has to switch off all eight
    // by name.
    QList<std::pair<QString, double>> none;
    for (int c = 1; c <= kChannels; ++c)
        none.append({QStringLiteral("invertCh") + QString::number(c), 0.0});
    d.presets = {
        EffectPreset::defaultPreset(),
        EffectPreset("Left Only", {{"invertCh1", 1.0}, {"invertCh2", 0.0}}),
        EffectPreset("Right Only", {{"invertCh1", 0.0}, {"invertCh2", 1.0}}),
        EffectPreset("None", none),
    };
    d.makeProcessor = maker<Invert>();
    return d;
}

EffectDescriptor reverseDescriptor()
{
    EffectDescriptor d = describe("reverse", "Reverse", "Plays the selection backwards.");
    // The first output frame is the last input frame, which a real-time effect has not received
    // yet. Hence there is an offline factory only.
    d.realtime = false;
    d.makeOffline = offlineMaker<Reverse>();
    d.offlineStreams = true;
    return d;
}

EffectDescriptor silenceDescriptor()
{
    EffectDescriptor d = describe("silence", "Silence", "Replaces the audio with digital silence, keeping its length.");
    d.makeProcessor = maker<Silence>();
    return d;
}

EffectDescriptor speechLevelerDescriptor()
{
    EffectDescriptor d = describe("speechLeveler", "Speech Volume Leveler",
                                  "Evens out the level of speech automatically: quiet passages come up, loud ones "
                                  "come down, pauses are left alone.");
    // The look-ahead range ends at the 50 ms for which SpeechLeveler::allocate sizes its lines. A
    // larger maximum here alone would just be clamped to that capacity.
    d.parameters = {
        ParamSpec::number("target", amplitudeText("Target Level"), -40.0, -6.0, -20.0, core::ParamUnit::Decibels),
        ParamSpec::number("maxGain", amplitudeText("Maximum Boost"), 0.0, 40.0, 20.0, core::ParamUnit::Decibels),
        ParamSpec::number("gate", amplitudeText("Noise Gate (Do Not Boost Below)"), -90.0, -20.0, -50.0, core::ParamUnit::Decibels),
        ParamSpec::logNumber("response", amplitudeText("Response Time"), 20.0, 5000.0, 300.0, core::ParamUnit::Milliseconds),
        ParamSpec::notAutomatable(
            ParamSpec::number("lookAhead", amplitudeText("Look-Ahead"), 0.0, 50.0, 10.0, core::ParamUnit::Milliseconds)),
    };
    d.presets = {
        EffectPreset::defaultPreset(),
        EffectPreset("Podcast Voice", {{"target", -18.0}, {"maxGain", 18.0}, {"response", 400.0}}),
        EffectPreset("Gentle", {{"target", -22.0}, {"maxGain", 9.0}, {"response", 1000.0}}),
        EffectPreset("Heavy (Phone Recording)",
                     {{"target", -16.0}, {"maxGain", 30.0}, {"gate", -45.0}, {"response", 150.0}}),
        EffectPreset("Interview, Two Voices", {{"target", -19.0}, {"maxGain", 24.0}, {"response", 200.0}}),
    };
    // The name that SpeechLeveler::readout answers to.
    d.readouts = {QStringLiteral("gain")};
    d.makeProcessor = maker<SpeechLeveler>();
    return d;
}

} // namespace

// Maps a position from 0 to 1 to a gain that starts at 0 and ends at 1 for each kind. The clamp
// lets callers pass positions beyond the ends, which Fade does once its fade out is over. Halfway,
// the gain is about 0.74 logarithmic, 0.71 cosine and 0.5 for the S-curve and the straight line.
double fadeCurve(int kind, double x)
{
    x = std::clamp(x, 0.0, 1.0);
    switch (kind) {
    case FadeLogarithmic:
        // The argument runs from 1 to 10, so the logarithm covers exactly 0 to 1 and never meets
        // 0.
        return std::log10(9.0 * x + 1.0);
    case FadeCosine:
        return std::sin(x * std::numbers::pi / 2.0);
    case FadeSCurve:
        return 0.5 - 0.5 * std::cos(x * std::numbers::pi);
    default:
        // An unknown kind falls back to the straight line.
        return x;
    }
}

// The factor that brings a peak to the wanted level. A peak of 0.5 and a level of -0.1 dB
// (0.98855) give about 1.977. The peak is a magnitude, so it must not be negative.
float peakNormalizeFactor(double peakLevelDb, float peak)
{
    if (peak == 0.0f) // silence stays silent
        return 1.0f;
    return float(std::pow(10.0, peakLevelDb / 20.0) / double(peak));
}

// The one entry point that connects these effects to the rest of the program: an effect whose
// descriptor is not added here cannot be reached through the catalog.
void registerAmplitude(core::EffectCatalog &catalog)
{
    addEffect(catalog, amplifyDescriptor());
    addEffect(catalog, normalizeDescriptor());
    for (const bool fadeOut : {false, true})
        addEffect(catalog, fadeDescriptor(fadeOut));
    addEffect(catalog, gainEnvelopeDescriptor());
    addEffect(catalog, channelMixerDescriptor());
    addEffect(catalog, dcOffsetDescriptor());
    addEffect(catalog, invertDescriptor());
    addEffect(catalog, reverseDescriptor());
    addEffect(catalog, silenceDescriptor());
    addEffect(catalog, speechLevelerDescriptor());
}

} // namespace cv::dsp::fx
