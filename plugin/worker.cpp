#include "plugin/ORVPlugin.hpp"

#include <algorithm>
#include <chrono>

namespace orv {

void ORVPlugin::workerLoop()
{
    std::unique_lock<std::mutex> lock(stateMutex);
    while (!shuttingDown.load())
        workerWake.wait_for(lock, std::chrono::milliseconds(10), [this] { return shuttingDown.load(); });
}

void ORVPlugin::freeRetiredResults()
{
    const EngineResult* inUse = resultInUse.load();
    auto keep = std::partition(retiredResults.begin(), retiredResults.end(),
                               [inUse](const EngineResult* r) { return r == inUse; });
    for (auto it = keep; it != retiredResults.end(); ++it)
        delete *it;
    retiredResults.erase(keep, retiredResults.end());
}

}  // namespace orv
