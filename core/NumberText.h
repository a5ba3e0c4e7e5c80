#pragma once

#include <QString>

namespace cv::core {

// The texts of numbers as every part of the program shows them: the desktop's labels and the
// reports and lines of the console. A value that reads as zero at the digits shown is "0",
// never "-0": "-0.000 %" would tell of a negative offset that is not there. (Qt's JSON writer
// already writes a negative zero as 0.)

// QString::number's text of the value (format 'f', 'e' or 'g' and its precision), without a
// minus sign before a text of zeros. Infinities and NaN read as QString::number has them.
QString numberText(double value, char format = 'g', int precision = 6);
// The value with that many decimals: numberText(value, 'f', decimals).
QString fixedText(double value, int decimals);

} // namespace cv::core
