// The engine's one doorway to the vocoder: the four analysis and synthesis
// calls as a record of callables, so a job can be run against the real library
// or against a stand-in with known behaviour.
#pragma once

#include <functional>
#include <type_traits>

#include "vocoder/world.h"

namespace orv {

// Each call may run on several of a job's threads at once.
struct WorldCalls {
    std::function<std::remove_pointer_t<decltype(&Harvest)>> harvest;
    std::function<std::remove_pointer_t<decltype(&CheapTrick)>> cheapTrick;
    std::function<std::remove_pointer_t<decltype(&D4C)>> d4c;
    std::function<std::remove_pointer_t<decltype(&Synthesis)>> synthesis;
};

// [any thread] The calls of our vocoder library (vocoder/).
WorldCalls worldLibraryCalls();

}  // namespace orv
