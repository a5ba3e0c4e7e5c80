#pragma once

#include "core/AudioBuffer.h"
#include "core/AudioSource.h"
#include "core/ChannelLayout.h"
#include "core/Progress.h"
#include "core/Types.h"

#include <QList>
#include <QMetaType>
#include <QPair>
#include <QString>

#include <memory>
#include <vector>

namespace cv::dsp {

class TruePeakDetector;

struct LoudnessMeterOptions {
    bool truePeak = true;     // keep a true-peak detector (and the sample peak) per channel
    bool history = false;     // record (momentary, short-term) every 100 ms
    int historySeconds = 0;   // length of the kept history; 0 or less keeps all of it
};

// Loudness after BS.1770 / R128. -200 marks a figure that has no value.
struct LoudnessResult {
    bool valid = false;
    double durationSeconds = 0.0;
    double integratedLufs = -200.0;
    double rangeLu = 0.0;
    double rangeLowLufs = -200.0;
    double rangeHighLufs = -200.0;
    double momentaryLufs = -200.0;
    double shortTermLufs = -200.0;
    double maxMomentaryLufs = -200.0;
    double maxShortTermLufs = -200.0;
    double truePeakDb = -200.0;
    double samplePeakDb = -200.0;
    QList<double> channelTruePeakDb;
    QList<QPair<float, float>> history;

    // Gain in dB that brings the integrated loudness to targetLufs without the true peak
    // passing ceilingDb; 0 when there is no integrated loudness.
    double gainToTarget(double targetLufs, double ceilingDb) const;
    // What a gain of gainToTarget leaves the result short of the target, said as the tools
    // that apply it say it: "limited by the true-peak ceiling: %1 LU below the target"; empty
    // when the shortfall is 0.005 LU or less.
    QString ceilingShortfallText(double targetLufs, double ceilingDb) const;
};

// What the playback engine copies out of its meter after each block.
struct LoudnessSnapshot {
    float momentaryLufs = -200.0f;
    float shortTermLufs = -200.0f;
    float integratedLufs = -200.0f;
    float rangeLu = 0.0f;
    float truePeakDb = -200.0f;
    int stamp = -1;
};

// Streaming loudness meter: momentary, short-term, integrated loudness, loudness range,
// true and sample peak. Gating uses fixed histograms, so memory and query cost do not grow
// with the duration. One thread at a time; process() does not allocate while the history
// stays within its reserve.
class LoudnessMeter
{
public:
    LoudnessMeter();
    ~LoudnessMeter();
    LoudnessMeter(const LoudnessMeter &) = delete;
    LoudnessMeter &operator=(const LoudnessMeter &) = delete;

    void configure(int sampleRate, const core::ChannelLayout &layout, const LoudnessMeterOptions &options);
    void reset();
    // One pointer per configured channel; ignored until configured.
    void process(const float *const *channels, core::Frames frames) noexcept;
    // Audio that is no part of the programme, such as the silence a player renders after a
    // stop so that the readings fall: it moves the momentary and short-term windows only. The
    // integrated loudness, the range and the peaks leave it out, and with it every block
    // whose window reaches into it, so they stay those of the programme alone.
    void processOutside(const float *const *channels, core::Frames frames) noexcept;

    double integratedLufs() const;
    double loudnessRange(double *low, double *high) const;
    double truePeakDb() const;
    void readSnapshot(LoudnessSnapshot &out) const noexcept;
    void finish(LoudnessResult &out) const;

    int sampleRate() const { return m_sampleRate; }
    int channelCount() const { return m_channels; }

private:
    void measure(const float *const *channels, core::Frames frames, bool programme) noexcept;

    struct Private;
    std::unique_ptr<Private> d;
    int m_sampleRate = 48000;
    int m_channels = 0;
};

LoudnessResult measureLoudness(core::AudioSource &source, core::Frames start, core::Frames length,
                               const LoudnessMeterOptions &options, const core::ProgressFn &progress = {});
LoudnessResult measureBufferLoudness(const core::AudioBuffer &buffer, int sampleRate,
                                     const LoudnessMeterOptions &options);

} // namespace cv::dsp

Q_DECLARE_METATYPE(cv::dsp::LoudnessResult)
