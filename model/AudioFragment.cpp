/*
 * Describes stored blocks, or plain silence, as one piece list per channel; pieces refer to a
 * block by id and frame range, so no samples are read here.
 */
#include "model/AudioFragment.h"

#include <algorithm>

namespace cv::model {

namespace {
// The store kind that holds no audio of its own.
constexpr int kSilentBlockKind = 3;
} // namespace

AudioFragment fragmentOfBlock(const BlockInfo &info)
{
    return fragmentOfBlock(info, 0, info.frames);
}

AudioFragment fragmentOfBlock(const BlockInfo &info, core::Frames start, core::Frames length)
{
    AudioFragment fragment;
    fragment.sampleRate = info.sampleRate;
    // A negative count would give the clamps below a high bound under their low one, which
    // std::clamp does not allow.
    const core::Frames frames = std::max<core::Frames>(0, info.frames);
    const core::Frames first = std::clamp<core::Frames>(start, 0, frames);
    // Bounded by what remains after the start: in a block of 100 frames, start 80 and length 50
    // give 20.
    const core::Frames count = std::clamp<core::Frames>(length, 0, frames - first);
    const bool silent = info.id == 0 || info.kind == kSilentBlockKind;
    for (int c = 0; c < info.channels; ++c) {
        if (silent)
            fragment.channels.append(PieceList::silence(count));
        else
            fragment.channels.append(PieceList::fromPiece(Piece{info.id, first, count, 1.0f, qint16(c), false}));
    }
    return fragment;
}

AudioFragment silentFragment(int sampleRate, int channelCount, core::Frames frames)
{
    AudioFragment fragment;
    fragment.sampleRate = sampleRate;
    for (int c = 0; c < channelCount; ++c)
        fragment.channels.append(PieceList::silence(frames));
    return fragment;
}

} // namespace cv::model
