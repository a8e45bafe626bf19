// libFuzzer entry for the readers of note edits: the JSON document (also
// restored from host projects) and Standard MIDI Files. Any bytes are either
// refused with a message or read into edits that keep their rules; what the
// JSON reader accepts is written back and reads back to the same edits.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/midi_read.h"
#include "engine/note_edits.h"

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

void checkJson(const std::string& text)
{
    orv::NoteEdits edits;
    try {
        edits = orv::parseNoteEdits(text);
    } catch (const orv::NoteEditsError& e) {
        check(std::string(e.what()).size() > 0);
        return;
    }
    for (const orv::NoteEdit& edit : edits.notes) {
        check(std::isfinite(edit.start) && std::isfinite(edit.end) && edit.end >= edit.start);
        check(!edit.target || (*edit.target >= 0.0 && *edit.target <= 127.0));
    }
    const orv::NoteEdits back = orv::parseNoteEdits(orv::noteEditsJson(edits));
    check(back.notes.size() == edits.notes.size());
    for (size_t i = 0; i < edits.notes.size(); ++i)
        check(back.notes[i].start == edits.notes[i].start && back.notes[i].end == edits.notes[i].end &&
              back.notes[i].target == edits.notes[i].target);
}

void checkMidi(const std::vector<uint8_t>& bytes)
{
    std::vector<orv::MidiNote> notes;
    try {
        notes = orv::readStandardMidiFile(bytes);
    } catch (const orv::MidiFileError& e) {
        check(std::string(e.what()).size() > 0);
        return;
    }
    check(!notes.empty());
    for (size_t i = 0; i < notes.size(); ++i) {
        check(std::isfinite(notes[i].start) && notes[i].end >= notes[i].start);
        check(notes[i].note >= 0 && notes[i].note <= 127);
        check(i == 0 || notes[i - 1].start <= notes[i].start);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    checkJson(text);
    checkMidi(std::vector<uint8_t>(data, data + size));
    return 0;
}
