/*
 * Repeats a test step when its failures coincide with sound server underruns. Each attempt's
 * failures are caught instead of reported, then either dropped for another attempt or reported
 * again with their original file and line.
 */
#include "support/KeptUp.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <iostream>

namespace cv::test {

void untilKeptUp(const char *name, const std::function<int64_t()> &underruns, const std::function<void()> &step,
                 const std::function<void()> &settle)
{
    for (int attempt = 1;; ++attempt) {
        const int64_t before = underruns();
        ::testing::TestPartResultArray results;
        {
            // Only this thread's failures are caught; those raised on other threads are reported
            // at once and cannot be dropped.
            const ::testing::ScopedFakeTestPartResultReporter reporter(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
            step();
        }
        bool failed = false;
        for (int i = 0; i < results.size(); ++i)
            failed = failed || results.GetTestPartResult(i).failed();
        const int64_t dry = underruns() - before;
        // On attempt 3 this is false, so the loop ends and the failures are reported.
        if (failed && dry > 0 && attempt < 3) {
            std::cerr << name << ": the sound server ran dry " << dry << " time(s); played again\n";
            settle();
            continue;
        }
        for (int i = 0; i < results.size(); ++i) {
            const ::testing::TestPartResult &r = results.GetTestPartResult(i);
            if (r.failed())
                ADD_FAILURE_AT(r.file_name() ? r.file_name() : "", r.line_number())
                    << name << ", attempt " << attempt << " (the sound server ran dry " << dry
                    << " time(s) during it): " << r.message();
        }
        return;
    }
}

} // namespace cv::test
