/*
 * Builds presets by inserting pairs one at a time; only numbers are filled, so curves and data
 * stay empty.
 */
#include "core/EffectPreset.h"

namespace cv::core {

EffectPreset::EffectPreset(const QString &presetName, const QList<std::pair<QString, double>> &numbers)
    : name(presetName)
{
    for (const auto &[id, value] : numbers)
        values.numbers.insert(id, value);
}

EffectPreset EffectPreset::defaultPreset()
{
    EffectPreset preset;
    preset.name = QStringLiteral("(Default)");
    return preset;
}

} // namespace cv::core
