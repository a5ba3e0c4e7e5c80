#pragma once

namespace cv::dsp::fx {

// The left/right pairs the stereo effects work on for n processed channels: (0, 1);
// also (4, 5) with 6 or 8 channels and (6, 7) with 8. None below 2 channels.
struct StereoPairs {
    int left[3] = {};
    int right[3] = {};
    int count = 0;
};

inline StereoPairs stereoPairs(int channels)
{
    StereoPairs pairs;
    if (channels < 2)
        return pairs;
    auto add = [&pairs](int l, int r) {
        pairs.left[pairs.count] = l;
        pairs.right[pairs.count] = r;
        ++pairs.count;
    };
    add(0, 1);
    if (channels == 6 || channels == 8)
        add(4, 5);
    if (channels == 8)
        add(6, 7);
    return pairs;
}

} // namespace cv::dsp::fx
