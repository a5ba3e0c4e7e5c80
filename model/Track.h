#pragma once

#include "core/ChannelLayout.h"
#include "core/Types.h"
#include "model/EffectRack.h"
#include "model/Envelope.h"

#include <QList>
#include <QString>

namespace cv::model {

enum class TrackKind : int {
    Audio = 0,
    Bus = 1,
    Master = 2,
};

enum class AutomationMode : int {
    Off = 0,
    Read = 1,
    Write = 2,
    Latch = 3,
    Touch = 4,
};

enum class TargetKind : int {
    Volume = 0,      // track volume, dB
    Pan = 1,         // -1 .. 1
    Mute = 2,        // 0 or 1
    SendLevel = 3,   // dB of one send
    EffectParam = 4, // one parameter of one rack effect
};

// The recording input of an audio track; channel -1 with count 0 is no input.
struct InputSource {
    int channel = -1;
    int channelCount = 0;

    bool operator==(const InputSource &) const = default;
};

struct Send {
    core::Id id = 0;
    core::Id target = 0; // the receiving bus
    double levelDb = 0.0; // -144 .. 15
    double pan = 0.0;     // -1 .. 1
    bool preFader = false;
    bool enabled = true;

    bool operator==(const Send &) const = default;
};

// What a lane drives; `send` for SendLevel, `effect` and `param` for EffectParam.
struct AutomationTarget {
    TargetKind kind = TargetKind::Volume;
    core::Id send = 0;
    core::Id effect = 0;
    QString param;

    bool operator==(const AutomationTarget &) const = default;
};

struct Lane {
    core::Id id = 0;
    AutomationTarget target;
    Envelope envelope; // session frames
    bool visible = true;
    bool enabled = true;

    bool operator==(const Lane &) const = default;
};

struct Track {
    static constexpr int kMaxSends = 16;

    core::Id id = 0;
    TrackKind kind = TrackKind::Audio;
    QString name;
    QString color; // "#rrggbb" or empty
    int height = 96; // 24 .. 2000
    core::ChannelLayout channels{2, false}; // 1 .. 8 channels
    double volumeDb = 0.0; // -144 .. 15
    double pan = 0.0;      // -1 .. 1
    bool mute = false;
    bool solo = false;
    bool soloSafe = false;
    bool recordArm = false;    // audio tracks only
    bool inputMonitor = false; // audio tracks only
    bool phaseInvert = false;
    InputSource input; // audio tracks only
    core::Id output = 0; // the bus this track feeds; 0 = the master
    QList<Send> sends;   // at most 16
    EffectRack rack;
    QList<Lane> lanes;
    AutomationMode automationMode = AutomationMode::Read;

    const Lane *lane(core::Id laneId) const;
    // The first lane driving exactly this target.
    const Lane *findLane(const AutomationTarget &target) const;
    const Send *send(core::Id sendId) const;
    // Whether a lane with this target may exist on the track as it stands: the send
    // or rack effect it names is there.
    bool isValidTarget(const AutomationTarget &target) const;
    // Removes the lanes of sends the track no longer has and of effects its rack no
    // longer holds; the other lanes keep their order. True when a lane went.
    bool pruneLanes();

    // Every value in range, the rules of buses and the master, at most 16 sends and
    // effects, lane values clamped to their targets. Lanes whose send or effect is gone
    // afterwards are removed, so none points at nothing. True when something changed.
    bool normalize();

    bool operator==(const Track &other) const;
};

// A lane's keys clamped to what its target accepts (an effect parameter's range comes
// from the effect catalog through the track's rack); negative frames become 0.
void normalizeLaneEnvelope(Envelope &envelope, const AutomationTarget &target, const EffectRack &rack);

} // namespace cv::model
