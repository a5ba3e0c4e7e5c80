#pragma once

namespace cv::core {

// Threads that nobody joins because they may sit in a call the program cannot cut short (an
// open on a slow network folder): the services' detached jobs and a player's plan worker
// abandoned in a compile. A process that ends while one still runs must end without running
// the destructors of what that thread may still reach, so its end asks how many are left.
//
// Threads: any thread may count.
namespace detachedThreads {

void started();
void ended();
int running();

} // namespace detachedThreads

} // namespace cv::core
