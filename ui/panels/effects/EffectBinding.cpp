/*
 * Implements what the bindings have in common on top of three functions a subclass must supply:
 * descriptor(), isValid() and state(), with setState() as the way back. The writers read the whole
 * state, change a copy and hand it to setState() once, and skip the call when nothing differs.
 * Gestures are counted here and reach the subclass through two hooks that do nothing by default.
 * The other defaults describe an instance outside a rack: not bypassed, fully wet, 48000 Hz,
 * stereo.
 */
#include "ui/panels/effects/EffectBinding.h"

#include "core/EffectCatalog.h"

namespace cv::ui::panels {

EffectBinding::EffectBinding(QObject *parent)
    : QObject(parent)
{
}

QString EffectBinding::presetName() const
{
    return {};
}

bool EffectBinding::isBypassed() const
{
    return false;
}

double EffectBinding::mix() const
{
    return 1.0;
}

int EffectBinding::sampleRate() const
{
    return 48000;
}

int EffectBinding::channelCount() const
{
    return 2;
}

quint64 EffectBinding::instanceKey() const
{
    return 0;
}

QString EffectBinding::contextName() const
{
    return QStringLiteral("dialog");
}

double EffectBinding::readout(const QString &) const
{
    return 0.0;
}

void EffectBinding::beginGesture(const QString &undoText)
{
    if (!isValid())
        return;
    // Begin, begin, end, end takes the depth 0, 1, 2, 1, 0: gestureStarted() runs on the first
    // step and gestureFinished() on the last.
    if (m_gestureDepth++ == 0)
        gestureStarted(undoText);
}

void EffectBinding::endGesture()
{
    // No validity test: a gesture opened on a live instance always closes.
    if (m_gestureDepth == 0)
        return;
    if (--m_gestureDepth == 0)
        gestureFinished();
}

void EffectBinding::setBypassed(bool)
{
}

void EffectBinding::setMix(double)
{
}

void EffectBinding::gestureStarted(const QString &)
{
}

void EffectBinding::gestureFinished()
{
}

const core::ParamSpec *EffectBinding::findParameter(const QString &id) const
{
    const core::EffectDescriptor *d = descriptor();
    if (!d)
        return nullptr;
    for (const core::ParamSpec &spec : d->parameters) {
        if (spec.id == id)
            return &spec;
    }
    return nullptr;
}

core::ParamValues EffectBinding::stateWithDefaults() const
{
    const core::EffectDescriptor *effect = descriptor();
    return effect ? core::withDefaults(effect->parameters, state()) : state();
}

double EffectBinding::value(const QString &id) const
{
    const core::ParamValues values = state();
    if (const auto it = values.numbers.constFind(id); it != values.numbers.cend())
        return it.value();
    const core::ParamSpec *spec = findParameter(id);
    return spec ? spec->defaultValue : 0.0;
}

void EffectBinding::setValue(const QString &id, double value)
{
    setValues({{id, value}});
}

// Unknown ids are skipped like curves and data, without stopping the rest of the changes.
void EffectBinding::setValues(const QHash<QString, double> &changes)
{
    if (!isValid())
        return;
    core::ParamValues values = state();
    bool changed = false;
    for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
        const core::ParamSpec *spec = findParameter(it.key());
        if (!spec || spec->kind == core::ParamKind::Curve || spec->kind == core::ParamKind::Data)
            continue;
        const double clamped = spec->clampValue(it.value());
        const auto stored = values.numbers.constFind(it.key());
        const bool held = stored != values.numbers.cend();
        const double current = held ? stored.value() : spec->defaultValue;
        // A number the state lacks is stored even when it equals the default: with a default of 4
        // and nothing stored, writing 4 still counts as a change.
        if (clamped != current || !held) {
            values.numbers.insert(it.key(), clamped);
            changed = true;
        }
    }
    if (changed)
        setState(values, QString());
}

QList<QPointF> EffectBinding::points(const QString &id) const
{
    return state().curves.value(id);
}

void EffectBinding::setPoints(const QString &id, const QList<QPointF> &points)
{
    const core::ParamSpec *spec = findParameter(id);
    if (!isValid() || !spec || spec->kind != core::ParamKind::Curve)
        return;
    core::ParamValues values = state();
    // A missing curve reads as an empty list, so setting no points where none are stored writes
    // nothing.
    if (values.curves.value(id) == points)
        return;
    values.curves.insert(id, points);
    setState(values, QString());
}

QByteArray EffectBinding::data(const QString &id) const
{
    return state().data.value(id);
}

void EffectBinding::setData(const QString &id, const QByteArray &bytes)
{
    const core::ParamSpec *spec = findParameter(id);
    if (!isValid() || !spec || spec->kind != core::ParamKind::Data)
        return;
    core::ParamValues values = state();
    // A missing entry reads as an empty array, so clearing data that is not there ends here
    // without a write.
    if (sameBytes(values.data.value(id), bytes))
        return;
    if (bytes.isEmpty())
        values.data.remove(id);
    else
        values.data.insert(id, bytes);
    setState(values, QString());
}

void EffectBinding::loadState(const core::ParamValues &values, const QString &presetName)
{
    const core::EffectDescriptor *d = descriptor();
    if (!isValid() || !d)
        return;
    const core::ParamValues normalized = core::normalizeParams(*d, values);
    // The name counts as well as the values: loading a preset whose numbers are already in place
    // still goes through, to give the instance that preset's name.
    if (normalized == state() && presetName == this->presetName())
        return;
    setState(normalized, presetName);
}

bool sameBytes(const QByteArray &a, const QByteArray &b)
{
    return a.isSharedWith(b) || a == b;
}

} // namespace cv::ui::panels
