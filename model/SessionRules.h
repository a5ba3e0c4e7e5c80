#pragma once

#include "core/EffectDescriptor.h"
#include "core/Types.h"
#include "model/SessionData.h"

#include <QString>

namespace cv::model {

// The hard limits of a session's tracks and racks.
constexpr int kMaxRackEffects = EffectRack::kMaxEffects;
constexpr int kMaxTrackSends = Track::kMaxSends;
constexpr int kMaxTrackChannels = 8;

// Whether `id` names a bus of the session.
bool isBus(const SessionData &data, core::Id id);
// A send of track `trackId` may go to `target`: an existing bus other than the track.
bool isValidSendTarget(const SessionData &data, core::Id trackId, core::Id target);
// A track's output is 0 (the master) or an existing bus other than the track itself.
bool isValidOutput(const SessionData &data, core::Id trackId, core::Id output);

// A parameter can be automated when the descriptor has it, its flag allows it and it
// holds a number (curves and data cannot follow an envelope).
bool isAutomatable(const core::EffectDescriptor &descriptor, const QString &paramId);

// The target a new lane of `track` stores for the `given` one: only the fields its
// kind uses, after checking that the send or effect parameter exists and can be
// automated. False with the refusal in `error` otherwise.
bool laneTargetFor(const Track &track, const AutomationTarget &given, AutomationTarget *stored, QString *error);

} // namespace cv::model
