#pragma once

#include <QtGlobal>

namespace cv::media {

// Whether a process of this machine with that id still runs. A process that has
// ended but not yet been reaped by its parent (a zombie) counts as ended: it can
// no longer touch its files. Ids of 0 and below never name a running process.
bool processIsAlive(qint64 pid);

// The id of this process.
qint64 currentProcessId();

} // namespace cv::media
