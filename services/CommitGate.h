#pragma once

#include <mutex>

namespace cv::services {

// Decides once whether a cancel of work that puts several results in place (files written
// over, items saved) still counts. A cancel that comes before the first result is in place
// stops the work, which then leaves everything as it was; once a result is in place the cancel
// is too late, and the work runs to its end, so that it never leaves some results in place and
// the others not. A cancel and the first commit are decided under one lock, so no commit slips
// in after a cancel that was taken, and no cancel is taken after a commit.
// Any thread: the main thread cancels, the jobs' threads commit.
class CommitGate
{
public:
    // True when the work is to stop: nothing is in place, and nothing will be. False when it is
    // too late.
    bool cancel();
    // Asked right before a result is put in place: true when it may go (any later cancel is too
    // late), false when the work was cancelled and the result must not go in place.
    bool enter();
    bool entered() const;

private:
    mutable std::mutex m_mutex;
    bool m_cancelled = false;
    bool m_entered = false;
};

} // namespace cv::services
