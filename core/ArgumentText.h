#pragma once

#include <QString>

namespace cv::core {

// Command-line arguments reach a program as bytes, and Qt reads them as UTF-8 with U+FFFD in
// place of every byte that is not: a file name in another encoding (Latin-1 "caf\xe9.wav")
// would then name another file, or none. The programs find such arguments before they use
// any, and refuse them by this text.

// The position in argv (from 1) of the first argument that is not valid UTF-8, or 0.
int firstArgumentNotUtf8(int argc, const char *const *argv);
// "The argument %1 is not UTF-8 text ...", the argument shown with \xNN for the bytes that
// are not UTF-8.
QString argumentNotUtf8Text(const char *argument);

} // namespace cv::core
