/*
 * Ties an effect editor to one instance in a rack, found by its key. Setters pass changes to the
 * target without touching the cached copy; refresh reads the rack again on rackChanged, updates
 * the cache and signals what differs. When the instance is gone or its key holds another effect,
 * the binding dies for good.
 */
#include "ui/panels/effects/RackSlotBinding.h"

#include "core/EffectCatalog.h"
#include "ui/panels/effects/EffectEngine.h"
#include "ui/panels/effects/RackTarget.h"

namespace cv::ui::panels {

namespace {

// The result points into the given rack, so callers keep their copy of the rack in a local
// variable for as long as they use it.
const model::EffectInstance *findInstance(const model::EffectRack &rack, quint64 key)
{
    for (const model::EffectInstance &instance : rack.effects) {
        if (instance.id == key)
            return &instance;
    }
    return nullptr;
}

} // namespace

RackSlotBinding::RackSlotBinding(RackTarget *target, quint64 instanceKey, QObject *parent)
    : EffectBinding(parent), m_target(target), m_instanceKey(instanceKey)
{
    if (target) {
        // Takes ownership before the instance is looked up, so the target is also freed with a
        // binding that never comes alive.
        target->setParent(this);
        const model::EffectRack rack = target->rack();
        if (const model::EffectInstance *instance = findInstance(rack, instanceKey))
            m_descriptor = core::EffectCatalog::instance().find(instance->effect);
    }
    // Must be set before refresh, which returns at once on a dead binding.
    m_alive = m_descriptor != nullptr;
    if (!m_alive)
        return;
    refresh();
    connect(target, &RackTarget::rackChanged, this, &RackSlotBinding::refresh);
    connect(target, &RackTarget::gone, this, &RackSlotBinding::die);
}

bool RackSlotBinding::isValid() const
{
    return m_alive && m_descriptor && m_target && m_target->isValid();
}

int RackSlotBinding::sampleRate() const
{
    return m_target ? m_target->sampleRate() : 48000;
}

int RackSlotBinding::channelCount() const
{
    return m_target ? m_target->channelCount() : 2;
}

QString RackSlotBinding::contextName() const
{
    return rackScope(m_target.data());
}

double RackSlotBinding::readout(const QString &name) const
{
    return liveReadout(m_instanceKey, name);
}

void RackSlotBinding::setBypassed(bool bypassed)
{
    if (isValid() && bypassed != m_bypassed)
        m_target->setBypass(m_instanceKey, bypassed);
}

void RackSlotBinding::setMix(double wetDry)
{
    // A NaN never equals the stored mix, so the target decides what it becomes.
    if (isValid() && !(wetDry == m_mix))
        m_target->setMix(m_instanceKey, wetDry);
}

void RackSlotBinding::setState(const core::ParamValues &values, const QString &presetName)
{
    if (isValid())
        m_target->setParams(m_instanceKey, values, presetName);
}

void RackSlotBinding::refresh()
{
    if (!m_alive || !m_target)
        return;
    const model::EffectRack rack = m_target->rack();
    const model::EffectInstance *instance = findInstance(rack, m_instanceKey);
    if (!instance || instance->effect != m_descriptor->id) {
        die();
        return;
    }
    // Both sides of the comparison are normalized, so a rack change that leaves this effect's
    // numbers alone emits no valuesChanged.
    const core::ParamValues values = core::normalizeParams(*m_descriptor, instance->params);
    const bool valuesDiffer = values != m_values;
    const bool stateDiffers =
        instance->preset != m_presetName || instance->bypass != m_bypassed || !(instance->wetDry == m_mix);
    // The whole cache is updated before either signal, so a listener to valuesChanged already
    // reads the new preset, bypass and mix.
    m_values = values;
    m_presetName = instance->preset;
    m_bypassed = instance->bypass;
    m_mix = instance->wetDry;
    if (valuesDiffer)
        emit valuesChanged();
    if (stateDiffers)
        emit stateChanged();
}

void RackSlotBinding::gestureStarted(const QString &undoText)
{
    if (m_target)
        m_target->beginGesture(undoText);
}

void RackSlotBinding::gestureFinished()
{
    // Tests the target but not m_alive, so a gesture begun before the effect vanished is still
    // closed.
    if (m_target)
        m_target->endGesture();
}

void RackSlotBinding::die()
{
    if (!m_alive)
        return;
    // Cleared before the signal, so gone is emitted once even if a listener leads back here or
    // both refresh and the target report the end.
    m_alive = false;
    emit gone();
}

} // namespace cv::ui::panels
