#pragma once

#include "core/EffectCatalog.h"
#include "core/ParamSpec.h"
#include "dsp/fx/ChainPresets.h"

#include <QList>
#include <QString>

namespace cv::headless {

// Reference texts generated from the live catalogues on every call, so they always
// describe the program that prints them. Main thread (they may fill the effect
// catalog on first use).

// The vocabulary: the conventions every tool shares, every tool of the catalogue with
// its keys, the option groups, and at its end the effect help text. Printed by
// "help spec"; the MCP "initialize" answer sends it after its instructions.
QString vocabularyText();

// Every effect of the effect catalog (registration order, a heading wherever the
// category changes) with its flags, parameters and factory presets, then the built-in
// rack presets. Printed by "help effects". Fills the catalog first when it is empty.
QString effectHelpText();
// The same text for a given catalog and list of rack presets, as they stand.
QString effectHelpText(const core::EffectCatalog &catalog, const QList<dsp::fx::ChainPreset> &rackPresets);

// One-line summary of an effect parameter: its range and unit and its default, or
// what a choice, curve or data parameter takes.
QString paramDoc(const core::ParamSpec &param);

} // namespace cv::headless
