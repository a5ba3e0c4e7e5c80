#pragma once

#include <QtGlobal>

namespace cv::ui {

// Whether the process at the other end of a connected local socket runs as this process's
// user. False when the system cannot tell.
bool peerIsSameUser(qintptr socketDescriptor);

} // namespace cv::ui
