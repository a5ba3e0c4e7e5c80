#pragma once

#include <QtGlobal>

#include <cstdint>
#include <vector>

namespace cv::dsp {

// A rectangle of band levels in dB: the level of band b (0 = lowest frequency) in column c
// is element b x columns + c. Compacted once to 16-bit codes before it is shared; never
// changed afterwards.
struct SpectrogramTile
{
    int columns = 0;
    int rows = 0;
    qint64 firstColumn = 0; // tile index x columns
    std::vector<float> levels;
    // Empty until quantize(); code 0 is -160 dB, 65535 is +20 dB.
    std::vector<uint16_t> codes;

    float level(size_t index) const
    {
        return codes.empty() ? levels[index] : float(codes[index]) * 180.0f / 65535.0f - 160.0f;
    }
    // Replaces the float levels by 16-bit codes and frees them, halving the tile's cost.
    void quantize();
    // columns x rows colours, row after row, through a 256-entry table spanning floorDb to
    // ceilingDb.
    void paint(float floorDb, float ceilingDb, const uint32_t *colours, uint32_t *pixels, bool highestOnTop) const;
    // Bytes the tile holds, as the cache counts them.
    qint64 cost() const;
};

} // namespace cv::dsp
