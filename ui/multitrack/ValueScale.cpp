#include "ui/multitrack/ValueScale.h"

#include "core/EffectCatalog.h"
#include "services/live/AutomationService.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace cv::ui::multitrack {

namespace {

struct TaperPoint {
    double position;
    double db;
};

// Most of the fader's travel lies between -40 and +15 dB, where mixing happens; the bottom
// 6 % reach down to the floor.
constexpr std::array<TaperPoint, 8> kTaper{{{0.0, -144.0},
                                            {0.02, -90.0},
                                            {0.06, -60.0},
                                            {0.25, -40.0},
                                            {0.45, -20.0},
                                            {0.625, -10.0},
                                            {0.8, 0.0},
                                            {1.0, 15.0}}};

double limited(double value)
{
    return std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 1.0);
}

} // namespace

double volumeToPosition(double db)
{
    if (!(db > kTaper.front().db))
        return 0.0;
    if (db >= kTaper.back().db)
        return 1.0;
    for (size_t i = 1; i < kTaper.size(); ++i) {
        const TaperPoint &low = kTaper[i - 1];
        const TaperPoint &high = kTaper[i];
        if (db <= high.db)
            return low.position + (db - low.db) / (high.db - low.db) * (high.position - low.position);
    }
    return 1.0;
}

double positionToVolume(double position)
{
    if (!(position > 0.0))
        return kTaper.front().db;
    if (position >= 1.0)
        return kTaper.back().db;
    for (size_t i = 1; i < kTaper.size(); ++i) {
        const TaperPoint &low = kTaper[i - 1];
        const TaperPoint &high = kTaper[i];
        if (position <= high.position)
            return low.db + (position - low.position) / (high.position - low.position) * (high.db - low.db);
    }
    return kTaper.back().db;
}

double ValueScale::toPosition(double value) const
{
    switch (kind) {
    case Kind::VolumeTaper:
        return volumeToPosition(value);
    case Kind::Switch:
        return value >= 0.5 ? 0.8 : 0.2;
    case Kind::Logarithmic:
        if (min > 0.0 && min < max)
            return limited(std::log(std::max(value, min) / min) / std::log(max / min));
        break;
    case Kind::Linear:
        break;
    }
    return min < max ? limited((value - min) / (max - min)) : 0.0;
}

double ValueScale::fromPosition(double position) const
{
    const double p = limited(position);
    switch (kind) {
    case Kind::VolumeTaper:
        return std::clamp(positionToVolume(p), min, max);
    case Kind::Switch:
        return p >= 0.5 ? 1.0 : 0.0;
    case Kind::Logarithmic:
        if (min > 0.0 && min < max)
            return min * std::pow(max / min, p);
        break;
    case Kind::Linear:
        break;
    }
    return min + (max - min) * p;
}

double staticValue(const model::Track &track, const model::AutomationTarget &target)
{
    return services::targetValue(track, target);
}

LaneParam laneParam(const model::Track &track, const model::Lane &lane)
{
    LaneParam param;
    param.value = staticValue(track, lane.target);
    switch (lane.target.kind) {
    case model::TargetKind::Pan:
        param.scale = {ValueScale::Kind::Linear, -1.0, 1.0};
        break;
    case model::TargetKind::Mute:
        param.scale = {ValueScale::Kind::Switch, 0.0, 1.0};
        break;
    case model::TargetKind::EffectParam:
        if (const core::ParamSpec *spec = findEffectParam(track, lane.target)) {
            if (spec->kind == core::ParamKind::Toggle)
                param.scale = {ValueScale::Kind::Switch, 0.0, 1.0};
            else if (spec->logarithmic == 1 && spec->minimum > 0.0)
                param.scale = {ValueScale::Kind::Logarithmic, spec->minimum, spec->maximum};
            else
                param.scale = {ValueScale::Kind::Linear, spec->minimum, spec->maximum};
        } else {
            param.scale = {ValueScale::Kind::Linear, 0.0, 1.0};
        }
        break;
    case model::TargetKind::Volume:
    case model::TargetKind::SendLevel:
        param.scale = {ValueScale::Kind::VolumeTaper, -144.0, 15.0};
        break;
    }
    return param;
}

const core::ParamSpec *findEffectParam(const model::Track &track, const model::AutomationTarget &target,
                                       const model::EffectInstance **instance)
{
    const int index = rackIndexOf(track.rack, target.effect);
    const model::EffectInstance *found = index < 0 ? nullptr : &track.rack.effects.at(index);
    if (instance)
        *instance = found;
    if (!found)
        return nullptr;
    const core::EffectDescriptor *descriptor = core::EffectCatalog::instance().find(found->effect);
    return descriptor ? paramSpecById(*descriptor, target.param) : nullptr;
}

const core::ParamSpec *paramSpecById(const core::EffectDescriptor &descriptor, const QString &id)
{
    for (const core::ParamSpec &spec : descriptor.parameters) {
        if (spec.id == id)
            return &spec;
    }
    return nullptr;
}

int rackIndexOf(const model::EffectRack &rack, core::Id instanceId)
{
    for (qsizetype i = 0; i < rack.effects.size(); ++i) {
        if (rack.effects.at(i).id == instanceId)
            return int(i);
    }
    return -1;
}

} // namespace cv::ui::multitrack
