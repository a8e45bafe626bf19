#include "engine/world_adapter.h"

namespace orv {

WorldCalls worldLibraryCalls()
{
    WorldCalls calls;
    calls.harvest = &Harvest;
    calls.cheapTrick = &CheapTrick;
    calls.d4c = &D4C;
    calls.synthesis = &Synthesis;
    return calls;
}

}  // namespace orv
