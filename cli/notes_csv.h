// Notes as the plain rows singing-transcription scorers read: "start,end,midi".
#pragma once

#include <string>
#include <vector>

#include "engine/engine_result.h"

namespace orv {

// [any thread] One line "start,end,midi" per note, in the order given, without
// a header (mir_eval-style readers take plain rows): start and end in s with 3
// decimals, midi the sung centre as a fractional MIDI note with 4. The
// decimal separator is '.' whatever the locale.
std::string notesCsv(const std::vector<ResultNote>& notes);

}  // namespace orv
