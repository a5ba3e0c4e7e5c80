#pragma once

#include "core/ParamValues.h"

#include <QList>
#include <QString>

#include <utility>

namespace cv::dsp::fx {

// One effect of a ready-made chain with its complete parameter values.
struct ChainStep {
    QString effectId;
    core::ParamValues params;
};

// A ready-made effect chain, offered as a factory rack preset.
struct ChainPreset {
    QString name;
    QString description;
    QList<ChainStep> steps;
};

// The step of an effect starting from one of its presets (none when the name is empty or
// unknown), with the overrides set in order and the values completed and clamped against
// the catalog. An effect missing from the catalog keeps empty values.
ChainStep chainStep(const QString &effectId, const QString &presetName,
                    const QList<std::pair<QString, double>> &overrides = {});

// The built-in chains, built afresh from the current catalog on every call.
QList<ChainPreset> builtinChainPresets();

} // namespace cv::dsp::fx
