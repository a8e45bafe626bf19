// The engine's one doorway to the vocoder: the four analysis and synthesis
// calls as a plain record, so a job can be run against the real library or
// against a stand-in with known behaviour.
#pragma once

#include "vocoder/world.h"

namespace orv {

struct WorldCalls {
    decltype(&Harvest) harvest = nullptr;
    decltype(&CheapTrick) cheapTrick = nullptr;
    decltype(&D4C) d4c = nullptr;
    decltype(&Synthesis) synthesis = nullptr;
};

// [any thread] The calls of our vocoder library (vocoder/).
WorldCalls worldLibraryCalls();

}  // namespace orv
