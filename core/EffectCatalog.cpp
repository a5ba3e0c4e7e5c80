/*
 * Stores the effect descriptors and holds the rules for their parameter values. The catalog is a
 * plain list searched from the front, and its lookups hand out pointers into that list. The free
 * functions complete or check a set of values against the declared parameters, with curves and
 * data kept apart from numbers, and conditionHolds evaluates the small condition language over
 * those numbers.
 */
#include "core/EffectCatalog.h"

#include <cmath>

namespace cv::core {

EffectCatalog &EffectCatalog::instance()
{
    static EffectCatalog catalog;
    return catalog;
}

void EffectCatalog::add(const EffectDescriptor &descriptor)
{
    for (EffectDescriptor &present : m_descriptors) {
        if (present.id == descriptor.id) {
            // Assigning in place keeps the element where it is in the list, so the registration
            // order is unchanged.
            present = descriptor;
            return;
        }
    }
    // Appending may move the whole list to new storage, which leaves pointers from all, find and
    // byCategory dangling; finish adding before handing any out.
    m_descriptors.append(descriptor);
}

QList<const EffectDescriptor *> EffectCatalog::all() const
{
    QList<const EffectDescriptor *> list;
    list.reserve(m_descriptors.size());
    for (const EffectDescriptor &descriptor : m_descriptors)
        list.append(&descriptor);
    return list;
}

const EffectDescriptor *EffectCatalog::find(const QString &id) const
{
    for (const EffectDescriptor &descriptor : m_descriptors) {
        if (descriptor.id == id)
            return &descriptor;
    }
    return nullptr;
}

QList<const EffectDescriptor *> EffectCatalog::byCategory(EffectCategory category) const
{
    QList<const EffectDescriptor *> list;
    for (const EffectDescriptor &descriptor : m_descriptors) {
        if (descriptor.category == category)
            list.append(&descriptor);
    }
    return list;
}

QString categoryName(EffectCategory category)
{
    switch (category) {
    case CategoryAmplitude: return QStringLiteral("Amplitude and Compression");
    case CategoryDynamics: return QStringLiteral("Dynamics");
    case CategoryFilterEq: return QStringLiteral("Filter and EQ");
    case CategoryRestoration: return QStringLiteral("Noise Reduction / Restoration");
    case CategoryTimePitch: return QStringLiteral("Time and Pitch");
    case CategoryDelayModulation: return QStringLiteral("Delay and Modulation");
    case CategoryReverb: return QStringLiteral("Reverb");
    case CategoryStereo: return QStringLiteral("Stereo Imagery");
    case CategorySpecial: return QStringLiteral("Special");
    case CategoryGenerate: return QStringLiteral("Generate");
    }
    return {};
}

QString unitText(ParamUnit unit)
{
    switch (unit) {
    case ParamUnit::Decibels: return QStringLiteral("dB");
    case ParamUnit::Hertz: return QStringLiteral("Hz");
    case ParamUnit::Milliseconds: return QStringLiteral("ms");
    case ParamUnit::Seconds: return QStringLiteral("s");
    case ParamUnit::Percent: return QStringLiteral("%");
    case ParamUnit::Ratio: return QStringLiteral(":1");
    case ParamUnit::Semitones: return QStringLiteral("st");
    case ParamUnit::Cents: return QStringLiteral("ct");
    case ParamUnit::Degrees: return QString(QChar(0x00B0));
    case ParamUnit::Samples: return QStringLiteral("smp");
    case ParamUnit::Octaves: return QStringLiteral("oct");
    default: return {};
    }
}

double clampValue(const ParamSpec &spec, double value)
{
    return spec.clampValue(value);
}

ParamValues normalizeParams(const EffectDescriptor &descriptor, const ParamValues &given)
{
    ParamValues result;
    for (const ParamSpec &spec : descriptor.parameters) {
        // A curve or data block that was not given stays absent from the result, whereas a missing
        // number is filled in below.
        if (spec.kind == ParamKind::Curve) {
            const auto it = given.curves.constFind(spec.id);
            if (it != given.curves.cend())
                result.curves.insert(spec.id, it.value());
        } else if (spec.kind == ParamKind::Data) {
            const auto it = given.data.constFind(spec.id);
            if (it != given.data.cend())
                result.data.insert(spec.id, it.value());
        } else {
            // The default passes through the clamp as well, so a number enters the result by one
            // path whether it was given or not.
            result.numbers.insert(spec.id, spec.clampValue(given.number(spec.id, spec.defaultValue)));
        }
    }
    return result;
}

namespace {

bool holdsNumber(const ParamSpec &spec)
{
    return spec.kind != ParamKind::Curve && spec.kind != ParamKind::Data;
}

} // namespace

bool hasEveryNumber(const QList<ParamSpec> &parameters, const ParamValues &given)
{
    // This looks at undeclared numbers too: one infinite value under an unknown id is enough for
    // false.
    for (const double value : given.numbers)
        if (!std::isfinite(value))
            return false;
    for (const ParamSpec &spec : parameters)
        if (holdsNumber(spec) && !given.numbers.contains(spec.id))
            return false;
    return true;
}

ParamValues withDefaults(const QList<ParamSpec> &parameters, const ParamValues &given)
{
    ParamValues result = given;
    // Dropping comes before filling, so a declared number given as NaN counts as missing in the
    // loop below and gets its default. An undeclared one just disappears, while undeclared finite
    // numbers are kept.
    result.numbers.removeIf([](const auto &entry) { return !std::isfinite(entry.value()); });
    for (const ParamSpec &spec : parameters)
        if (holdsNumber(spec) && !result.numbers.contains(spec.id))
            result.numbers.insert(spec.id, spec.defaultValue);
    return result;
}

bool conditionHolds(const QString &condition, const QHash<QString, double> &numbers)
{
    // Terms are joined by "and", the values within a term by "or". With mode at 2 and type at 0,
    // "mode=1|2,type!=3" holds: the first term matches its second value, and the second term is
    // negated and matches nothing.
    const QStringList terms = condition.split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString &term : terms) {
        const qsizetype eq = term.indexOf(QLatin1Char('='));
        if (eq <= 0)
            continue; // no "=" or nothing before it: not a term
        // The character before "=" tells the two forms apart. In "type!=3" the "=" is at 5 and the
        // "!" at 4, so the key is the first 4 characters.
        const bool negated = term.at(eq - 1) == QLatin1Char('!');
        const QString key = term.left(negated ? eq - 1 : eq).trimmed();
        const double current = numbers.value(key, 0.0);
        bool matches = false;
        const QStringList alternatives = term.mid(eq + 1).split(QLatin1Char('|'), Qt::SkipEmptyParts);
        for (const QString &alternative : alternatives) {
            bool ok = false;
            const double value = alternative.trimmed().toDouble(&ok);
            // The tolerance includes its edge: a current 1.5 matches both 1 and 2. Text that is
            // not a number matches nothing, so "id=x" fails and "id!=x" holds.
            if (ok && std::fabs(current - value) <= 0.5) {
                matches = true;
                break;
            }
        }
        // A plain term fails without a match and a negated one fails with a match; both are the
        // case where the two flags are equal.
        if (matches == negated)
            return false;
    }
    return true;
}

} // namespace cv::core
