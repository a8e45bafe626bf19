// The engine result as a JSON document, for scripts and listening notes.
#pragma once

#include <string>

#include "engine/engine.h"
#include "engine/job.h"
#include "parameters/parameters.h"

namespace orv {

// [main] JSON text: summary, key, engine rate (Hz), duration (s), the note
// edits asked for and ignored (when there were any), settings,
// stage times (s), pitch plot points (s, note numbers), notes (s, sung note,
// target note or null) and band points (Hz, dB).
std::string resultJson(const EngineResult& result, const EngineJobStats& stats,
                       const ParameterValues& settings);

// [any thread] Spanish name of a pitch class 0..11 ("Do" .. "Si").
const char* pitchClassName(int pitchClass);

// [any thread] Spanish name of a scale 0..2 ("CROMATICA", "MAYOR", "MENOR").
const char* scaleName(int scale);

}  // namespace orv
