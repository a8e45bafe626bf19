// The note edits `orv correct` reads: an edit document or a MIDI melody.
#pragma once

#include <string>

#include "cli/command_line.h"
#include "engine/note_edits.h"

namespace orv {

// [main] The edits of the JSON document at path (engine/note_edits.h).
// Fails with UsageError naming the file when it cannot be read or is not a
// valid edit document.
NoteEdits readNoteEditsFile(const std::string& path);

// [main] The notes of the Standard MIDI File at path as a melody: each
// detected note takes the pitch of the MIDI note that overlaps it most.
// Fails with UsageError naming the file when it cannot be read or is not a
// Standard MIDI File with notes.
NoteEdits readMidiMelodyFile(const std::string& path);

}  // namespace orv
