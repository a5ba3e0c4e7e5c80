#pragma once

// Helpers shared by the source files of the session commands; not a public header.

#include "model/RecordNormalize.h"
#include "model/SessionData.h"

#include <algorithm>
#include <cmath>

#include <QCoreApplication>
#include <QHash>
#include <QString>

namespace cv::model::detail {

inline QString sessionText(const char *text)
{
    return QCoreApplication::translate("cv::model::Session", text);
}

// A frame position plus a caller's delta; the delta is bounded first so that no sum
// of a session position (within 2^53) and a delta overflows.
inline core::Frames addFrames(core::Frames position, core::Frames delta)
{
    constexpr core::Frames limit = kMaxFramePosition * 4;
    return position + std::clamp(delta, -limit, limit);
}

// A caller's frame position brought near the timeline, so that adding a bounded delta
// or subtracting a session position cannot overflow.
inline core::Frames boundPosition(core::Frames position)
{
    constexpr core::Frames limit = kMaxFramePosition * 4;
    return std::clamp(position, -limit, limit);
}

// A frame count computed in doubles, rounded to the nearest frame and kept in range.
inline core::Frames roundFrames(double value)
{
    const double bound = double(kMaxFramePosition);
    if (!(value == value))
        return 0;
    return core::Frames(std::llround(std::clamp(value, -bound, bound)));
}

// Puts a new shared copy of the clip into the list at the place that keeps it sorted by id.
void insertClip(SessionData &data, const Clip &clip);

// Gives a copy of a clip fresh ids from `takeId`: its own, its group's (one new group id
// per original group, remembered in `groups`) and those of its rack's effects.
template <typename TakeId>
void renumberClipCopy(Clip &copy, QHash<core::Id, core::Id> &groups, TakeId takeId)
{
    copy.id = takeId();
    if (copy.group != 0) {
        auto it = groups.constFind(copy.group);
        if (it == groups.constEnd())
            it = groups.insert(copy.group, takeId());
        copy.group = it.value();
    }
    for (EffectInstance &e : copy.rack.effects)
        e.id = takeId();
}

} // namespace cv::model::detail
