#pragma once

#include "dsp/StftStream.h"
#include "dsp/fx/BackgroundBuilder.h"
#include "dsp/fx/Processor.h"

#include <QByteArray>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

namespace cv::dsp::fx {

// Spectral noise reduction shared by the noise effects: a streaming STFT per channel,
// one decision-directed gain per bin and frame against a per-bin noise power (from a
// captured print, or from a tracker of the noise floor), smoothed across frequency
// and time, floored relative to the noise. Output lags the input by FFT size - 1.
//
// Real time builds all five FFT sizes at overlap 4 so a size change allocates
// nothing; offline builds only the chosen size, at overlap 8 for high quality.
class Denoiser : public Processor
{
public:
    enum Mode : int { Print = 0, Adaptive = 1, Hiss = 2 };

    explicit Denoiser(int mode);
    ~Denoiser() override;
    Denoiser(const Denoiser &) = delete;
    Denoiser &operator=(const Denoiser &) = delete;

    core::Frames latencyFrames() const override { return m_latency; }
    // "reduction": the last frame's overall reduction in dB.
    double readout(const QString &name) const override;

protected:
    void allocate() override;
    void readParams(const core::ParamValues &values) override;
    void updateCoefficients() override;
    void clearState() override;
    void processBlock(const core::AudioBlock &block) noexcept override;

private:
    static constexpr int kSlots = 5;
    static constexpr int kSnapshots = 32;

    struct Slot {
        bool valid = false;
        int fftSize = 0;
        int hop = 0;
        int overlap = 0;
        int bins = 0;
        StftStream stream;
        std::vector<float> noisePower; // channels x bins; the tracker's estimate
        std::vector<float> ddState;
        std::vector<float> gains;
        std::vector<float> power;
        std::vector<float> ratio;
        std::vector<float> rawRatio;
        std::vector<float> applied;
        std::vector<double> prefix;
        std::vector<float> hissWeights;
        double hissWeightsFor = -1.0;
        std::vector<float> snapshots; // channels x bins x 32
        int snapshotFill = 0;
        int snapshotIndex = 0;
        int snapshotCountdown = 0;
        int framesSinceEstimate = 0;
        bool hasEstimate = false;
        bool firstFrame = true;
    };

    // A noise print laid out on the bin grid of every FFT size for the prepared rate
    // and channel count. A print given after a real-time prepare is read on the builder's
    // thread and swapped in at the start of a block, so the audio thread never parses,
    // allocates or frees anything for it.
    struct PrintTables {
        bool usable = false;
        std::array<std::vector<float>, kSlots> power; // channels x bins per FFT size
    };
    struct PrintRequest {
        QByteArray bytes;
        int sampleRate = 0;
        int channels = 0;
    };
    using TableBuilder = BackgroundBuilder<PrintRequest, PrintTables>;

    static std::unique_ptr<PrintTables> buildTables(const QByteArray &bytes, int sampleRate, int channels);
    void adoptBuiltTables();

    void buildSlot(int index, int overlap);
    void resetSlot(Slot &slot);
    int wantedOverlap() const { return m_highQuality ? 8 : 4; }
    void processSpectrum(Slot &slot, StftFrame &frame);
    void trackNoiseFloor(Slot &slot, const StftFrame &frame);
    void estimateNoiseFloor(Slot &slot, double seconds);

    const int m_mode;
    std::array<Slot, kSlots> m_slots;
    std::vector<float> m_zeroBuffer;
    std::vector<float> m_discardBuffer;
    int m_activeSlot = -1;
    int m_fftSizeIndex = 2;
    bool m_highQuality = true;
    core::Frames m_latency = 2047;
    double m_reductionDb = 20.0;
    double m_sensitivity = 1.5;
    double m_spectralFloorDb = -40.0;
    double m_attackMs = 5.0;
    double m_releaseMs = 80.0;
    double m_frequencySmoothingHz = 60.0;
    double m_trackingTime = 1.5;
    double m_hissFrequency = 4000.0;
    bool m_noiseOnly = false;
    QByteArray m_printBytes;
    const QByteArray m_noPrint;

    std::unique_ptr<PrintTables> m_tables; // used by the processing thread only
    std::unique_ptr<TableBuilder> m_builder; // real time, print mode only
    std::atomic<float> m_reductionReadout{0.0f};
};

// Noise reduction from a captured noise print (data value "noisePrint").
class NoiseReductionFx : public Denoiser
{
public:
    NoiseReductionFx() : Denoiser(Print) {}
};

// Noise reduction against a tracked noise floor, without a print.
class AdaptiveNoiseReductionFx : public Denoiser
{
public:
    AdaptiveNoiseReductionFx() : Denoiser(Adaptive) {}
};

// Tracked noise reduction faded in above a chosen frequency.
class HissReductionFx : public Denoiser
{
public:
    HissReductionFx() : Denoiser(Hiss) {}
};

} // namespace cv::dsp::fx
