#pragma once

#include "core/Types.h"

#include <QtGlobal>

#include <memory>
#include <vector>

namespace cv::media {

// Polyphase windowed-sinc conversion of one channel between two integer rates.
// Output frame t lies at input position t * downFactor / upFactor, kept as an exact
// integer pair, so any output frame can be computed on its own from the input around it.
// Quality presets 0..3 ("fast", "medium", "high", "best"); any other value acts as 2.
class SincResampler
{
public:
    // Coefficients of one rate pair and quality; immutable once built and shared by
    // every converter of that configuration in the process.
    struct Table {
        qint64 upFactor = 1;
        qint64 downFactor = 1;
        int halfLength = 0;
        int taps = 0;
        bool interpolated = false;
        int rows = 0;
        // rows x taps; row i holds the taps for the fractional offset i / upFactor
        // (i / 4096 when interpolated).
        std::vector<double> coefficients;

        const double *row(int index) const { return coefficients.data() + size_t(index) * size_t(taps); }
        // Fills `taps` values of a Kaiser-windowed sinc centred `offset` input frames
        // after the tap at halfLength - 1, normalised to unit gain at 0 Hz.
        void fillPhase(double *row, double offset, double cutoff, double beta) const;
    };

    // Rows of an interpolated table: above this many phases two neighbouring rows of a
    // 4096-step table are blended per output frame instead of storing every phase.
    static constexpr qint64 kMaxExactPhases = 4096;

    SincResampler(int fromRate, int toRate, int quality);

    // The table for a configuration: a live one is shared, a missing one is built under
    // the cache's lock. The cache never keeps a table alive on its own.
    static std::shared_ptr<const Table> sharedTable(int fromRate, int toRate, int quality);
    // Modified Bessel function of the first kind, order 0 (power series).
    static double besselI0(double x);

    int fromRate() const { return m_fromRate; }
    int toRate() const { return m_toRate; }
    int quality() const { return m_quality; }
    const Table &table() const { return *m_table; }

    // First input frame that output frame `output` needs, and the number of input frames
    // that output frames first .. first + count - 1 need together.
    core::Frames firstInput(core::Frames output) const;
    core::Frames inputSpan(core::Frames firstOutput, core::Frames count) const;

    // Output frames firstOutput .. firstOutput + count - 1 of one channel, from a block
    // whose element 0 is input frame inputStart and which covers inputSpan() frames
    // from firstInput(firstOutput). One thread at a time: it converts into scratch memory.
    void process(const float *input, core::Frames inputStart, core::Frames firstOutput, core::Frames count, float *out);

private:
    int m_fromRate = 1;
    int m_toRate = 1;
    int m_quality = 2;
    std::shared_ptr<const Table> m_table;
    std::vector<double> m_wide; // the input block widened to double, reused
};

} // namespace cv::media
