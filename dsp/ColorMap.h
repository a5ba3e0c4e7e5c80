#pragma once

#include <QString>

#include <cstdint>

namespace cv::dsp {

using ColorMap = int;
enum : ColorMap {
    ColorMapSpectral = 0,
    ColorMapGrayscale = 1,
    ColorMapViridis = 2,
    ColorMapHeat = 3,
};

// "Spectral", "Grayscale", "Viridis" or "Heat"; empty for any other value.
QString colorMapName(int map);
// 256 opaque 0xAARRGGBB colours from the lowest level to the highest, the map clamped to
// the known ones. Built once per process; the pointer stays valid until the process ends.
const uint32_t *colorMapTable(int map);

} // namespace cv::dsp
