/*
 * Slides a reference run over a longer signal and returns the offset where the two match best in
 * shape, regardless of level. Each offset's dot product is computed afresh, while the candidate
 * energy used to normalise it is carried from one offset to the next. The candidates array must
 * hold count + length - 1 samples.
 */
#include "dsp/BestCorrelation.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace cv::dsp {

int bestCorrelationOffset(const float *reference, const float *candidates, int count, int length, int preferred)
{
    if (count < 1)
        return 0;
    preferred = std::clamp(preferred, 0, count - 1);
    if (count < 2 || length < 1 || !reference || !candidates)
        return preferred;
    double referenceEnergy = 0.0;
    for (int j = 0; j < length; ++j)
        referenceEnergy += double(reference[j]) * reference[j];
    // Silence means a mean square of 1e-12 or less, so the limit grows with the length: 1000
    // samples give 1e-9.
    const double silence = double(length) * 1e-12;
    if (referenceEnergy <= silence)
        return preferred;

    // The candidate energy slides along with one addition and one subtraction per step.
    double energy = 0.0;
    for (int j = 0; j < length; ++j)
        energy += double(candidates[j]) * candidates[j];
    int best = -1;
    double bestScore = 0.0;
    for (int i = 0; i < count; ++i) {
        if (i > 0) {
            const double leaving = candidates[i - 1];
            const double entering = candidates[i + length - 1];
            // With length 4, moving to offset 1 drops sample 0 and adds sample 4.
            energy += entering * entering - leaving * leaving;
        }
        double score = 0.0;
        if (energy > silence) {
            const float *candidate = candidates + i;
            // Four running sums keep the dependency chain short.
            double d0 = 0.0, d1 = 0.0, d2 = 0.0, d3 = 0.0;
            int j = 0;
            for (; j + 4 <= length; j += 4) {
                d0 += double(reference[j]) * candidate[j];
                d1 += double(reference[j + 1]) * candidate[j + 1];
                d2 += double(reference[j + 2]) * candidate[j + 2];
                d3 += double(reference[j + 3]) * candidate[j + 3];
            }
            for (; j < length; ++j)
                d0 += double(reference[j]) * candidate[j];
            score = (d0 + d1 + d2 + d3) / std::sqrt(referenceEnergy * energy);
        }
        // The first offset is taken whatever its score, as even the best match may be negative.
        if (best < 0 || score > bestScore + 1e-6) {
            best = i;
            bestScore = score;
        } else if (score >= bestScore - 1e-6 && std::abs(i - preferred) < std::abs(best - preferred)) {
            // A near-tie goes to the candidate nearer the preferred position.
            best = i;
            // Keeping the higher score stops the bar from sinking when a slightly worse offset
            // wins on distance.
            bestScore = std::max(bestScore, score);
        }
    }
    return best;
}

} // namespace cv::dsp
