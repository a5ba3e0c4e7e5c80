#pragma once

#include "core/EffectCatalog.h"
#include "core/OfflineEffect.h"
#include "core/ParamValues.h"
#include "dsp/fx/timepitch/TimeMap.h"

#include <QStringList>

namespace cv::dsp::fx {

// Adds "stretch" and then "pitchShift" (category Time and Pitch) to the catalog.
void registerTimePitch(core::EffectCatalog &catalog);

// "Music", "Voice", "Percussive": the choices of both "type" parameters.
QStringList stretchTypeNames();

// "semitones" + "cents" / 100, limited to -24..24.
double readSemitones(const core::ParamValues &values);
// lround("type"), limited to 0..2.
timepitch::StretchType readStretchType(const core::ParamValues &values);

// Offline "stretch": reads the range and changes its length by "ratio" percent. A long
// range, or one whose working copies do not fit in memory, streams instead (renderTo), to
// the same samples.
class StretchOffline : public core::OfflineEffect
{
public:
    bool render(core::AudioSource &source, core::Frames start, core::Frames length, const core::ParamValues &params,
                core::AudioBuffer *out, const core::ProgressFn &progress, QString *error) override;
    bool renderTo(core::AudioSource &source, core::Frames start, core::Frames length, const core::ParamValues &params,
                  const core::OfflineSink &sink, const core::ProgressFn &progress, QString *error) override;
    bool fitsInMemory(int channels, core::Frames length, const core::ParamValues &params,
                      QString *error) const override;
    core::Frames outputFrames(core::Frames length, const core::ParamValues &params, int sampleRate) const override;
};

// Offline "pitchShift": reads the range and shifts it at the range's length. A long range
// streams instead (renderTo), to the same samples.
class PitchShiftOffline : public core::OfflineEffect
{
public:
    bool render(core::AudioSource &source, core::Frames start, core::Frames length, const core::ParamValues &params,
                core::AudioBuffer *out, const core::ProgressFn &progress, QString *error) override;
    bool renderTo(core::AudioSource &source, core::Frames start, core::Frames length, const core::ParamValues &params,
                  const core::OfflineSink &sink, const core::ProgressFn &progress, QString *error) override;
    bool fitsInMemory(int channels, core::Frames length, const core::ParamValues &params,
                      QString *error) const override;
};

} // namespace cv::dsp::fx
