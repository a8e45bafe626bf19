// Scoring a note transcription against reference notes the way
// singing-transcription papers do (mir_eval's transcription metrics: COn,
// COnP, COnPOff), and reading the note files both come in.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace orv {

// One note of a transcription.
struct ScoredNote {
    double onset = 0.0;   // s
    double offset = 0.0;  // s, after onset
    double midi = 0.0;    // fractional MIDI note
};

// How the lines of a note file read.
enum class NoteFileKind {
    // "onset offset midi" separated by blanks or tabs, or "onset,hz,duration"
    // (s, Hz, s) with commas; the first line that is not empty decides.
    Annotation,
    // "start,end,midi" (s, s, fractional MIDI), as `orv notes -o X.csv` writes.
    NoteCsv,
};

// [any thread] The notes in text, in file order; empty lines are skipped.
// Fails with std::runtime_error naming `name` and the line of the first line
// that does not hold three numbers of its form, or whose times are negative
// or not increasing, or whose frequency is not positive.
std::vector<ScoredNote> parseNotes(const std::string& text, const std::string& name, NoteFileKind kind);

// [any thread] parseNotes on the file at path; fails also when it cannot be read.
std::vector<ScoredNote> readNotes(const std::string& path, NoteFileKind kind);

// When a reference note and an estimated note count as the same note. Onset
// and offset distances are rounded to 0.1 ms first, as mir_eval does, so
// that a distance of exactly the tolerance matches. Pitches are compared as
// MIDI numbers, so two given 0.5 apart match (mir_eval, going through Hz,
// may find 50.000000000001 cents and not).
enum class MatchCriterion {
    Onset,               // COn: onsets at most 50 ms apart
    OnsetPitch,          // COnP: and pitches at most 50 cents apart
    OnsetPitchOffset,    // COnPOff: and offsets at most max(50 ms, 20 % of the reference's duration) apart
};

// Precision, recall and F-measure of one criterion.
struct NoteScore {
    size_t matched = 0;      // pairs in a maximum one-to-one matching
    double precision = 0.0;  // matched / estimated notes; 0 without estimated notes
    double recall = 0.0;     // matched / reference notes; 0 without reference notes
    double f = 0.0;          // 2PR / (P + R); 0 when both are 0
};

// [any thread] Scores estimated against reference under criterion: the
// matching pairs each note with at most one of the other side and has as many
// pairs as any such pairing can (augmenting paths, not a greedy choice).
NoteScore scoreNotes(const std::vector<ScoredNote>& reference, const std::vector<ScoredNote>& estimated,
                     MatchCriterion criterion);

}  // namespace orv
