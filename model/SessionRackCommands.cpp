// Session commands on the effect racks of tracks and clips.

#include "core/EffectCatalog.h"
#include "model/EffectParams.h"
#include "model/Session.h"
#include "model/SessionCommandsPrivate.h"
#include "model/SessionRules.h"

#include <cmath>

namespace cv::model {

using detail::sessionText;

namespace {

// Commands name an effect by its id because its position shifts when others are added, moved or
// removed. The position found here holds only until the rack changes; -1 means the id is not in
// it.
int effectIndex(const EffectRack &rack, core::Id instanceId)
{
    for (qsizetype i = 0; i < rack.effects.size(); ++i) {
        if (rack.effects.at(i).id == instanceId)
            return int(i);
    }
    return -1;
}

} // namespace

// Shared path of the rack commands: copy the session data, find the rack, run edit, tidy its owner
// and commit. The edit gets the owning track for a track rack and null for a clip rack, so it must
// test the pointer before touching lanes. Returning false from the edit drops the copy and leaves
// the session as it was.
bool Session::applyRackEdit(const RackRef &ref, const QString &undoText,
                            const std::function<bool(EffectRack &, Track *)> &edit)
{
    if (!checkWritable())
        return false;
    SessionData copy = *data();
    if (ref.clip != 0) {
        Clip *clip = clipForEdit(copy, ref.clip);
        // The order of the test matters: a missing clip must stop here before its rack is used.
        if (!clip || !edit(clip->rack, nullptr))
            return false;
        clip->normalize();
    } else {
        Track *track = trackForEdit(copy, ref.track);
        if (!track || !edit(track->rack, track))
            return false;
        // The lanes are checked after each track rack edit, so a command that removes an effect
        // need not look after the lanes that pointed at it.
        track->pruneLanes();
        track->normalize();
    }
    return commitIfChanged(undoText, copy);
}

// Returns the id of the new effect, or 0 when nothing was added. The values given pass through
// normalizeEffectParams for this effect before they are stored.
core::Id Session::addEffect(const RackRef &rack, const QString &effectId, const core::ParamValues &values, int index,
                            const QString &preset)
{
    core::Id added = 0;
    const bool ok = applyRackEdit(rack, sessionText("Add Effect"), [&](EffectRack &r, Track *) {
        if (effectId.isEmpty()) {
            setLastError(sessionText("No effect was chosen."));
            return false;
        }
        // Tested before takeId, so a full rack does not use up an id.
        if (r.effects.size() >= kMaxRackEffects) {
            setLastError(sessionText("A rack holds at most %1 effects.").arg(kMaxRackEffects));
            return false;
        }
        EffectInstance e;
        e.id = takeId();
        e.effect = effectId;
        e.params = normalizeEffectParams(effectId, values);
        e.preset = preset;
        e.bypass = false;
        e.wetDry = 1.0;
        // An index equal to the size is still a valid insert place. With three effects, 0 to 3
        // insert there, while -1 or 4 appends.
        if (index >= 0 && index <= r.effects.size())
            r.effects.insert(index, e);
        else
            r.effects.append(e);
        added = e.id;
        return true;
    });
    return ok ? added : 0;
}

// Removing an effect that is not in the rack is accepted and changes nothing, unlike the other
// commands here that take an instance id.
bool Session::removeEffect(const RackRef &rack, core::Id instanceId)
{
    return applyRackEdit(rack, sessionText("Remove Effect"), [instanceId](EffectRack &r, Track *) {
        const int i = effectIndex(r, instanceId);
        if (i >= 0)
            r.effects.removeAt(i);
        return true;
    });
}

// The index is the position the effect has after the move. In a rack A, B, C, moving A to 2 gives
// B, C, A.
bool Session::moveEffect(const RackRef &rack, core::Id instanceId, int index)
{
    return applyRackEdit(rack, sessionText("Reorder Effects"), [&](EffectRack &r, Track *) {
        const int from = effectIndex(r, instanceId);
        if (from < 0) {
            setLastError(sessionText("The effect does not exist."));
            return false;
        }
        // An index past either end goes to the nearest place, so 9 in a rack of three becomes 2.
        // Since the effect was found, the rack is not empty and the upper bound is at least 0, as
        // std::clamp requires.
        const int to = std::clamp(index, 0, int(r.effects.size()) - 1);
        if (to != from)
            r.effects.move(from, to);
        return true;
    });
}

// Swaps the effect inside an existing instance. Its id, position, bypass and wetDry stay; only the
// effect, its parameters and the preset name change. Because the id stays, old lanes would go on
// matching this instance, which is why they are removed by hand when the effect differs.
bool Session::replaceEffect(const RackRef &rack, core::Id instanceId, const QString &effectId,
                            const core::ParamValues &values, const QString &preset)
{
    return applyRackEdit(rack, sessionText("Replace Effect"), [&](EffectRack &r, Track *track) {
        const int i = effectIndex(r, instanceId);
        if (i < 0) {
            setLastError(sessionText("The effect does not exist."));
            return false;
        }
        if (effectId.isEmpty()) {
            setLastError(sessionText("No effect was chosen."));
            return false;
        }
        EffectInstance &e = r.effects[i];
        // The lanes name parameters of the old effect, which the new one need not have.
        if (track && e.effect != effectId) {
            track->lanes.removeIf([instanceId](const Lane &l) {
                return l.target.kind == TargetKind::EffectParam && l.target.effect == instanceId;
            });
        }
        // Must follow the lane test above, which compares against the old effect.
        e.effect = effectId;
        e.params = normalizeEffectParams(effectId, values);
        e.preset = preset;
        return true;
    });
}

bool Session::setEffectBypass(const RackRef &rack, core::Id instanceId, bool bypass)
{
    return applyRackEdit(rack, sessionText("Bypass Effect"), [&](EffectRack &r, Track *) {
        const int i = effectIndex(r, instanceId);
        if (i < 0) {
            setLastError(sessionText("The effect does not exist."));
            return false;
        }
        r.effects[i].bypass = bypass;
        return true;
    });
}

// Sets one number of an effect. For an effect in the catalog the parameter must exist and must not
// be a curve or data, and the value is clamped to its spec.
bool Session::setEffectParam(const RackRef &rack, core::Id instanceId, const QString &paramId, double value)
{
    return applyRackEdit(rack, sessionText("Edit Effect"), [&](EffectRack &r, Track *) {
        const int i = effectIndex(r, instanceId);
        if (i < 0) {
            setLastError(sessionText("The effect does not exist."));
            return false;
        }
        if (!std::isfinite(value)) {
            setLastError(sessionText("The value is not a number."));
            return false;
        }
        EffectInstance &e = r.effects[i];
        double stored = value;
        // An effect missing from the catalog has no spec to check against, so its finite value is
        // stored as given.
        if (const core::EffectDescriptor *d = core::EffectCatalog::instance().find(e.effect)) {
            const core::ParamSpec *spec = findParam(*d, paramId);
            if (!spec || spec->kind == core::ParamKind::Curve || spec->kind == core::ParamKind::Data) {
                setLastError(sessionText("The effect has no parameter \"%1\".").arg(paramId));
                return false;
            }
            stored = spec->clampValue(value);
        }
        // The clamped value is compared, not the one passed in. If a parameter ends at 10 and
        // already holds 10, a request for 15 changes nothing and the preset name survives.
        const auto it = e.params.numbers.constFind(paramId);
        if (it != e.params.numbers.constEnd() && it.value() == stored)
            return true;
        e.params.numbers.insert(paramId, stored);
        // Once a number differs, the values are no longer those of the preset, so its name is
        // dropped.
        e.preset.clear();
        return true;
    });
}

// Replaces the whole parameter set at once. Here the preset name is the caller's to give, whereas
// setEffectParam clears it.
bool Session::setEffectParams(const RackRef &rack, core::Id instanceId, const core::ParamValues &values,
                              const QString &preset)
{
    return applyRackEdit(rack, sessionText("Edit Effect"), [&](EffectRack &r, Track *) {
        const int i = effectIndex(r, instanceId);
        if (i < 0) {
            setLastError(sessionText("The effect does not exist."));
            return false;
        }
        r.effects[i].params = normalizeEffectParams(r.effects.at(i).effect, values);
        r.effects[i].preset = preset;
        return true;
    });
}

bool Session::setEffectWetDry(const RackRef &rack, core::Id instanceId, double wetDry)
{
    return applyRackEdit(rack, sessionText("Effect Mix"), [&](EffectRack &r, Track *) {
        const int i = effectIndex(r, instanceId);
        if (i < 0) {
            setLastError(sessionText("The effect does not exist."));
            return false;
        }
        // The range is left to setWetDry; a refusal from it is reported as a value that is not a
        // number.
        if (!r.effects[i].setWetDry(wetDry)) {
            setLastError(sessionText("The value is not a number."));
            return false;
        }
        return true;
    });
}

// Takes only the four rack settings from options. Its effect list is ignored, so the caller may
// pass a rack with an outdated or empty list without losing effects.
bool Session::setRackOptions(const RackRef &rack, const EffectRack &options)
{
    return applyRackEdit(rack, sessionText("Rack Settings"), [&options](EffectRack &r, Track *) {
        r.preFader = options.preFader;
        r.bypass = options.bypass;
        r.inputGainDb = options.inputGainDb;
        r.outputGainDb = options.outputGainDb;
        return true;
    });
}

} // namespace cv::model
