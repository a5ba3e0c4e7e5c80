/*
 * Answers questions about routing and automation without touching the session. Both routing checks
 * rest on isBus, so sends and outputs accept the same targets, except that an output may also be
 * 0. laneTargetFor uses isAutomatable and copies just the fields of the target's kind, so a
 * leftover effect id in a send target never reaches the lane.
 */
#include "model/SessionRules.h"

#include "core/EffectCatalog.h"
#include "model/EffectParams.h"

#include <QCoreApplication>

namespace cv::model {

bool isBus(const SessionData &data, core::Id id)
{
    const Track *t = id != 0 ? data.track(id) : nullptr;
    return t && t->kind == TrackKind::Bus;
}

bool isValidSendTarget(const SessionData &data, core::Id trackId, core::Id target)
{
    return target != trackId && isBus(data, target);
}

bool isValidOutput(const SessionData &data, core::Id trackId, core::Id output)
{
    // Two buses that feed each other both pass here; callers find loops with
    // SessionData::hasRoutingLoop once the change is in the data.
    return output == 0 || (output != trackId && isBus(data, output));
}

bool isAutomatable(const core::EffectDescriptor &descriptor, const QString &paramId)
{
    const core::ParamSpec *spec = findParam(descriptor, paramId);
    return spec && spec->automatable && spec->kind != core::ParamKind::Curve && spec->kind != core::ParamKind::Data;
}

bool laneTargetFor(const Track &track, const AutomationTarget &given, AutomationTarget *stored, QString *error)
{
    const auto fail = [error](const char *text) {
        if (error)
            *error = QCoreApplication::translate("cv::model::Session", text);
        return false;
    };
    AutomationTarget result;
    result.kind = given.kind;
    if (given.kind == TargetKind::SendLevel) {
        if (!track.send(given.send))
            return fail("The send does not exist.");
        result.send = given.send;
    } else if (given.kind == TargetKind::EffectParam) {
        const EffectInstance *effect = track.rack.effect(given.effect);
        if (!effect || given.param.isEmpty())
            return fail("The effect parameter does not exist.");
        const core::EffectDescriptor *descriptor = core::EffectCatalog::instance().find(effect->effect);
        // An effect the catalog does not know skips this test, so its lanes are accepted on the
        // parameter name alone.
        if (descriptor && !isAutomatable(*descriptor, given.param)) {
            if (error)
                *error = QCoreApplication::translate("cv::model::Session", "The parameter \"%1\" cannot be automated.")
                             .arg(given.param);
            return false;
        }
        result.effect = given.effect;
        result.param = given.param;
    }
    // Written on success alone; a null `stored` asks for the check without the result.
    if (stored)
        *stored = result;
    return true;
}

} // namespace cv::model
