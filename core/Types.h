#pragma once

// Kept free of Qt headers: nearly every unit includes this file, and <QMetaType>
// alone costs each of them about 100,000 preprocessed lines. The spellings match
// quint64 and qint64 exactly, so Qt's own metatypes and overloads apply.

namespace cv::core {

// Identifier of blocks, noise prints, tracks, clips; 0 means "none".
using Id = unsigned long long;
// Position or length in frames at the sample rate of the item it belongs to.
using Frames = long long;

} // namespace cv::core
