#pragma once

// Playback heard through the real desktop's sound server (tests/desktop/real-desktop.sh) on a
// busy machine: the server's own process may run dry in the middle of a play, and what its
// sink passes on then has a gap that is no fault of the program.

#include <cstdint>
#include <functional>

namespace cv::test {

// Runs one step of a scenario until the machine kept up with it. A step during which the
// sound server ran dry (`underruns`, the device's count of those times, grew; not the
// program's own shortfalls, which are failures) cannot be heard as the file,
// so `settle` ends what it left playing and it is run again, three times at most; a step
// that fails with no underrun, or fails every time, reports its failures as they came,
// named by `name` and the attempt.
void untilKeptUp(const char *name, const std::function<int64_t()> &underruns, const std::function<void()> &step,
                 const std::function<void()> &settle);

} // namespace cv::test
