/*
 * Converts marker positions between sample rates and fits a file's markers into an item by
 * dropping or cutting those outside its range.
 */
#include "ui/panels/library/MarkerImport.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace cv::ui::panels {

core::Frames rescaleFrames(core::Frames frames, int fromRate, int toRate)
{
    if (fromRate == toRate || fromRate < 1 || toRate < 1)
        return frames;
    // A position read from a file may be anything: kept inside what a frame count can hold.
    constexpr double limit = 9.2e18;
    // The limit lies just below 2^63 (about 9.223e18), so llround never gets a value it cannot
    // return.
    const double scaled = std::clamp(double(frames) * double(toRate) / double(fromRate), -limit, limit);
    return core::Frames(std::llround(scaled));
}

model::MarkerList importedMarkers(const media::FileMarkers &markers, int fileRate, int rate, core::Frames limit)
{
    model::MarkerList result;
    for (const media::FileMarker &marker : markers) {
        const core::Frames start = rescaleFrames(marker.start, fileRate, rate);
        if (start < 0 || start > limit)
            continue;
        model::Marker added;
        added.start = start;
        // With limit 1000, a range at 900 of length 300 keeps 100; one starting at 1000 keeps 0,
        // as does a negative length.
        added.length = std::max<core::Frames>(0, std::min(rescaleFrames(marker.length, fileRate, rate), limit - start));
        added.name = marker.name;
        added.description = marker.description;
        added.type = model::MarkerType::Cue;
        result.append(added);
    }
    return result;
}

} // namespace cv::ui::panels
