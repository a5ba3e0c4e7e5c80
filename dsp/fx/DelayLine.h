#pragma once

#include <algorithm>
#include <vector>

namespace cv::dsp::fx {

// One channel's circular buffer for look-ahead, delays and dry-path alignment. Sized
// to a power of two in the owner's allocate, so reading and writing only mask an index
// and nothing allocates while audio runs. Delays beyond `capacity` wrap inside the
// buffer: each user keeps its delays within what it allocated.
struct DelayLine {
    std::vector<float> buffer;
    int mask = 0;
    int writeIndex = 0; // the sample written last
    int capacity = 0;   // the longest delay the line was sized for

    // Room for delays up to max(1, frames); the buffer is the smallest power of two of
    // at least capacity + 4 samples (at most 2^30), all zero.
    void allocate(int frames)
    {
        capacity = frames < 1 ? 1 : frames;
        int size = 1;
        while (size < capacity + 4 && size < (1 << 30))
            size <<= 1;
        buffer.assign(static_cast<size_t>(size), 0.0f);
        mask = size - 1;
        writeIndex = 0;
    }

    void write(float x)
    {
        writeIndex = (writeIndex + 1) & mask;
        buffer[static_cast<size_t>(writeIndex)] = x;
    }

    // The sample `delay` frames back; 0 is the sample written last.
    float read(int delay) const { return buffer[static_cast<size_t>((writeIndex - delay) & mask)]; }

    // A fractional delay, linearly between the two neighbouring samples.
    float readLinear(double delay) const
    {
        const int i = int(delay);
        const double f = delay - i;
        float y = read(i);
        if (f != 0.0)
            y = float((double(read(i + 1)) - y) * f + y);
        return y;
    }

    void clear()
    {
        std::fill(buffer.begin(), buffer.end(), 0.0f);
        writeIndex = 0;
    }
};

} // namespace cv::dsp::fx
