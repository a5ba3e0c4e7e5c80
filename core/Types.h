#pragma once

#include <QMetaType>
#include <cstdint>

namespace cv::core {

// Identifier of blocks, noise prints, tracks, clips; 0 means "none".
using Id = quint64;
// Position or length in frames at the sample rate of the item it belongs to.
using Frames = qint64;

} // namespace cv::core

Q_DECLARE_METATYPE(cv::core::Id)
