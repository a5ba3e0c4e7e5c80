#pragma once

namespace cv::dsp {

// The index i in 0..count-1 whose run candidates[i .. i + length) has the highest
// normalised cross-correlation with reference[0 .. length). Scores within 1e-6 of the
// best go to the index nearest `preferred` (limited to 0..count-1), which is also the
// answer when there is nothing to compare: count < 2, length < 1 or a silent reference.
// Candidates without energy score 0.
int bestCorrelationOffset(const float *reference, const float *candidates, int count, int length, int preferred);

} // namespace cv::dsp
