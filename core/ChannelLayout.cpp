/*
 * Maps a channel count to a layout, and a layout plus channel index to a display name and a role.
 * channelName and channelRole deal with discrete, out-of-range and mono cases themselves before
 * they call lookup, whose result they dereference unchecked; their early returns must therefore
 * cover every case in which lookup gives null.
 */
#include "core/ChannelLayout.h"

#include <array>

namespace cv::core {

namespace {

struct RoleEntry {
    ChannelRole role;
    const char *name;
};

// Stereo and 5.1 are prefixes of one table; 7.1 puts the back pair before the side pair.
constexpr std::array<RoleEntry, 6> kSurround51 = {{
    {RoleLeft, "L"}, {RoleRight, "R"}, {RoleCentre, "C"},
    {RoleLfe, "LFE"}, {RoleSurroundLeft, "Ls"}, {RoleSurroundRight, "Rs"},
}};
constexpr std::array<RoleEntry, 8> kSurround71 = {{
    {RoleLeft, "L"}, {RoleRight, "R"}, {RoleCentre, "C"}, {RoleLfe, "LFE"},
    {RoleBackLeft, "Lb"}, {RoleBackRight, "Rb"}, {RoleSurroundLeft, "Ls"}, {RoleSurroundRight, "Rs"},
}};

const RoleEntry *lookup(ChannelLayout layout, int index)
{
    if (layout.discrete || index < 0 || index >= layout.channels || layout.channels == 1)
        return nullptr;
    // The two tables part at index 4, which is Lb with eight channels but Ls with six.
    if (layout.channels == 8)
        return &kSurround71[size_t(index)];
    // A count of 2 or 6 made by fromChannelCount keeps the index inside this six-entry table.
    return &kSurround51[size_t(index)];
}

} // namespace

ChannelLayout fromChannelCount(int channels)
{
    const bool standard = channels == 1 || channels == 2 || channels == 6 || channels == 8;
    return ChannelLayout{channels, !standard};
}

QString layoutName(ChannelLayout layout)
{
    if (!layout.discrete) {
        switch (layout.channels) {
        case 1: return QStringLiteral("Mono");
        case 2: return QStringLiteral("Stereo");
        case 6: return QStringLiteral("5.1");
        case 8: return QStringLiteral("7.1");
        default: break;
        }
    }
    return QStringLiteral("%1 channels").arg(layout.channels);
}

QString channelName(ChannelLayout layout, int index)
{
    // The fallback name counts from 1: index 2 of a four-channel layout reads "3".
    if (layout.discrete || index < 0 || index >= layout.channels)
        return QString::number(index + 1);
    if (layout.channels == 1)
        return QStringLiteral("Mono");
    return QString::fromLatin1(lookup(layout, index)->name);
}

ChannelRole channelRole(ChannelLayout layout, int index)
{
    if (layout.discrete || index < 0 || index >= layout.channels)
        return RoleNone;
    if (layout.channels == 1)
        return RoleMono;
    return lookup(layout, index)->role;
}

} // namespace cv::core
