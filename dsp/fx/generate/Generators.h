#pragma once

#include "core/AudioBuffer.h"
#include "core/AudioSource.h"
#include "core/EffectCatalog.h"
#include "core/OfflineEffect.h"
#include "core/ParamSpec.h"

namespace cv::dsp::fx {

// Adds the generators to the catalog in their fixed order: generateTone,
// generateNoise, generateSilence. Adding again replaces the entries in place.
void registerGenerate(core::EffectCatalog &catalog);

struct ToneSettings {
    int shape = 0; // 0 sine, 1 square, 2 sawtooth, 3 triangle
    double frequency = 440.0;
    bool sweep = false;
    double endFrequency = 880.0;
    int sweepType = 1; // 0 linear, 1 logarithmic
    double level = -6.0;        // peak of the sine in dBFS
    double phase = 0.0;         // degrees
    double channelPhase = 0.0;  // degrees added per channel
};

// Writes a band-limited tone or sweep into every channel and frame `out` already has:
// additive synthesis of at most 1024 harmonics, none above Nyquist, the top one faded
// in over one fundamental, so nothing aliases.
void fillTone(const ToneSettings &settings, int sampleRate, core::AudioBuffer &out);
// Writes seeded white, pink or brown noise (any other colour is white) into every
// channel and frame `out` already has, scaled so its peak sits at `levelDb`. The same
// arguments give the same samples on every run; `independent` off gives every channel
// channel 0's sequence.
void fillNoise(int color, double levelDb, int seed, bool independent, int sampleRate, core::AudioBuffer &out);

// Frames a generator makes: the "length" parameter (ms) at the source's rate, at
// least 1; a length of 0 means the range's own length.
core::Frames generatedFrames(const core::AudioSource &source, core::Frames rangeLength, const core::ParamValues &params);
// The "length" parameter all generators share.
core::ParamSpec lengthParam();
// The most frames a generator makes at `sampleRate`: its "length" at the parameter's maximum
// (an hour). A longer length is held to that maximum with the other parameters, so a caller
// asked for more refuses before it starts.
core::Frames longestGenerated(int sampleRate);

// The generators ignore the audio of the range: the source gives only the rate and the
// channel count. A whole render whose buffer would not fit in memory fails with a message;
// renderTo hands the same samples on in pieces, in memory that does not grow with the
// length (noise makes its samples twice: once for the peak it is scaled by, once to hand on).
class Generator : public core::OfflineEffect
{
public:
    // generatedFrames at the rate: what a generator makes, whatever the range's length.
    core::Frames outputFrames(core::Frames length, const core::ParamValues &params, int sampleRate) const override;
};

class ToneGenerator : public Generator
{
public:
    bool render(core::AudioSource &source, core::Frames start, core::Frames length, const core::ParamValues &params,
                core::AudioBuffer *out, const core::ProgressFn &progress, QString *error) override;
    bool renderTo(core::AudioSource &source, core::Frames start, core::Frames length, const core::ParamValues &params,
                  const core::OfflineSink &sink, const core::ProgressFn &progress, QString *error) override;
};

class NoiseGenerator : public Generator
{
public:
    bool render(core::AudioSource &source, core::Frames start, core::Frames length, const core::ParamValues &params,
                core::AudioBuffer *out, const core::ProgressFn &progress, QString *error) override;
    bool renderTo(core::AudioSource &source, core::Frames start, core::Frames length, const core::ParamValues &params,
                  const core::OfflineSink &sink, const core::ProgressFn &progress, QString *error) override;
};

class SilenceGenerator : public Generator
{
public:
    bool render(core::AudioSource &source, core::Frames start, core::Frames length, const core::ParamValues &params,
                core::AudioBuffer *out, const core::ProgressFn &progress, QString *error) override;
    bool renderTo(core::AudioSource &source, core::Frames start, core::Frames length, const core::ParamValues &params,
                  const core::OfflineSink &sink, const core::ProgressFn &progress, QString *error) override;
};

} // namespace cv::dsp::fx
