#pragma once

#include <QString>

namespace cv::core {

using ChannelRole = int;

enum : ChannelRole {
    RoleMono = 0,
    RoleLeft = 1,
    RoleRight = 2,
    RoleCentre = 3,
    RoleLfe = 4,
    RoleSurroundLeft = 5,
    RoleSurroundRight = 6,
    RoleBackLeft = 7,
    RoleBackRight = 8,
    RoleNone = 9,
};

// A channel count and whether it is one of the standard layouts (1, 2, 6, 8).
// Made only through fromChannelCount, so a non-discrete layout always has a standard count.
struct ChannelLayout {
    int channels = 0;
    bool discrete = true;
};

ChannelLayout fromChannelCount(int channels);
QString layoutName(ChannelLayout layout);
QString channelName(ChannelLayout layout, int index);
ChannelRole channelRole(ChannelLayout layout, int index);

} // namespace cv::core
