#pragma once

// Playing blocks on the rig's fake device on the test's thread, which stands for the audio
// thread, with what the audio side did counted by the allocator hook.

#include "PlayerRig.h"
#include "support/RealtimeWatch.h"

#include <chrono>
#include <thread>

namespace livetest {

// Plays `count` blocks, each once the graph's streams are ready (at most 5 s); watched
// blocks add their violations to `seen`, unwatched ones (warming up) count nothing.
inline void playBlocks(PlayerRig &rig, int count, bool watched, cv::test::RealtimeViolations &seen)
{
    for (int b = 0; b < count; ++b) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!rig.player.graph().streamsReady(rig.player.position(), rig.block, 0, 0)
               && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!watched) {
            rig.device.process(rig.block);
            continue;
        }
        cv::test::RealtimeWatch watch;
        rig.device.process(rig.block);
        const cv::test::RealtimeViolations v = watch.violations();
        seen.allocations += v.allocations;
        seen.frees += v.frees;
        seen.locks += v.locks;
        seen.waits += v.waits;
    }
}

} // namespace livetest
