#pragma once

#include <QtGlobal>

namespace cv::services {

// When a running process of this machine started, in milliseconds since 1970-01-01 UTC;
// 0 when the id is 0 or below, the process does not run (a zombie counts as ended) or
// its start cannot be told. Two readings of one process agree within a second, so a
// process id that was reused by a later process shows as another start time.
qint64 processStartTime(qint64 pid);

} // namespace cv::services
