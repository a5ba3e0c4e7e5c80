#include "model/Track.h"

#include "core/EffectCatalog.h"
#include "model/EffectParams.h"
#include "model/RecordNormalize.h"

namespace cv::model {

const Lane *Track::lane(core::Id laneId) const
{
    for (const Lane &l : lanes) {
        if (l.id == laneId)
            return &l;
    }
    return nullptr;
}

const Lane *Track::findLane(const AutomationTarget &target) const
{
    for (const Lane &l : lanes) {
        if (l.target == target)
            return &l;
    }
    return nullptr;
}

const Send *Track::send(core::Id sendId) const
{
    for (const Send &s : sends) {
        if (s.id == sendId)
            return &s;
    }
    return nullptr;
}

bool Track::isValidTarget(const AutomationTarget &target) const
{
    switch (target.kind) {
    case TargetKind::Volume:
    case TargetKind::Pan:
    case TargetKind::Mute:
        return true;
    case TargetKind::SendLevel:
        return send(target.send) != nullptr;
    case TargetKind::EffectParam:
        return rack.effect(target.effect) != nullptr && !target.param.isEmpty();
    }
    return false;
}

bool Track::pruneLanes()
{
    return lanes.removeIf([this](const Lane &l) {
        return (l.target.kind == TargetKind::SendLevel && !send(l.target.send))
            || (l.target.kind == TargetKind::EffectParam && !rack.effect(l.target.effect));
    }) > 0;
}

bool Track::normalize()
{
    const Track before = *this;
    color = normalizeColor(color);
    height = std::clamp(height, 24, 2000);
    channels.channels = std::clamp(channels.channels, 1, 8);
    normalizeNumber(volumeDb, 0.0, -144.0, 15.0);
    normalizeNumber(pan, 0.0, -1.0, 1.0);
    if (input.channel < 0 || input.channelCount < 1)
        input = InputSource{};
    else
        input.channelCount = std::clamp(input.channelCount, 1, 8);
    if (kind == TrackKind::Master) {
        output = 0;
        sends.clear();
        solo = false;
    }
    if (kind == TrackKind::Bus || kind == TrackKind::Master) {
        recordArm = false;
        inputMonitor = false;
        input = InputSource{};
    }
    if (sends.size() > kMaxSends)
        sends.resize(kMaxSends);
    for (qsizetype i = 0; i < sends.size(); ++i) {
        const Send &s = sends.at(i);
        const double level = normalizedNumber(s.levelDb, 0.0, -144.0, 15.0);
        const double sendPan = normalizedNumber(s.pan, 0.0, -1.0, 1.0);
        if (level != s.levelDb || sendPan != s.pan) {
            sends[i].levelDb = level;
            sends[i].pan = sendPan;
        }
    }
    rack.normalize();
    // Dropping sends and effects above must not leave a lane driving something gone.
    if (std::any_of(lanes.cbegin(), lanes.cend(), [this](const Lane &l) { return !isValidTarget(l.target); }))
        lanes.removeIf([this](const Lane &l) { return !isValidTarget(l.target); });
    for (qsizetype i = 0; i < lanes.size(); ++i) {
        Envelope envelope = lanes.at(i).envelope;
        normalizeLaneEnvelope(envelope, lanes.at(i).target, rack);
        if (envelope != lanes.at(i).envelope)
            lanes[i].envelope = envelope;
    }
    return !(*this == before);
}

bool Track::operator==(const Track &other) const
{
    return id == other.id && kind == other.kind && name == other.name && color == other.color
        && height == other.height && channels.channels == other.channels.channels
        && channels.discrete == other.channels.discrete && volumeDb == other.volumeDb && pan == other.pan
        && mute == other.mute && solo == other.solo && soloSafe == other.soloSafe
        && recordArm == other.recordArm && inputMonitor == other.inputMonitor
        && phaseInvert == other.phaseInvert && input == other.input && output == other.output
        && sends == other.sends && rack == other.rack && lanes == other.lanes
        && automationMode == other.automationMode;
}

void normalizeLaneEnvelope(Envelope &envelope, const AutomationTarget &target, const EffectRack &rack)
{
    bool hasRange = false;
    double low = 0.0;
    double high = 0.0;
    if (target.kind == TargetKind::EffectParam) {
        if (const EffectInstance *effect = rack.effect(target.effect)) {
            if (const core::EffectDescriptor *d = core::EffectCatalog::instance().find(effect->effect)) {
                if (const core::ParamSpec *spec = findParam(*d, target.param)) {
                    hasRange = true;
                    low = spec->minimum;
                    high = spec->maximum;
                }
            }
        }
    }
    for (qsizetype i = 0; i < envelope.keys.size(); ++i) {
        const Keyframe &k = envelope.keys.at(i);
        double value = std::isfinite(k.value) ? k.value : 0.0;
        switch (target.kind) {
        case TargetKind::Volume:
        case TargetKind::SendLevel:
            value = std::clamp(value, -144.0, 15.0);
            break;
        case TargetKind::Pan:
            value = std::clamp(value, -1.0, 1.0);
            break;
        case TargetKind::Mute:
            value = value >= 0.5 ? 1.0 : 0.0;
            break;
        case TargetKind::EffectParam:
            if (hasRange)
                value = std::clamp(value, std::min(low, high), std::max(low, high));
            break;
        }
        const core::Frames frame = boundFrames(k.frame, 0);
        if (value != k.value || frame != k.frame) {
            envelope.keys[i].value = value;
            envelope.keys[i].frame = frame;
        }
    }
    envelope.normalize();
}

} // namespace cv::model
