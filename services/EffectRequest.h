#pragma once

#include "core/ParamValues.h"
#include "core/Types.h"
#include "model/EffectRack.h"
#include "model/WaveSelection.h"

#include <QString>

namespace cv::services {

class EffectChain;

// How an effect's tail is handled when it is applied to a range.
enum TailMode : int {
    TailCut = 0,    // the output ends with the range
    TailExtend = 1, // the tail is inserted after the range; the file grows
    TailMix = 2,    // the tail is added to the audio that follows the range
};

// What to apply or preview: one effect with its parameters, or (with an empty effect id) a
// whole rack. A plain value, copied into jobs and favorites.
struct EffectRequest {
    QString name; // display title; empty lets title() derive one
    QString effectId;
    core::ParamValues params;
    model::EffectRack rack;
    int tailMode = TailCut;
    double spectralTimeFeather = 0.0;      // frames
    double spectralFrequencyFeather = 0.0; // Hz

    static EffectRequest forEffect(const QString &effectId, const core::ParamValues &params, int tailMode = TailCut);
    static EffectRequest forRack(const model::EffectRack &rack, int tailMode = TailCut);

    // The undo and job title: the name, the effect's display name, or "Effects Rack".
    QString title() const;
    // Empty when the request can be applied to a (spectral) selection of some or all
    // channels, else the reason.
    QString check(bool spectral, bool allChannels) const;
    QString checkFor(const model::WaveSelectionState &selection, int channels) const;
    // Fills a chain for rendering `length` frames of `channels` channels; wantTail also
    // asks an offline effect for its tail length.
    bool prepare(int sampleRate, int channels, core::Frames length, bool wantTail, EffectChain *chain,
                 QString *error) const;
    // The request as a rack: the rack itself, or one fully wet entry of the effect.
    model::EffectRack toRack() const;
};

} // namespace cv::services
