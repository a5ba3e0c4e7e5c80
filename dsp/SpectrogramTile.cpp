/*
 * Packs a tile's dB levels into 16-bit codes and turns them into pixels through a colour table.
 * Painting reads through level(), so it works both before and after packing.
 */
#include "dsp/SpectrogramTile.h"

namespace cv::dsp {

void SpectrogramTile::quantize()
{
    if (!codes.empty() || levels.empty())
        return;
    codes.resize(levels.size());
    for (size_t i = 0; i < levels.size(); ++i) {
        // The 180 dB span from -160 to +20 maps onto 65535 steps, so -60 dB becomes 100 x
        // 364.08334, code 36408.
        const float v = (levels[i] + 160.0f) * 364.08334f;
        codes[i] = v <= 0.0f ? 0 : v >= 65535.0f ? 65535 : uint16_t(v + 0.5f);
    }
    // Swapping with an empty vector gives the memory back; clear() would keep the capacity, which
    // cost() counts.
    std::vector<float>().swap(levels);
}

void SpectrogramTile::paint(float floorDb, float ceilingDb, const uint32_t *colours, uint32_t *pixels,
                            bool highestOnTop) const
{
    const float scale = ceilingDb > floorDb ? 255.0f / (ceilingDb - floorDb) : 0.0f;
    for (int r = 0; r < rows; ++r) {
        const int band = highestOnTop ? rows - 1 - r : r;
        const size_t from = size_t(band) * size_t(columns);
        uint32_t *line = pixels + size_t(r) * size_t(columns);
        for (int c = 0; c < columns; ++c) {
            const float t = (level(from + size_t(c)) - floorDb) * scale;
            // The negated test also sends NaN to the lowest colour.
            const int index = !(t > 0.0f) ? 0 : t >= 255.0f ? 255 : int(t + 0.5f);
            line[c] = colours[index];
        }
    }
}

qint64 SpectrogramTile::cost() const
{
    return qint64(levels.capacity()) * 4 + qint64(codes.capacity()) * 2 + 64;
}

} // namespace cv::dsp
