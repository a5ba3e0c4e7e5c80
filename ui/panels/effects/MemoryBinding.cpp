/*
 * Holds an effect's settings in plain members and announces changes: valuesChanged for parameter
 * values, stateChanged for the bypass flag and the preset name. Setting what is already there
 * emits nothing.
 */
#include "ui/panels/effects/MemoryBinding.h"

#include "core/EffectCatalog.h"

namespace cv::ui::panels {

MemoryBinding::MemoryBinding(const QString &effectId, const core::ParamValues &initial, QObject *parent)
    : EffectBinding(parent), m_descriptor(core::EffectCatalog::instance().find(effectId))
{
    if (m_descriptor)
        m_values = core::normalizeParams(*m_descriptor, initial);
}

MemoryBinding::MemoryBinding(const QString &effectId, QObject *parent)
    : MemoryBinding(effectId, core::ParamValues(), parent)
{
}

void MemoryBinding::setBypassed(bool bypassed)
{
    if (bypassed == m_bypassed)
        return;
    m_bypassed = bypassed;
    emit stateChanged();
}

void MemoryBinding::setState(const core::ParamValues &values, const QString &presetName)
{
    // Both comparisons have to come before the assignments. The signals follow them, so a listener
    // that reads back finds the new values and the new name together.
    const bool valuesDiffer = values != m_values;
    const bool nameDiffers = presetName != m_presetName;
    m_values = values;
    m_presetName = presetName;
    if (valuesDiffer)
        emit valuesChanged();
    if (nameDiffers)
        emit stateChanged();
}

void MemoryBinding::setFormat(int sampleRate, int channels)
{
    m_sampleRate = sampleRate;
    m_channelCount = channels;
}

} // namespace cv::ui::panels
