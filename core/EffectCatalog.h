#pragma once

#include "core/EffectDescriptor.h"
#include "core/ParamValues.h"

#include <QHash>
#include <QList>
#include <QString>

namespace cv::core {

// Every effect of the process by id, in registration order. Filled once on the
// main thread at start-up (cv::dsp::fx::registerBuiltinEffects) and read without a
// lock afterwards. Descriptors are never removed, so the pointers handed out stay
// valid as long as nothing is added.
class EffectCatalog
{
public:
    EffectCatalog() = default;
    EffectCatalog(const EffectCatalog &) = delete;
    EffectCatalog &operator=(const EffectCatalog &) = delete;

    static EffectCatalog &instance();

    // Replaces a descriptor with the same id in place (its position stays),
    // otherwise appends.
    void add(const EffectDescriptor &descriptor);
    QList<const EffectDescriptor *> all() const;
    // Exact, case-sensitive id; null when unknown.
    const EffectDescriptor *find(const QString &id) const;
    QList<const EffectDescriptor *> byCategory(EffectCategory category) const;

private:
    QList<EffectDescriptor> m_descriptors;
};

// Fixed, untranslated display names of the categories; empty for other values.
QString categoryName(EffectCategory category);
// Fixed unit texts ("dB", "Hz", ...); empty for ParamUnit::None and unknown values.
QString unitText(ParamUnit unit);
// The value made valid for the ParamSpec (ParamSpec::clampValue).
double clampValue(const ParamSpec &spec, double value);
// The complete values of an effect: every number the descriptor declares (the given
// one or the default, clamped), the given curves and data of its curve and data
// parameters; values of undeclared ids are dropped.
ParamValues normalizeParams(const EffectDescriptor &descriptor, const ParamValues &given);
// Whether every number is finite and every number the parameters declare is given.
bool hasEveryNumber(const QList<ParamSpec> &parameters, const ParamValues &given);
// The given values with every number that is no finite number dropped, then every number
// the parameters declare that is missing set to its parameter's default. Nothing is
// clamped: an effect reads what it is given and the defaults its descriptor states.
ParamValues withDefaults(const QList<ParamSpec> &parameters, const ParamValues &given);
// Whether a visibility condition holds for the current numbers: comma-separated
// terms "id=a|b" (the number, 0 when absent, within 0.5 of a listed value) or
// "id!=a|b" (within 0.5 of none), all of which must hold; empty holds.
bool conditionHolds(const QString &condition, const QHash<QString, double> &numbers);

} // namespace cv::core
