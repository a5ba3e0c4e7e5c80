#pragma once

#include <cstdint>
#include <vector>

namespace cv::media {

// Turns float samples into integers of a bit depth, optionally with triangular or
// noise-shaped dither, and counts the samples it clipped, those outside +-1.0. One ditherer
// lives for one write: its random states and error histories run on from block to
// block, so a file written in blocks equals one written at once.
class Ditherer
{
public:
    enum Mode { None = 0, Triangular = 1, NoiseShaped = 2 };

    Ditherer(int channels = 1, int mode = None, uint32_t seed = 0);

    // Quantises n samples of channel `channel` (modulo the channel count) to the range
    // -2^(bits-1) .. 2^(bits-1)-1. NaN becomes 0 and infinities clamp, so no value that
    // cannot be an integer ever reaches the conversion.
    void quantize(int channel, const float *x, int64_t n, int bits, int32_t *out);

    int mode() const { return m_mode; }
    int64_t clipped() const { return m_clipped; }

private:
    struct State {
        uint32_t random = 1;
        double e1 = 0.0, e2 = 0.0, e3 = 0.0;
    };
    int m_mode = None;
    std::vector<State> m_states;
    int64_t m_clipped = 0;
};

} // namespace cv::media
