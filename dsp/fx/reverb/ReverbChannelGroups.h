#pragma once

namespace cv::dsp::fx {

// A channel group of the reverbs: a left/right pair or a single channel.
struct ReverbChannelGroup {
    int first = 0;
    int second = -1; // -1 for a single channel
    bool lfe = false;
};

struct ReverbChannelGroups {
    ReverbChannelGroup group[8];
    int count = 0;
};

// 5.1 and 7.1 layouts group by role: (L, R), C, LFE, (Ls, Rs), (Lb, Rb), so each
// direction keeps its own reverb. Every other count pairs channels in order, a last odd
// one alone.
ReverbChannelGroups groupReverbChannels(int channels);

} // namespace cv::dsp::fx
