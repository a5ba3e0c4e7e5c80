#pragma once

#include <QtGlobal>

namespace cv::ui::editor {

// The part of a document the waveform view shows: the frame at the left edge of the content
// column (fractional), frames per horizontal pixel (at most 64 pixels a frame), the content
// width in pixels and the document's length. The display data is asked for by it.
struct ViewRange {
    double startFrame = 0.0;
    double framesPerPixel = 1.0;
    int width = 1;
    qint64 length = 0;

    bool operator==(const ViewRange &) const = default;
};

} // namespace cv::ui::editor
