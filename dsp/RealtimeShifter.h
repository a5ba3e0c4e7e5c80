#pragma once

#include <QtGlobal>

#include <memory>
#include <vector>

namespace cv::dsp {

// Changes the duration and the pitch of a stream independently, in real time: a
// waveform-similarity overlap-add stage lays 10 ms grains of the input end to end at the
// combined rate, and a windowed-sinc resampler reads the result back at the pitch ratio.
// The shifter pulls its input through a callback, ahead of what it has played, so a
// caller that cannot supply future input delays its input by latencyFor() instead.
// One shifter belongs to one processing thread; process() never allocates.
class RealtimeShifter
{
public:
    // Gets one write pointer per channel into the input ring, the number of frames wanted
    // and the ring offset the pointers start at; returns the frames it delivered. The rest
    // of the run is silence.
    using PullFn = int (*)(void *user, float *const *channels, int frames, int ringOffset);

    static std::unique_ptr<RealtimeShifter> make();

    RealtimeShifter();
    ~RealtimeShifter();
    RealtimeShifter(const RealtimeShifter &) = delete;
    RealtimeShifter &operator=(const RealtimeShifter &) = delete;

    // Rate clamped to 1000..384000, channels to 1..8, block to at least 1; sizes every
    // buffer and resets.
    void prepare(int sampleRate, int channels, int maxBlock);
    // Clears every buffer and position; pitch and stretch jump to their targets.
    void reset();

    // Semitones, clamped to -24..24. Values that are not finite are ignored, here and below.
    void setPitch(double semitones);
    // Output duration divided by input duration, clamped to 0.5..2: 2 plays twice as long.
    void setStretch(double ratio);

    // Writes `frames` frames to each prepared channel of `outputs`. Changes of pitch and
    // stretch made since the last reset and before the first call apply at once; later ones
    // glide over 50 ms of output.
    void process(PullFn pull, void *user, float *const *outputs, int frames) noexcept;

    // Frames of input a caller that feeds the shifter as it goes must have ready ahead of
    // the output (pitch clamped to -24..24, stretch to 0.5..2).
    int latencyFor(double semitones, double stretch) const;
    int worstCaseLatency() const;
    // The most input one call for `frames` output frames can pull.
    int inputFramesFor(int frames) const;

    bool isPrepared() const { return m_prepared; }
    int sampleRate() const { return m_sampleRate; }
    int channels() const { return m_channels; }
    int grainSize() const { return m_grain; }
    int searchRadius() const { return m_searchRadius; }
    int decimation() const { return m_decimation; }
    double targetPitch() const { return m_targetPitch; }
    double targetStretch() const { return m_targetStretch; }
    double currentPitch() const { return m_currentPitch; }
    double currentStretch() const { return m_currentStretch; }
    // Similarity searches run since the last reset.
    qint64 searchCount() const { return m_searches; }

private:
    struct Ramp
    {
        double step = 0.0;
        int stepsLeft = 0;
    };

    void updatePitchParameters();
    void pullInput(PullFn pull, void *user, qint64 target);
    void placeGrain(PullFn pull, void *user);
    qint64 chooseCentre(qint64 target);
    bool isSilent(qint64 start, int length) const;
    // Index (from 0) of the candidate whose run of `length` samples from candidateStart + i
    // best matches the run from referenceStart; ties go to the one nearest `preferred`.
    qint64 bestCandidate(const float *ring, qint64 mask, qint64 referenceStart, qint64 candidateStart, qint64 count,
                         qint64 preferred, int length) const;
    void readFrame(float *const *outputs, int index);

    bool m_prepared = false;
    bool m_fresh = true;
    int m_sampleRate = 48000;
    int m_channels = 2;
    int m_maxBlock = 4096;
    int m_grain = 480;
    int m_searchRadius = 480;
    int m_decimation = 3;

    // Rings are a power of two long and stored twice in a row, so any window up to their
    // length is contiguous; positions are 64-bit counters masked by length - 1.
    qint64 m_inputLength = 0;
    qint64 m_decimatedLength = 0;
    qint64 m_outputLength = 0;
    std::vector<std::vector<float>> m_input;
    std::vector<float> m_mono;
    std::vector<float> m_decimated;
    std::vector<std::vector<float>> m_output;
    std::vector<std::vector<float>> m_pending;
    std::vector<float> m_fadeIn;
    std::vector<float> m_fadeOut;
    std::vector<float> m_table;
    std::vector<float *> m_pullPointers;
    std::vector<float> m_taps;

    qint64 m_inputWritten = 0;
    qint64 m_outputWritten = 0;
    qint64 m_grains = 0;
    qint64 m_lastGrainCentre = 0;
    double m_readPosition = 0.0;
    double m_inputPosition = 0.0;
    qint64 m_searches = 0;

    double m_targetStretch = 1.0;
    double m_targetPitch = 0.0;
    double m_currentStretch = 1.0;
    double m_currentPitch = 0.0;
    Ramp m_stretchRamp;
    Ramp m_pitchRamp;
    int m_rampLength = 2400;
    double m_pitchRatio = 1.0;
    bool m_resamplerBypassed = true;
    int m_interpolationHalfWidth = 18;
    double m_tableStep = 0.9 * 512;
};

} // namespace cv::dsp
