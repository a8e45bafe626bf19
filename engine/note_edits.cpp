/*
 * Turns a JSON list of hand-made note edits into NoteEdits and back, screens their targets against
 * the singable range, and matches edits to detected notes by shared time. On reading, each list
 * item first passes the test for report notes nobody changed, and what remains is checked and
 * converted; the first bad item throws and nothing is returned. One table of expression fields
 * drives reading, range checks and writing, so a field added there takes part in all three. The
 * functions keep no state between calls.
 */
#include "engine/note_edits.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/job.h"
#include "engine/json_value.h"
#include "parameters/note_names.h"

namespace orv {
namespace {

constexpr double kHighestMidiNote = 127.0;

// One expression field of an edit: its key, range and how a refusal names it.
struct ExpressionField {
    const char* key;
    // A pointer to member lets one loop read or set whichever field the row stands for.
    std::optional<double> NoteExpression::*value;
    double lowest, highest;
    const char* name;  // with its article
    const char* unit;
};

// Row order is also the order in which noteEditsJson writes the keys. Both ends of a range are
// accepted.
constexpr ExpressionField kExpressionFields[] = {
    {"vibrato", &NoteExpression::vibrato, 0.0, 200.0, "un vibrato", "%"},
    {"drift", &NoteExpression::drift, 0.0, 200.0, "una deriva", "%"},
    {"gain", &NoteExpression::gain, -24.0, 12.0, "una ganancia", "dB"},
    {"formant", &NoteExpression::formant, -12.0, 12.0, "un formante", "semitonos"},
};


// Tries one significant digit, then two, up to 17, which is enough to restore any finite double.
// For 100, one and two digits both print "1e+02", which is passed over, and three digits give
// "100".
std::string numberText(double value)
{
    char buffer[40];
    // The shortest form that reads back as the same number, without an
    // exponent where one only stands for trailing zeros.
    for (int digits = 1; digits <= 17; ++digits) {
        std::snprintf(buffer, sizeof buffer, "%.*g", digits, value);
        // An exponent is accepted only below 1e-4 or from 1e15 up, so 0.00001 is written "1e-05"
        // but 100 never as "1e+02".
        const bool exponent = std::strchr(buffer, 'e') != nullptr && std::fabs(value) >= 1e-4 && std::fabs(value) < 1e15;
        if (!exponent && std::strtod(buffer, nullptr) == value)
            break;
    }
    return buffer;
}

// Messages count from 1, so index 0 reads "la nota 1".
std::string noteLabel(size_t index) { return "la nota " + std::to_string(index + 1); }

// Both numbers and equal, or both null.
bool sameTarget(const JsonValue& a, const JsonValue& b)
{
    if (a.kind == JsonValue::Kind::Number && b.kind == JsonValue::Kind::Number)
        return a.number == b.number;
    // Any other kind matches nothing, not even itself. A target given as text therefore counts as
    // changed and reaches noteEditOf, which refuses it.
    return a.kind == JsonValue::Kind::Null && b.kind == JsonValue::Kind::Null;
}

// A note of a result report is an edit when it was edited, or when its
// target no longer is its automatic one (changed in the report by hand).
bool reportNoteIsEdit(const JsonValue& item, const JsonValue& automatic)
{
    const JsonValue* edited = item.member("edited");
    // A true flag decides alone, even when the target equals the automatic one. A value that is
    // not a boolean is passed over.
    if (edited != nullptr && edited->kind == JsonValue::Kind::Boolean && edited->boolean)
        return true;
    const JsonValue* target = item.member("target");
    // Without a target the note still counts as an edit, and noteEditOf then demands "asSung" or
    // an expression field.
    return target == nullptr || !sameTarget(*target, automatic);
}

// The item names some expression field with a value other than null.
bool carriesExpression(const JsonValue& item)
{
    for (const ExpressionField& field : kExpressionFields) {
        const JsonValue* value = item.member(field.key);
        // A value of the wrong kind counts too, so that expressionOf gets to refuse it instead of
        // the note being skipped in silence.
        if (value != nullptr && value->kind != JsonValue::Kind::Null)
            return true;
    }
    return false;
}

NoteExpression expressionOf(const JsonValue& item, size_t index)
{
    NoteExpression expression;
    for (const ExpressionField& field : kExpressionFields) {
        const JsonValue* value = item.member(field.key);
        // Absent and null both leave the field empty, which is not the same as 0: a vibrato of 0
        // removes the vibrato, an empty one follows the knobs.
        if (value == nullptr || value->kind == JsonValue::Kind::Null)
            continue;
        if (value->kind != JsonValue::Kind::Number)
            throw NoteEditsError(noteLabel(index) + " necesita un numero en \"" + field.key + "\" (" + field.unit +
                                 ").");
        // Written as a negated "inside" test so that NaN, which fails every comparison, is refused
        // as well. A gain of 12 passes and 12.5 does not.
        if (!(value->number >= field.lowest && value->number <= field.highest))
            throw NoteEditsError(noteLabel(index) + " tiene " + field.name + " fuera de " + numberText(field.lowest) +
                                 ".." + numberText(field.highest) + " " + field.unit + " (" +
                                 numberText(value->number) + ").");
        expression.*field.value = value->number;
    }
    return expression;
}

// keepAutomatic: a report's note left unchanged that carries expression.
NoteEdit noteEditOf(const JsonValue& item, size_t index, bool keepAutomatic)
{
    if (item.kind != JsonValue::Kind::Object)
        throw NoteEditsError(noteLabel(index) + " no es un objeto.");
    const JsonValue* start = item.member("start");
    const JsonValue* end = item.member("end");
    if (start == nullptr || end == nullptr || start->kind != JsonValue::Kind::Number ||
        end->kind != JsonValue::Kind::Number)
        throw NoteEditsError(noteLabel(index) + " necesita \"start\" y \"end\" en segundos.");
    NoteEdit edit;
    edit.start = start->number;
    edit.end = end->number;
    // Equal times are accepted. Such an edit has no length, so it can overlap no note and ends up
    // among the ignored ones.
    if (edit.end < edit.start)
        throw NoteEditsError(noteLabel(index) + " termina antes de empezar (inicio " + numberText(edit.start) +
                             " s, final " + numberText(edit.end) + " s).");
    // Must come before the choice of target, because a note may omit both "target" and "asSung"
    // only when an expression field is set.
    edit.expression = expressionOf(item, index);
    const JsonValue* target = item.member("target");
    const JsonValue* asSung = item.member("asSung");
    // For example, start 1, end 2 and gain 3 with nothing else keeps the automatic target. For a
    // report's unchanged note, the target it lists is deliberately not copied, so edit.target
    // stays empty.
    if (keepAutomatic || (target == nullptr && asSung == nullptr && edit.expression.any())) {
        edit.keepsAutomaticTarget = true;
    } else if (target != nullptr && target->kind == JsonValue::Kind::Number) {
        if (target->number < 0.0 || target->number > kHighestMidiNote)
            throw NoteEditsError(noteLabel(index) + " tiene un destino fuera de 0..127 (" +
                                 numberText(target->number) + ").");
        // A numeric target takes precedence over "asSung", which is then not looked at. Fractions
        // such as 60.5 are kept.
        edit.target = target->number;
    } else if (target != nullptr && target->kind == JsonValue::Kind::Null) {
        // A report's note that was left as sung.
    } else if (target != nullptr || asSung == nullptr || asSung->kind != JsonValue::Kind::Boolean ||
               !asSung->boolean) {
        // Reached by a target that is neither number nor null, or by a missing target whose
        // "asSung" is absent, false or not a boolean. An "asSung" of true matches none of the
        // branches and leaves the target empty.
        throw NoteEditsError(noteLabel(index) + " necesita \"target\" (nota MIDI) o \"asSung\": true.");
    }
    return edit;
}

// Positive only when the two share time: an edit at 1.0..2.0 and a note at 1.5..3.0 give 0.5.
// Spans that touch give 0, and separate ones give minus the gap, so callers must test for more
// than 0.
double overlapSeconds(const NoteEdit& edit, const NoteSpan& note)
{
    return std::min(edit.end, note.end) - std::max(edit.start, note.start);
}

}  // namespace

NoteEdits parseNoteEdits(const std::string& json)
{
    JsonValue document;
    try {
        document = parseJson(json);
    } catch (const JsonError& e) {
        // Rethrown as NoteEditsError so that callers have a single type to catch for both bad JSON
        // and bad notes.
        throw NoteEditsError(e.what());
    }
    // The list may also be the document's root, without an object around it. The pointer refers
    // into document, which has to stay alive through the loop.
    const JsonValue* list = &document;
    if (document.kind == JsonValue::Kind::Object)
        list = document.member("notes");
    if (list == nullptr || list->kind != JsonValue::Kind::Array)
        throw NoteEditsError("falta la lista \"notes\".");
    // The document has no member for melody, so it keeps its default of false.
    NoteEdits edits;
    for (size_t i = 0; i < list->items.size(); ++i) {
        const JsonValue& item = list->items[i];
        // Members are looked up only on objects; anything else goes on to noteEditOf, which
        // refuses it with its number.
        const JsonValue* automatic = item.kind == JsonValue::Kind::Object ? item.member("automatic") : nullptr;
        // With automatic 60 and target 60 a note is unchanged and skipped, unless it has, say, a
        // gain of 3, which makes it an edit keeping its automatic target. With target 62 it is an
        // ordinary edit.
        const bool unchanged = automatic != nullptr && !reportNoteIsEdit(item, *automatic);
        if (unchanged && !carriesExpression(item))
            continue;
        // The index is that of the list item, so messages also count the notes skipped before it.
        edits.notes.push_back(noteEditOf(item, i, unchanged));
    }
    return edits;
}

// Writes one note per line. The edits must already obey parseNoteEdits' rules, as nothing is
// checked here.
std::string noteEditsJson(const NoteEdits& edits)
{
    std::string out = "{\"notes\": [";
    for (size_t i = 0; i < edits.notes.size(); ++i) {
        const NoteEdit& edit = edits.notes[i];
        out += i == 0 ? "\n  {\"start\": " : ",\n  {\"start\": ";
        out += numberText(edit.start);
        out += ", \"end\": ";
        out += numberText(edit.end);
        // An edit that keeps its automatic target gets neither key. It reads back only because it
        // has an expression field, which is written below.
        if (edit.target)
            out += ", \"target\": " + numberText(*edit.target);
        else if (!edit.keepsAutomaticTarget)
            out += ", \"asSung\": true";
        for (const ExpressionField& field : kExpressionFields) {
            if (const std::optional<double>& value = edit.expression.*field.value) {
                out += ", \"";
                out += field.key;
                out += "\": " + numberText(*value);
            }
        }
        out += "}";
    }
    // An empty list comes out as {"notes": []} on one line.
    out += edits.notes.empty() ? "]}\n" : "\n]}\n";
    return out;
}

namespace {

// The note number of f Hz, here without the engine, which the editor does not carry.
double midiNoteOfHz(double hz) { return 12.0 * std::log2(hz / 440.0) + 69.0; }

// An edit without a target, whether left as sung or automatic, always passes. Both limits are
// included.
bool singable(const NoteEdit& edit)
{
    return !edit.target || (*edit.target >= lowestSingableNote() && *edit.target <= highestSingableNote());
}

}  // namespace

// 55 Hz is three octaves below 440 Hz, hence 69 - 36 = 33. The upper limit of 1100 Hz comes to
// about 84.86, so a target of 84 passes and 85 does not.
double lowestSingableNote() { return midiNoteOfHz(kLowestUsableHz); }

double highestSingableNote() { return midiNoteOfHz(kHighestUsableHz); }

std::optional<size_t> firstUnsingableEdit(const NoteEdits& edits)
{
    for (size_t i = 0; i < edits.notes.size(); ++i)
        if (!singable(edits.notes[i]))
            return i;
    return std::nullopt;
}

// Order is kept. Messages are appended to refusals, which must not be null and is not cleared
// first.
NoteEdits singableEdits(const NoteEdits& edits, std::vector<std::string>* refusals)
{
    NoteEdits kept;
    // assignNoteEdits chooses its matching rule by this flag, so losing it would change which
    // notes the remaining edits reach.
    kept.melody = edits.melody;
    for (size_t i = 0; i < edits.notes.size(); ++i) {
        if (singable(edits.notes[i]))
            kept.notes.push_back(edits.notes[i]);
        else
            refusals->push_back(unsingableEditMessage(edits, i));
    }
    return kept;
}

std::string unsingableEditMessage(const NoteEdits& edits, size_t index)
{
    const double target = edits.notes[index].target.value_or(0.0);
    // Rounded inwards, so that both whole notes named in the message (33 and 84) are themselves
    // accepted.
    const int lowest = static_cast<int>(std::ceil(lowestSingableNote()));
    const int highest = static_cast<int>(std::floor(highestSingableNote()));
    return noteLabel(index) + " (" + numberText(edits.notes[index].start) + " s) va a " + numberText(target) + " (" +
           midiNoteName(static_cast<int>(std::lround(target))) + "), fuera de lo que la voz puede cantar: " +
           std::to_string(lowest) + " (" + midiNoteName(lowest) + ") a " + std::to_string(highest) + " (" +
           midiNoteName(highest) + ").";
}

std::optional<size_t> noteOfEdit(const std::vector<NoteSpan>& notes, const NoteEdit& edit)
{
    std::optional<size_t> best;
    double bestOverlap = 0.0;
    for (size_t i = 0; i < notes.size(); ++i) {
        const double overlap = overlapSeconds(edit, notes[i]);
        // Starting from 0 with a strict comparison rules out notes that merely touch the edit and
        // keeps the first on a tie. An edit at 1.0..2.0 over notes at 0.5..1.4 and 1.5..2.5 picks
        // the second, 0.5 s against 0.4 s.
        if (overlap > bestOverlap) {
            best = i;
            bestOverlap = overlap;
        }
    }
    return best;
}

EditAssignment assignNoteEdits(const std::vector<NoteSpan>& notes, const NoteEdits& edits)
{
    EditAssignment assignment;
    assignment.editOfSegment.assign(notes.size(), std::nullopt);
    std::vector<double> won(notes.size(), 0.0);  // overlap of the edit each note holds
    for (size_t e = 0; e < edits.notes.size(); ++e) {
        const NoteEdit& edit = edits.notes[e];
        bool used = false;
        if (edits.melody) {
            // Each note keeps the edit overlapping it most; the first on a tie.
            for (size_t i = 0; i < notes.size(); ++i) {
                const double overlap = overlapSeconds(edit, notes[i]);
                if (overlap <= 0.0)
                    continue;
                // One edit can win several notes here, and it counts as used even where a stronger
                // edit holds the note.
                used = true;
                if (!assignment.editOfSegment[i] || overlap > won[i]) {
                    assignment.editOfSegment[i] = e;
                    won[i] = overlap;
                }
            }
        } else if (const std::optional<size_t> best = noteOfEdit(notes, edit)) {
            // Set before the contest below, so an edit that loses its note is not counted as
            // ignored. It is not tried on another note either.
            used = true;
            const double overlap = overlapSeconds(edit, notes[*best]);
            // Unlike the melody rule, equality replaces the holder, so of two edits over the same
            // span the later one stands.
            if (overlap >= won[*best]) {
                assignment.editOfSegment[*best] = e;
                won[*best] = overlap;
            }
        }
        if (!used)
            ++assignment.ignored;
    }
    return assignment;
}

EditAssignment assignNoteEdits(const std::vector<NoteSegment>& segments, const NoteEdits& edits)
{
    std::vector<NoteSpan> spans;
    spans.reserve(segments.size());
    // The last frame belongs to the segment, so its end is one frame further: at 5 ms a frame,
    // frames 100..119 span 0.5..0.6 s.
    for (const NoteSegment& segment : segments)
        spans.push_back({static_cast<double>(segment.first) * kFramePeriodSeconds,
                         static_cast<double>(segment.last + 1) * kFramePeriodSeconds});
    return assignNoteEdits(spans, edits);
}

}  // namespace orv
