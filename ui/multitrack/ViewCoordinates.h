#pragma once

#include "core/Types.h"

namespace cv::model {
class Session;
}

// The one mapping between session frames and pixel columns that the ruler and the clip area
// share (they stand in one column of the page), and the close of a drag's undo gesture on
// the session that opened it. Main thread only.
namespace cv::ui::multitrack {

// The frame under pixel x: x x frames per pixel + the frame at the left edge, rounded.
core::Frames frameAtX(double framesPerPixel, double scrollX, double x);
// The pixel x of a frame; one-pixel lines go at floor(x) + 0.5.
double xOfFrame(double framesPerPixel, double scrollX, double frame);
// Ends (commit) or cancels the open gesture of the session, when it still exists and is
// inside one; a session bound since never sees it.
void closeSessionGesture(model::Session *session, bool commit);

} // namespace cv::ui::multitrack
