/*
 * Loads the note edits of a run from an edits text file or a MIDI file: each reader takes the
 * whole file into memory, parses it and checks the result, and an unreadable, malformed or
 * unsingable file becomes a UsageError naming its path.
 */
#include "cli/edit_inputs.h"

#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include "cli/midi_read.h"

namespace orv {
namespace {

std::string fileBytes(const std::string& path)
{
    // Binary mode keeps MIDI data byte for byte.
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open())
        throw UsageError("No se pudo leer " + path + ".");
    // The parentheses around the first iterator stop this from declaring a function.
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad())
        throw UsageError("No se pudo leer " + path + ".");
    return bytes;
}

// Refuses edits whose target the vocoder cannot sing.
NoteEdits singableOrRefused(const NoteEdits& edits, const std::string& path)
{
    // Tests whether an index is present, not its value, so a bad edit at index 0 is refused too.
    if (const std::optional<size_t> bad = firstUnsingableEdit(edits))
        throw UsageError("Ediciones de notas no validas en " + path + ": " + unsingableEditMessage(edits, *bad));
    return edits;
}

}  // namespace

NoteEdits readNoteEditsFile(const std::string& path)
{
    const std::string text = fileBytes(path);
    NoteEdits edits;
    try {
        edits = parseNoteEdits(text);
    } catch (const NoteEditsError& e) {
        throw UsageError("Ediciones de notas no validas en " + path + ": " + e.what());
    }
    return singableOrRefused(edits, path);
}

// Builds one edit per note the MIDI reader returns, in that order, and sets the melody flag
// itself; readNoteEditsFile takes its edits as parsed.
NoteEdits readMidiMelodyFile(const std::string& path)
{
    const std::string text = fileBytes(path);
    NoteEdits melody;
    melody.melody = true;
    try {
        for (const MidiNote& note : readStandardMidiFile(std::vector<uint8_t>(text.begin(), text.end())))
            melody.notes.push_back({note.start, note.end, static_cast<double>(note.note)});
    } catch (const MidiFileError& e) {
        throw UsageError(path + " no es un archivo MIDI estandar (SMF) valido: " + e.what());
    }
    return singableOrRefused(melody, path);
}

}  // namespace orv
