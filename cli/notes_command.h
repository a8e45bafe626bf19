// `orv notes`: the sung notes of a take, as a table, a Standard MIDI File or CSV rows.
#pragma once

#include <string>
#include <vector>

#include "engine/engine_result.h"

namespace orv {

// [main] Runs `orv notes` with the arguments after the subcommand name
// (argv[0] is the first of them). Exit codes as `orv correct`.
int runNotesCommand(int argc, char** argv);

// [any thread] The table `orv notes` prints: a line for the key, a heading,
// then one line per note: start and end (s), the sung note's nearest semitone
// with its cents off, and the target ("sin corregir" when left as sung).
std::string notesTable(const EngineResult& analysis);

}  // namespace orv
