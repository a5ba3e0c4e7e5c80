/*
 * Keeps one process-wide atomic count that started raises, ended lowers and running reads.
 */
#include "core/DetachedThreads.h"

#include <atomic>

namespace cv::core::detachedThreads {

namespace {
std::atomic<int> count{0};
} // namespace

void started()
{
    count.fetch_add(1);
}

void ended()
{
    count.fetch_sub(1);
}

int running()
{
    return count.load();
}

} // namespace cv::core::detachedThreads
