// Notes edited by hand: a time span that moves the detected note under it to
// a chosen pitch or leaves it as sung, and may change how much of its
// vibrato and drift stays, its level and its formants, applied on top of the
// automatic targets. The edits travel as one JSON document, read by the
// command-line tool and kept with a host project.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/pitch_tracking.h"

namespace orv {

// How one note sounds besides where its centre goes; an empty field follows
// the knobs (natural and the rest) as for a note without an edit.
struct NoteExpression {
    std::optional<double> vibrato;  // percent of the sung vibrato kept, 0..200 (above 100 deepens it)
    std::optional<double> drift;    // percent of the sung slow drift kept, 0..200
    std::optional<double> gain;     // level change of the note, dB, -24..+12
    std::optional<double> formant;  // shift of the spectral envelope, semitones, -12..+12; pitch unchanged
    // [any thread] Some field is set.
    bool any() const { return vibrato || drift || gain || formant; }
};

struct NoteEdit {
    double start = 0.0;            // s
    double end = 0.0;              // s, not before start
    std::optional<double> target;  // fractional MIDI note 0..127; empty = left as sung
    // The edit sets only expression: the note keeps its automatic target
    // (target is then empty, and expression has a field set).
    bool keepsAutomaticTarget = false;
    NoteExpression expression{};
};

struct NoteEdits {
    std::vector<NoteEdit> notes;
    // false: each edit applies to the detected note it overlaps most.
    // true (a melody): each detected note takes the edit that overlaps it
    // most, so one long melody note may set several detected notes.
    bool melody = false;
};

// A detected note's time span.
struct NoteSpan {
    double start = 0.0;  // s
    double end = 0.0;    // s
};

// Which edit each detected note takes.
struct EditAssignment {
    std::vector<std::optional<size_t>> editOfSegment;  // index into the edit list, per segment
    size_t ignored = 0;  // edits that overlap no detected note
};

// An edit document that cannot be used; the text says why, in Spanish,
// without naming where the document came from.
struct NoteEditsError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// [any thread] Reads {"notes": [{"start": s, "end": s, "target": midi} |
// {"start": s, "end": s, "asSung": true}, ...]}; each note may also carry
// "vibrato" and "drift" (percent kept, 0..200), "gain" (dB, -24..12) and
// "formant" (semitones, -12..12), null meaning unset, and a note that carries
// one of them may leave out both "target" and "asSung" to keep its automatic
// target. A "target" of null means as sung, and other members are skipped,
// so the "notes" of a result report read as edits: a report's note that
// carries its "automatic" target is an edit only when "edited" is true, its
// target differs from the automatic one (an unchanged report edits nothing)
// or it carries an expression field (then keeping its automatic target
// unless edited or changed); a note without "automatic" (an older report) is
// always an edit. Fails with NoteEditsError on malformed JSON, a missing or
// non-numeric start or end, end before start, a target outside 0..127, or
// an expression field that is not a number or lies outside its range.
NoteEdits parseNoteEdits(const std::string& json);

// [any thread] The document parseNoteEdits reads, giving back the same edits
// (numbers written so that they read back exactly); expression fields are
// written only when set, so edits without them read as before. Every number
// must be finite, as parseNoteEdits always gives them.
std::string noteEditsJson(const NoteEdits& edits);

// [any thread] Lowest and highest target the vocoder sings: the pitch range
// it measures and analyses, 55..1100 Hz, as fractional MIDI notes.
double lowestSingableNote();
double highestSingableNote();

// [any thread] Index of the first edit whose target the vocoder cannot sing.
std::optional<size_t> firstUnsingableEdit(const NoteEdits& edits);

// [any thread] The edits without the targets the vocoder cannot sing, and in
// refusals one Spanish message per edit left out (unsingableEditMessage).
NoteEdits singableEdits(const NoteEdits& edits, std::vector<std::string>* refusals);

// [any thread] Why edit index cannot be sung: its target note and the
// range, in Spanish.
std::string unsingableEditMessage(const NoteEdits& edits, size_t index);

// [any thread] The note that edit overlaps longest, the first on a tie;
// empty when it overlaps none.
std::optional<size_t> noteOfEdit(const std::vector<NoteSpan>& notes, const NoteEdit& edit);

// [any thread] Matches edits to notes by the length of their overlap in
// time: each edit picks its noteOfEdit, and among edits that pick one note,
// the one overlapping it most wins, the later on a tie.
EditAssignment assignNoteEdits(const std::vector<NoteSpan>& notes, const NoteEdits& edits);

// [any thread] assignNoteEdits on note segments (frames of 5 ms).
EditAssignment assignNoteEdits(const std::vector<NoteSegment>& segments, const NoteEdits& edits);

}  // namespace orv
