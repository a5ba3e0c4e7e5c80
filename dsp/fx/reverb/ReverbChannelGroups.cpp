/*
 * Splits a channel count into the pairs and single channels that a reverb handles together. Six
 * and eight channels are looked up by role when their layout has roles; everything else is paired
 * by index.
 */
#include "dsp/fx/reverb/ReverbChannelGroups.h"

#include "core/ChannelLayout.h"

namespace cv::dsp::fx {

ReverbChannelGroups groupReverbChannels(int channels)
{
    ReverbChannelGroups groups;
    auto add = [&groups](int first, int second, bool lfe) {
        // Further groups are dropped once the fixed array of eight is full.
        if (groups.count < 8)
            groups.group[groups.count++] = {first, second, lfe};
    };
    if (channels == 6 || channels == 8) {
        const core::ChannelLayout layout = core::fromChannelCount(channels);
        // A discrete layout skips the role lookup and falls through to pairing by index.
        if (!layout.discrete) {
            auto find = [&](core::ChannelRole role) {
                for (int i = 0; i < channels; ++i)
                    if (core::channelRole(layout, i) == role)
                        return i;
                return -1;
            };
            auto pair = [&](core::ChannelRole a, core::ChannelRole b) {
                const int first = find(a);
                const int second = find(b);
                // A pair with a missing role is left out whole, so -1 never reaches a group as its
                // first channel.
                if (first >= 0 && second >= 0)
                    add(first, second, false);
            };
            pair(core::RoleLeft, core::RoleRight);
            if (const int c = find(core::RoleCentre); c >= 0)
                add(c, -1, false);
            if (const int c = find(core::RoleLfe); c >= 0)
                add(c, -1, true);
            pair(core::RoleSurroundLeft, core::RoleSurroundRight);
            pair(core::RoleBackLeft, core::RoleBackRight);
            return groups;
        }
    }
    // Five channels give (0, 1), (2, 3) and 4 alone; channels from index 8 on join no group.
    for (int c = 0; c < channels && c < 8; c += 2)
        add(c, c + 1 < channels ? c + 1 : -1, false);
    return groups;
}

} // namespace cv::dsp::fx
