// A picture of the result's two plots, for a user without a host.
#pragma once

#include <string>

#include "engine/engine_result.h"

namespace orv {

// [main] SVG text: original and result pitch over time (s) on a grid of the
// key's notes, and the mean cut (dB) per band from 180 Hz to 12 kHz.
// durationSeconds sets the time axis.
std::string resultSvg(const EngineResult& result, double durationSeconds);

}  // namespace orv
