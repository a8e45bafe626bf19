/*
 * Reads note lists from text and scores an estimated list against a reference one. Each line is
 * split, parsed and checked into an onset, an offset and a MIDI pitch, and the first bad line
 * stops the reading with an exception that gives its number. Scoring first lists which estimated
 * notes each reference note may pair with under the chosen criterion, then finds the largest
 * one-to-one pairing. Precision, recall and F come from the size of that pairing.
 */
#include "bench/engine/note_scoring.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>

namespace orv {
namespace {

// mir_eval's defaults, used by the singing-transcription literature.
constexpr double kOnsetTolerance = 0.05;      // s
constexpr double kPitchTolerance = 0.5;       // semitones (50 cents)
constexpr double kOffsetRatio = 0.2;          // of the reference note's duration
constexpr double kOffsetMinTolerance = 0.05;  // s

// What the three numbers of a line are.
enum class Columns { OnsetOffsetMidi, OnsetHzDuration };

// How to split and read a line; one layout holds for a whole file.
struct Layout {
    char separator;  // ',' or 0 for runs of blanks and tabs
    Columns columns;
    const char* form;  // the line as the error message shows it
};

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Blank mode merges runs of separators, while comma mode keeps empty fields so that a missing
// number is noticed.
std::vector<std::string> splitFields(const std::string& line, char separator)
{
    std::vector<std::string> fields;
    size_t at = 0;
    // The <= lets a trailing comma produce its empty last field: "1,2," gives three fields.
    while (at <= line.size()) {
        size_t end = 0;
        if (separator == 0) {
            while (at < line.size() && isBlank(line[at]))
                ++at;
            if (at == line.size())
                break;
            end = at;
            while (end < line.size() && !isBlank(line[end]))
                ++end;
        } else {
            end = std::min(line.find(separator, at), line.size());
        }
        // Trims the blanks around a comma-separated field, including the '\r' of a CRLF line
        // ending.
        size_t first = at, last = end;
        while (first < last && isBlank(line[first]))
            ++first;
        while (last > first && isBlank(line[last - 1]))
            --last;
        fields.push_back(line.substr(first, last - first));
        at = end + 1;
    }
    return fields;
}

// from_chars, unlike strtod, reads '.' as the decimal point whatever the locale.
bool parseNumber(const std::string& field, double* value)
{
    const char* last = field.data() + field.size();
    const std::from_chars_result read = std::from_chars(field.data(), last, *value);
    // The whole field must be consumed, so "12x" fails. from_chars accepts "inf" and "nan", hence
    // the finiteness test.
    return read.ec == std::errc() && read.ptr == last && !field.empty() && std::isfinite(*value);
}

// A time distance rounded to 0.1 ms, as mir_eval rounds it before comparing.
double roundedDistance(double a, double b) { return std::round(std::fabs(a - b) * 1e4) / 1e4; }

// The criteria are cumulative: pitch is tested only after the onset passes, and the offset only
// after both.
bool notesMatch(const ScoredNote& reference, const ScoredNote& estimated, MatchCriterion criterion)
{
    // Without the rounding, 1.05 against 1.0 would give slightly more than 0.05 and be refused; a
    // distance equal to the tolerance matches.
    if (roundedDistance(reference.onset, estimated.onset) > kOnsetTolerance)
        return false;
    if (criterion == MatchCriterion::Onset)
        return true;
    if (std::fabs(reference.midi - estimated.midi) > kPitchTolerance)
        return false;
    if (criterion == MatchCriterion::OnsetPitch)
        return true;
    // Taken from the reference note alone, so the arguments are not interchangeable. A 1 s note
    // allows 0.2 s; below 0.25 s the 0.05 s floor applies.
    const double tolerance = std::max(kOffsetMinTolerance, kOffsetRatio * (reference.offset - reference.onset));
    return roundedDistance(reference.offset, estimated.offset) <= tolerance;
}

constexpr size_t kUnmatched = std::numeric_limits<size_t>::max();

// Looks for an alternating path from reference r to a free estimated note and
// flips it, which adds one pair (Kuhn's augmenting path).
bool augment(size_t r, const std::vector<std::vector<size_t>>& candidates, std::vector<bool>* visited,
             std::vector<size_t>* owner)
{
    for (const size_t e : candidates[r]) {
        // Each estimated note is tried once per search, which also keeps the recursion from going
        // round in circles.
        if ((*visited)[e])
            continue;
        (*visited)[e] = true;
        // If reference 0 can take notes 0 or 1 and holds 0, and reference 1 can take only 0, the
        // recursion moves reference 0 to note 1 and frees note 0. The owner changes only after
        // that succeeds, so a failed search leaves the pairs intact.
        if ((*owner)[e] == kUnmatched || augment((*owner)[e], candidates, visited, owner)) {
            (*owner)[e] = r;
            return true;
        }
    }
    return false;
}

}  // namespace

std::vector<ScoredNote> parseNotes(const std::string& text, const std::string& name, NoteFileKind kind)
{
    std::vector<ScoredNote> notes;
    std::istringstream lines(text);
    std::string line;
    size_t number = 0;
    // NoteCsv has a fixed layout; for other kinds the first non-blank line decides, and later
    // lines must follow it.
    bool decided = kind == NoteFileKind::NoteCsv;
    Layout layout{',', Columns::OnsetOffsetMidi, "inicio,fin,nota_midi"};
    while (std::getline(lines, line)) {
        // Blank lines count too, so the number in an error is the line's real position in the
        // file.
        ++number;
        if (std::all_of(line.begin(), line.end(), isBlank))
            continue;
        if (!decided) {
            decided = true;
            if (line.find(',') != std::string::npos)
                layout = {',', Columns::OnsetHzDuration, "inicio,hz,duracion"};
            else
                layout = {0, Columns::OnsetOffsetMidi, "inicio fin nota_midi"};
        }
        // Always throws, so the code after a failed check never sees the bad values.
        auto fail = [&](const std::string& why) {
            throw std::runtime_error(name + ", linea " + std::to_string(number) + ": " + why);
        };
        const std::vector<std::string> fields = splitFields(line, layout.separator);
        double value[3] = {};
        if (fields.size() != 3 || !parseNumber(fields[0], &value[0]) || !parseNumber(fields[1], &value[1]) ||
            !parseNumber(fields[2], &value[2]))
            fail(std::string("se esperan tres numeros: ") + layout.form);
        ScoredNote note;
        note.onset = value[0];
        if (layout.columns == Columns::OnsetOffsetMidi) {
            note.offset = value[1];
            note.midi = value[2];
        } else {
            // Checked before the logarithm, which has no finite value at 0 or below.
            if (value[1] <= 0.0)
                fail("la frecuencia debe ser positiva");
            note.offset = value[0] + value[2];
            // 440 Hz gives 69 and 880 Hz gives 81.
            note.midi = 69.0 + 12.0 * std::log2(value[1] / 440.0);
        }
        if (note.onset < 0.0 || note.offset <= note.onset)
            fail("el inicio debe ser 0 o mas y el fin, posterior al inicio");
        notes.push_back(note);
    }
    return notes;
}

std::vector<ScoredNote> readNotes(const std::string& path, NoteFileKind kind)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw std::runtime_error("No se pudo leer " + path + ".");
    std::ostringstream text;
    text << file.rdbuf();
    // Only the file's own state is tested: inserting an empty buffer sets failbit on the string
    // stream, yet an empty file is valid and gives no notes.
    if (file.bad())
        throw std::runtime_error("No se pudo leer " + path + ".");
    return parseNotes(text.str(), path, kind);
}

NoteScore scoreNotes(const std::vector<ScoredNote>& reference, const std::vector<ScoredNote>& estimated,
                     MatchCriterion criterion)
{
    std::vector<std::vector<size_t>> candidates(reference.size());
    for (size_t r = 0; r < reference.size(); ++r)
        for (size_t e = 0; e < estimated.size(); ++e)
            if (notesMatch(reference[r], estimated[e], criterion))
                candidates[r].push_back(e);

    NoteScore score;
    std::vector<size_t> owner(estimated.size(), kUnmatched);  // reference paired with each estimated note
    for (size_t r = 0; r < reference.size(); ++r) {
        // Cleared for every reference note, while owner carries the pairs found so far from one
        // search to the next.
        std::vector<bool> visited(estimated.size(), false);
        if (augment(r, candidates, &visited, &owner))
            ++score.matched;
    }
    const double matched = static_cast<double>(score.matched);
    // An empty list scores 0 instead of dividing by zero.
    score.precision = estimated.empty() ? 0.0 : matched / static_cast<double>(estimated.size());
    score.recall = reference.empty() ? 0.0 : matched / static_cast<double>(reference.size());
    // Harmonic mean: 3 matches among 4 estimated and 5 reference notes give 0.75, 0.6 and an F of
    // about 0.667.
    if (score.precision + score.recall > 0.0)
        score.f = 2.0 * score.precision * score.recall / (score.precision + score.recall);
    return score;
}

}  // namespace orv
