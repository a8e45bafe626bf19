// Polling for tests that watch another process or thread.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace orv::test {

// Polls until ready() holds; gives up after a minute so that a fault shows as
// a failure rather than a hang.
inline bool waitFor(const std::function<bool()>& ready)
{
    for (int i = 0; i < 12000; ++i) {
        if (ready())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

}  // namespace orv::test
