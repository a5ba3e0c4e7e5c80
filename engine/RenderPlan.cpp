/*
 * Answers position and lookup questions on a built render plan without changing it, and forms the
 * text keys of cached records.
 */
#include "engine/RenderPlan.h"

#include <algorithm>
#include <cmath>

namespace cv::engine {

core::Frames ClipPlan::sourceOffsetFor(core::Frames clipOffset) const noexcept
{
    // At stretch 2 a clip offset of 101 gives 50.5, rounded to 51; at exactly 1 the offset skips
    // the double and stays exact.
    return stretch != 1.0 ? core::Frames(std::llround(double(clipOffset) / stretch)) : clipOffset;
}

core::Frames ClipPlan::sourceFrameAt(core::Frames timelineFrame) const noexcept
{
    const core::Frames frame = sourceOffsetFor(std::max(timelineFrame, start) - start) + sourceOffset;
    // A mediaLength of 0 must not reach the modulo.
    return loop && mediaLength > 0 ? floorModulo(frame, mediaLength) : frame;
}

bool RackPlan::isActive() const
{
    return !slotPlans.empty() || inputGain != 1.0f || outputGain != 1.0f;
}

int RenderPlan::indexOf(core::Id trackId) const noexcept
{
    for (size_t i = 0; i < tracks.size(); ++i) {
        if (tracks[i].plan->id == trackId)
            return int(i);
    }
    return -1;
}

const SwapEntry *RenderPlan::swapEntry(core::Id trackId) const noexcept
{
    // The binary search needs swapList in ascending trackId order.
    const auto it = std::lower_bound(swapList.begin(), swapList.end(), trackId,
                                     [](const SwapEntry &e, core::Id id) { return e.trackId < id; });
    return it != swapList.end() && it->trackId == trackId ? &*it : nullptr;
}

QByteArray makeKey(std::initializer_list<qint64> values)
{
    QByteArray key;
    for (qint64 v : values) {
        key += QByteArray::number(v);
        // The slash keeps {1, 23} and {12, 3} apart: 1/23/ against 12/3/.
        key += '/';
    }
    return key;
}

} // namespace cv::engine
