// The one adapter from the plug-in's parameter values to a job's options,
// used by the plug-in's worker and by the command-line tool alike.
#pragma once

#include "engine/engine_result.h"
#include "parameters/parameters.h"

namespace orv {

// [worker, main] Options of a job from the values of the analysis parameters
// (the others are ignored): each clamped to its parameter's range, integer
// ones truncated toward zero, switches on above 0.5. Fails with
// std::runtime_error "Control no valido." when one of them is not finite.
EngineOptions engineOptionsFromParameters(const ParameterValues& values);

}  // namespace orv
