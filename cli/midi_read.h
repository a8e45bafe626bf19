// Reading the notes of a Standard MIDI File, for a melody to correct towards.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "cli/midi_file.h"

namespace orv {

// Bytes that are not a usable Standard MIDI File; the text says why, in
// Spanish, without naming the file.
struct MidiFileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// [main] The notes of a Standard MIDI File of format 0 or 1, in seconds
// through its tempo changes (ticks per quarter or SMPTE timing), in order of
// start; the percussion channel (10) is left out, and a note still sounding
// at the end of its track is dropped. Fails with MidiFileError when the bytes
// are not such a file, a track is cut short, or it holds no notes.
std::vector<MidiNote> readStandardMidiFile(const std::vector<uint8_t>& bytes);

}  // namespace orv
