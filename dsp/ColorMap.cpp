/*
 * Turns short lists of colour anchors into four lookup tables of 256 packed colours. The tables
 * are built together on the first lookup and then shared by later callers, while the names come
 * from a separate switch on the same map numbers.
 */
#include "dsp/ColorMap.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>

namespace cv::dsp {

namespace {

struct Anchor
{
    float position;
    int red, green, blue;
};

using Table = std::array<uint32_t, 256>;

// Interpolates linearly between neighbouring anchors. The list needs at least two anchors in
// ascending order of position, because the segment search takes the first one whose upper end
// reaches t.
Table makeTable(std::initializer_list<Anchor> list)
{
    const std::vector<Anchor> anchors(list);
    const size_t pairs = anchors.size() - 1;
    Table table{};
    for (int i = 0; i < 256; ++i) {
        const float t = float(i) / 255.0f;
        size_t k = pairs - 1;
        for (size_t j = 0; j < pairs; ++j) {
            if (t <= anchors[j + 1].position) {
                k = j;
                break;
            }
        }
        const Anchor &a = anchors[k];
        const Anchor &b = anchors[k + 1];
        const float span = b.position - a.position;
        // The zero test avoids a division when two anchors share a position, and the clamp holds
        // the end colours outside the anchors' span.
        const float u = span == 0.0f ? 0.0f : std::clamp((t - a.position) / span, 0.0f, 1.0f);
        // In the heat table, entry 51 has t = 0.2 and u = 0.2 / 0.33 = 0.606, so red is 176 *
        // 0.606, rounded to 107.
        const auto channel = [u](int from, int to) { return uint32_t(std::lround(from + u * float(to - from))); };
        table[size_t(i)] = 0xff000000u | (channel(a.red, b.red) << 16) | (channel(a.green, b.green) << 8)
            | channel(a.blue, b.blue);
    }
    return table;
}

// The order of the tables must match the ColorMap values, which index them directly.
struct Tables
{
    Table maps[4] = {
        makeTable({{0.00f, 0, 0, 0},
                   {0.15f, 27, 10, 69},
                   {0.35f, 90, 26, 140},
                   {0.50f, 161, 32, 110},
                   {0.65f, 217, 68, 46},
                   {0.80f, 245, 138, 31},
                   {0.92f, 253, 216, 53},
                   {1.00f, 255, 247, 192}}),
        makeTable({{0.0f, 0, 0, 0}, {1.0f, 255, 255, 255}}),
        makeTable({{0.000f, 68, 1, 84},
                   {0.125f, 71, 44, 122},
                   {0.250f, 59, 81, 139},
                   {0.375f, 44, 113, 142},
                   {0.500f, 33, 144, 141},
                   {0.625f, 39, 173, 129},
                   {0.750f, 92, 200, 99},
                   {0.875f, 170, 220, 50},
                   {1.000f, 253, 231, 37}}),
        makeTable({{0.00f, 0, 0, 0},
                   {0.33f, 176, 0, 0},
                   {0.66f, 255, 160, 0},
                   {0.90f, 255, 255, 96},
                   {1.00f, 255, 255, 255}}),
    };
};

} // namespace

QString colorMapName(int map)
{
    switch (map) {
    case ColorMapSpectral: return QStringLiteral("Spectral");
    case ColorMapGrayscale: return QStringLiteral("Grayscale");
    case ColorMapViridis: return QStringLiteral("Viridis");
    case ColorMapHeat: return QStringLiteral("Heat");
    default: return {};
    }
}

const uint32_t *colorMapTable(int map)
{
    static const Tables tables;
    // Unknown numbers still get a table, -1 the first and 9 the last, whereas colorMapName answers
    // them with an empty string.
    return tables.maps[std::clamp(map, 0, 3)].data();
}

} // namespace cv::dsp
