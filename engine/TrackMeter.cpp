#include "engine/TrackMeter.h"

#include <algorithm>
#include <cmath>

namespace cv::engine {

TrackMeter::TrackMeter(int channelCount, double sampleRate)
    : channels(std::clamp(channelCount, 0, 8))
{
    const double rate = sampleRate > 0.0 ? sampleRate : 48000.0;
    const int slot = std::max(1, int(rate * 0.3 / kRmsSlots + 0.5));
    for (ChannelState &s : state) {
        s.sampleRate = rate;
        s.slotFrames = slot;
    }
}

} // namespace cv::engine
