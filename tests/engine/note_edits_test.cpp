// The edit document, matching edits to detected notes, and edits applied by
// the job on top of the automatic targets.
#include "engine/note_edits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "engine/job.h"
#include "engine/take_session.h"
#include "engine/testing/engine_jobs.h"
#include "engine_test_support.h"

namespace orv {
namespace {

using test::failureOf;

// Covers the accepted shapes of the document: an object with a notes list, a whole report, or the
// bare array. Times and targets are compared exactly, so the parser has to give the same double as
// the C++ literal.
TEST(ParseNoteEdits, ReadsTargetsAsSungAndTheNotesOfAReport)
{
    struct Case {
        const char* json;
        std::vector<NoteEdit> expected;
    };
    // In the report with automatic targets, six notes give four edits. The first and fifth drop
    // out because target equals automatic and edited is false. The second (63 against 62) and
    // third (null against 64) differ, the fourth is marked edited although 65 equals 65, and the
    // last has no edited member but 67.5 differs from null.
    const Case cases[] = {
        {R"({"notes": [{"start": 0.5, "end": 1.25, "target": 62}, {"start": 2, "end": 3, "asSung": true}]})",
         {{0.5, 1.25, 62.0}, {2.0, 3.0, std::nullopt}}},
        {R"({"notes": [{"start": 1, "end": 1.5, "target": 61.37}]})", {{1.0, 1.5, 61.37}}},
        // A --json report: other members are skipped and a null target is a note left as sung.
        {R"({"summary": "x", "pitchPlotPoints": [{"time": 0.1, "originalNote": 60}],
             "notes": [{"start": 0.1, "end": 0.7, "sung": 59.8, "target": 60},
                       {"start": 0.9, "end": 1.2, "sung": 61.5, "target": null}], "bandPoints": []})",
         {{0.1, 0.7, 60.0}, {0.9, 1.2, std::nullopt}}},
        // A report that marks its automatic targets: only notes edited or
        // changed by hand are edits; an unchanged report edits nothing.
        {R"({"notes": [{"start": 0.1, "end": 0.7, "sung": 59.8, "target": 60, "automatic": 60, "edited": false},
                       {"start": 0.9, "end": 1.2, "sung": 61.5, "target": 63, "automatic": 62, "edited": false},
                       {"start": 1.3, "end": 1.6, "sung": 64.2, "target": null, "automatic": 64, "edited": false},
                       {"start": 1.7, "end": 2.0, "sung": 65.1, "target": 65, "automatic": 65, "edited": true},
                       {"start": 2.1, "end": 2.4, "sung": 66.6, "target": null, "automatic": null, "edited": false},
                       {"start": 2.5, "end": 2.8, "sung": 67.2, "target": 67.5, "automatic": null}]})",
         {{0.9, 1.2, 63.0}, {1.3, 1.6, std::nullopt}, {1.7, 2.0, 65.0}, {2.5, 2.8, 67.5}}},
        // The notes array on its own, and no edits at all.
        {R"([{"end": 4e-1, "start": 0, "target": 0}, {"start": 1, "end": 1, "target": 127}])",
         {{0.0, 0.4, 0.0}, {1.0, 1.0, 127.0}}},
        {" {\"notes\": []}\n", {}},
    };
    for (const Case& c : cases) {
        const NoteEdits edits = parseNoteEdits(c.json);
        // The size check stops the test before the loop could index past the expected list.
        ASSERT_EQ(edits.notes.size(), c.expected.size()) << c.json;
        for (size_t i = 0; i < edits.notes.size(); ++i) {
            EXPECT_EQ(edits.notes[i].start, c.expected[i].start) << c.json;
            EXPECT_EQ(edits.notes[i].end, c.expected[i].end) << c.json;
            EXPECT_EQ(edits.notes[i].target, c.expected[i].target) << c.json;
        }
        // A parsed document gives edits that compete for notes; the melody mode of assignNoteEdits
        // is not switched on by reading one.
        EXPECT_FALSE(edits.melody);
    }
}

// Syntax errors give a line and column counted from 1, and content errors give the note's position
// in the list, also from 1. The texts are compared whole, so rewording a message means changing
// this table.
TEST(ParseNoteEdits, MalformedDocumentsSayWhatIsWrong)
{
    struct Case {
        const char* json;
        const char* message;
    };
    // The column is that of the first character that cannot continue the document: in the row with
    // 6O the letter O is character 46. A number that overflows, such as 1e999, is reported where
    // it starts, at column 22, and a trailing comma at the bracket that follows it.
    const Case cases[] = {
        {"", "JSON mal formado en la linea 1, columna 1."},
        {"{\"notes\": [\n  {\"start\": 1, \"end\": 2, \"target\": 60},\n]}", "JSON mal formado en la linea 3, columna 1."},
        {"{\"notes\": [{\"start\": 1, \"end\": 2, \"target\": 6O}]}", "JSON mal formado en la linea 1, columna 46."},
        {"{\"notes\": []} x", "JSON mal formado en la linea 1, columna 15."},
        {"{\"notes\": [{\"start\": 1e999, \"end\": 2}]}", "JSON mal formado en la linea 1, columna 22."},
        {"{\"notas\": []}", "falta la lista \"notes\"."},
        {"{\"notes\": {}}", "falta la lista \"notes\"."},
        {"{\"notes\": [3]}", "la nota 1 no es un objeto."},
        {"{\"notes\": [{\"start\": 0, \"end\": 1, \"target\": 60}, {\"end\": 2, \"target\": 60}]}",
         "la nota 2 necesita \"start\" y \"end\" en segundos."},
        {"{\"notes\": [{\"start\": \"0\", \"end\": 1, \"target\": 60}]}",
         "la nota 1 necesita \"start\" y \"end\" en segundos."},
        {"{\"notes\": [{\"start\": 2.5, \"end\": 2, \"target\": 60}]}",
         "la nota 1 termina antes de empezar (inicio 2.5 s, final 2 s)."},
        {"{\"notes\": [{\"start\": 0, \"end\": 1, \"target\": 128}]}", "la nota 1 tiene un destino fuera de 0..127 (128)."},
        {"{\"notes\": [{\"start\": 0, \"end\": 1, \"target\": -0.5}]}",
         "la nota 1 tiene un destino fuera de 0..127 (-0.5)."},
        {"{\"notes\": [{\"start\": 0, \"end\": 1}]}", "la nota 1 necesita \"target\" (nota MIDI) o \"asSung\": true."},
        {"{\"notes\": [{\"start\": 0, \"end\": 1, \"asSung\": false}]}",
         "la nota 1 necesita \"target\" (nota MIDI) o \"asSung\": true."},
        {"{\"notes\": [{\"start\": 0, \"end\": 1, \"target\": \"La4\"}]}",
         "la nota 1 necesita \"target\" (nota MIDI) o \"asSung\": true."},
    };
    for (const Case& c : cases) {
        // Stays empty when nothing is thrown, so a document that is wrongly accepted fails the
        // comparison below instead of passing unnoticed.
        std::string message;
        try {
            parseNoteEdits(c.json);
        } catch (const NoteEditsError& e) {
            message = e.what();
        }
        EXPECT_EQ(message, c.message) << c.json;
    }
    // Deep nesting fails instead of exhausting the stack.
    EXPECT_EQ(failureOf([] { parseNoteEdits(std::string(100000, '[')); }).rfind("JSON mal formado", 0), 0u);
}

// Targets the vocoder cannot sing (outside 55..1100 Hz, MIDI 33 to about
// 84.86) are found, named and left out; the others stay in order.
TEST(SingableEdits, TargetsOutsideWhatTheVoiceCanSingAreLeftOutAndNamed)
{
    // The limits are 55 and 1100 Hz on the MIDI scale: 69 + 12 * log2(55 / 440) = 69 - 36 = 33,
    // and 69 + 12 * log2(2.5) = about 84.86.
    EXPECT_NEAR(lowestSingableNote(), 33.0, 1e-12);
    EXPECT_NEAR(highestSingableNote(), 69.0 + 12.0 * std::log2(1100.0 / 440.0), 1e-12);
    NoteEdits edits;
    // The targets sit close to both limits: 33.0 is exactly the lowest and stays, 32.99 falls just
    // below and goes, and 84.8 stays under 84.86. The edit without a target has nothing to test
    // and stays too.
    edits.notes = {{0.5, 1.0, 33.0}, {1.0, 1.5, 32.99}, {1.5, 2.0, std::nullopt}, {2.0, 2.5, 84.8},
                   {2.5, 3.0, 96.0}, {3.0, 3.5, 60.0}};
    // This index counts from 0, while the refusals below count from 1, so the same edit is index 1
    // here and "nota 2" there.
    EXPECT_EQ(firstUnsingableEdit(edits), std::optional<size_t>(1));
    std::vector<std::string> refusals;
    const NoteEdits kept = singableEdits(edits, &refusals);
    ASSERT_EQ(kept.notes.size(), 4u);
    EXPECT_EQ(kept.notes[0].target, std::optional<double>(33.0));
    EXPECT_EQ(kept.notes[1].target, std::nullopt);
    EXPECT_EQ(kept.notes[2].target, std::optional<double>(84.8));
    EXPECT_EQ(kept.notes[3].target, std::optional<double>(60.0));
    ASSERT_EQ(refusals.size(), 2u);
    // Refusals keep the numbering of the original list, not of the kept one. The note name is that
    // of the nearest semitone, so 32.99 and 33 are both La1, and the upper limit is shown as the
    // whole note 84 although 84.8 is accepted.
    EXPECT_EQ(refusals[0], "la nota 2 (1 s) va a 32.99 (La1), fuera de lo que la voz puede cantar: 33 (La1) a 84 (Do6).");
    EXPECT_EQ(refusals[1], "la nota 5 (2.5 s) va a 96 (Do7), fuera de lo que la voz puede cantar: 33 (La1) a 84 (Do6).");
    // What singableEdits returns passes the check that found the first bad edit, so the two agree
    // on the limits.
    EXPECT_EQ(firstUnsingableEdit(kept), std::nullopt);
}

TEST(NoteEditsJson, ReadsBackAsTheSameEdits)
{
    NoteEdits edits;
    // 1/3, 2/3 and 61 + 1/7 have no short decimal form, so the exact comparison below holds only
    // if the writer gives enough digits to restore each double. The prefix check asks at the same
    // time that 0.1 and 60 are written short.
    edits.notes = {{0.1, 0.7, 60.0}, {1.0 / 3.0, 2.0 / 3.0, 61.0 + 1.0 / 7.0}, {5.0, 6.5, std::nullopt}};
    const std::string json = noteEditsJson(edits);
    EXPECT_EQ(json.rfind("{\"notes\": [\n  {\"start\": 0.1, \"end\": 0.7, \"target\": 60},", 0), 0u) << json;
    EXPECT_NE(json.find("{\"start\": 5, \"end\": 6.5, \"asSung\": true}"), std::string::npos) << json;
    const NoteEdits back = parseNoteEdits(json);
    ASSERT_EQ(back.notes.size(), edits.notes.size());
    for (size_t i = 0; i < edits.notes.size(); ++i) {
        EXPECT_EQ(back.notes[i].start, edits.notes[i].start);
        EXPECT_EQ(back.notes[i].end, edits.notes[i].end);
        EXPECT_EQ(back.notes[i].target, edits.notes[i].target);
    }
    // With no edits the writer still has to produce a document with a notes list, since the parser
    // refuses one that lacks it.
    EXPECT_TRUE(parseNoteEdits(noteEditsJson(NoteEdits{})).notes.empty());
}

// An edit that keeps the note's automatic target and sets only expression.
NoteEdit expressionOnly(double start, double end, const NoteExpression& expression)
{
    NoteEdit edit;
    edit.start = start;
    edit.end = end;
    // The target is not set here, and without this flag an edit with no target means the note is
    // left as sung. The flag is what keeps the two cases apart.
    edit.keepsAutomaticTarget = true;
    edit.expression = expression;
    return edit;
}

// An empty value means the setting is absent, which is not the same as 0.0: a vibrato of 0 is a
// real setting and is written to the document. Assigning by name keeps the calls independent of
// the field order in NoteExpression.
NoteExpression expressionOf(std::optional<double> vibrato, std::optional<double> drift, std::optional<double> gain,
                            std::optional<double> formant)
{
    NoteExpression expression;
    expression.vibrato = vibrato;
    expression.drift = drift;
    expression.gain = gain;
    expression.formant = formant;
    return expression;
}

// Compares each field exactly, with the context string naming the document in a failure. The
// ASSERT on the size leaves only this helper, so a caller goes on with its next step after a
// mismatch.
void expectSameEdits(const NoteEdits& read, const std::vector<NoteEdit>& expected, const std::string& context)
{
    ASSERT_EQ(read.notes.size(), expected.size()) << context;
    for (size_t i = 0; i < expected.size(); ++i) {
        const NoteEdit& a = read.notes[i];
        const NoteEdit& b = expected[i];
        EXPECT_EQ(a.start, b.start) << context << " edit " << i;
        EXPECT_EQ(a.end, b.end) << context << " edit " << i;
        EXPECT_EQ(a.target, b.target) << context << " edit " << i;
        EXPECT_EQ(a.keepsAutomaticTarget, b.keepsAutomaticTarget) << context << " edit " << i;
        EXPECT_EQ(a.expression.vibrato, b.expression.vibrato) << context << " edit " << i;
        EXPECT_EQ(a.expression.drift, b.expression.drift) << context << " edit " << i;
        EXPECT_EQ(a.expression.gain, b.expression.gain) << context << " edit " << i;
        EXPECT_EQ(a.expression.formant, b.expression.formant) << context << " edit " << i;
    }
}

// Each note's vibrato, drift, gain and formant: read with or without a
// target, written back only when set, and read back the same.
TEST(NoteExpression, ReadWithOrWithoutATargetAndWrittenBackOnlyWhenSet)
{
    NoteEdit moved{0.5, 1.25, 62.0};
    // These values are the ends of the allowed ranges, and the zero vibrato checks that a setting
    // of 0 is not dropped as if it were unset.
    moved.expression = expressionOf(0.0, 200.0, -24.0, 12.0);
    NoteEdit asSung{2.0, 3.0, std::nullopt};
    asSung.expression = expressionOf(std::nullopt, std::nullopt, 12.0, -12.0);
    struct Case {
        const char* json;
        std::vector<NoteEdit> expected;
        const char* written;  // noteEditsJson of the edits read
    };
    // The writer uses a fixed order of vibrato, drift, gain, formant: the first row's second note
    // has formant before gain and comes back with gain first. In the report row three notes give
    // two edits, because the third is unchanged and its null gain counts as unset.
    const Case cases[] = {
        {R"({"notes": [{"start": 0.5, "end": 1.25, "target": 62, "vibrato": 0, "drift": 200, "gain": -24, "formant": 12},
                       {"start": 2, "end": 3, "asSung": true, "formant": -12, "gain": 12}]})",
         {moved, asSung},
         "{\"notes\": [\n  {\"start\": 0.5, \"end\": 1.25, \"target\": 62, \"vibrato\": 0, \"drift\": 200, "
         "\"gain\": -24, \"formant\": 12},\n  {\"start\": 2, \"end\": 3, \"asSung\": true, \"gain\": 12, "
         "\"formant\": -12}\n]}\n"},
        // Without target or asSung the note keeps its automatic target; null is unset.
        {R"({"notes": [{"start": 1, "end": 1.5, "vibrato": 37.5, "drift": null}, {"start": 2, "end": 2.5, "gain": -6}]})",
         {expressionOnly(1.0, 1.5, expressionOf(37.5, std::nullopt, std::nullopt, std::nullopt)),
          expressionOnly(2.0, 2.5, expressionOf(std::nullopt, std::nullopt, -6.0, std::nullopt))},
         "{\"notes\": [\n  {\"start\": 1, \"end\": 1.5, \"vibrato\": 37.5},\n  {\"start\": 2, \"end\": 2.5, "
         "\"gain\": -6}\n]}\n"},
        // A report's unchanged note that carries expression keeps its
        // automatic target; an edited one keeps its own.
        {R"({"notes": [{"start": 0.1, "end": 0.7, "target": 60, "automatic": 60, "edited": false, "formant": 3},
                       {"start": 0.9, "end": 1.2, "target": 63, "automatic": 63, "edited": true, "drift": 50},
                       {"start": 1.3, "end": 1.6, "target": 64, "automatic": 64, "edited": false, "gain": null}]})",
         {expressionOnly(0.1, 0.7, expressionOf(std::nullopt, std::nullopt, std::nullopt, 3.0)),
          [] {
              // Aggregate initialisation sets only the times and the target, so the drift needs
              // its own statement. The target 63 is kept although it equals the automatic one,
              // because the report marks the note as edited.
              NoteEdit e{0.9, 1.2, 63.0};
              e.expression.drift = 50.0;
              return e;
          }()},
         "{\"notes\": [\n  {\"start\": 0.1, \"end\": 0.7, \"formant\": 3},\n  {\"start\": 0.9, \"end\": 1.2, "
         "\"target\": 63, \"drift\": 50}\n]}\n"},
        // Documents without the new fields read and write as before.
        {R"({"notes": [{"start": 0.1, "end": 0.7, "target": 60}, {"start": 5, "end": 6.5, "asSung": true}]})",
         {{0.1, 0.7, 60.0}, {5.0, 6.5, std::nullopt}},
         "{\"notes\": [\n  {\"start\": 0.1, \"end\": 0.7, \"target\": 60},\n  {\"start\": 5, \"end\": 6.5, "
         "\"asSung\": true}\n]}\n"},
    };
    // Each document goes through reading, writing and reading again. The written text is compared
    // as well as the edits, since two errors that cancel out in the round trip would otherwise not
    // show.
    for (const Case& c : cases) {
        const NoteEdits read = parseNoteEdits(c.json);
        expectSameEdits(read, c.expected, c.json);
        const std::string written = noteEditsJson(read);
        EXPECT_EQ(written, c.written) << c.json;
        expectSameEdits(parseNoteEdits(written), c.expected, written);
    }
}

// The limits are 0..200 for vibrato and drift, -24..12 for gain and -12..12 for formant, both ends
// included. A value outside is refused rather than clamped, and a value of another JSON type is
// refused even if it looks like a number, as "-6" does.
TEST(NoteExpression, ValuesOutsideTheirRangeAreRefusedNamingTheNote)
{
    struct Case {
        const char* note;  // members after start and end
        const char* message;
    };
    const Case cases[] = {
        {R"("vibrato": -0.5)", "la nota 2 tiene un vibrato fuera de 0..200 % (-0.5)."},
        {R"("vibrato": 200.01, "target": 60)", "la nota 2 tiene un vibrato fuera de 0..200 % (200.01)."},
        {R"("drift": 250, "asSung": true)", "la nota 2 tiene una deriva fuera de 0..200 % (250)."},
        {R"("drift": -1)", "la nota 2 tiene una deriva fuera de 0..200 % (-1)."},
        {R"("gain": -24.5)", "la nota 2 tiene una ganancia fuera de -24..12 dB (-24.5)."},
        {R"("gain": 12.5)", "la nota 2 tiene una ganancia fuera de -24..12 dB (12.5)."},
        {R"("formant": 13)", "la nota 2 tiene un formante fuera de -12..12 semitonos (13)."},
        {R"("formant": -12.25)", "la nota 2 tiene un formante fuera de -12..12 semitonos (-12.25)."},
        {R"("gain": "-6")", "la nota 2 necesita un numero en \"gain\" (dB)."},
        {R"("vibrato": true)", "la nota 2 necesita un numero en \"vibrato\" (%)."},
        // Without expression the old rule stands, and asSung false is no way round it.
        {R"("gain": null)", "la nota 2 necesita \"target\" (nota MIDI) o \"asSung\": true."},
        {R"("asSung": false, "gain": -6)", "la nota 2 necesita \"target\" (nota MIDI) o \"asSung\": true."},
        {R"("target": 130, "gain": -6)", "la nota 2 tiene un destino fuera de 0..127 (130)."},
    };
    for (const Case& c : cases) {
        // The first note is valid, its gain of 0 being enough without a target, so a message that
        // names note 2 proves the position is counted and not fixed at 1.
        const std::string json = std::string(R"({"notes": [{"start": 0, "end": 1, "gain": 0}, {"start": 1, "end": 2, )") +
                                 c.note + "}]}";
        std::string message;
        try {
            parseNoteEdits(json);
        } catch (const NoteEditsError& e) {
            message = e.what();
        }
        EXPECT_EQ(message, c.message) << json;
    }
    // The ends of each range are allowed.
    const NoteEdits ends = parseNoteEdits(
        R"({"notes": [{"start": 0, "end": 1, "vibrato": 0, "drift": 0, "gain": -24, "formant": -12},
                      {"start": 1, "end": 2, "vibrato": 200, "drift": 200, "gain": 12, "formant": 12}]})");
    EXPECT_EQ(ends.notes.size(), 2u);
}

// Both ends are inclusive frame indices. At 5 ms per frame, 100 to 199 covers 100 * 0.005 = 0.5 s
// up to 200 * 0.005 = 1.0 s.
NoteSegment segmentOver(size_t first, size_t last)
{
    NoteSegment segment;
    segment.first = first;
    segment.last = last;
    return segment;
}

// Without melody each edit picks one note and may lose it to an edit with more overlap. With
// melody each note picks its edit, so one edit can serve several notes.
TEST(AssignNoteEdits, EachEditTakesTheNoteItOverlapsMostOrEachNoteItsMelodyNote)
{
    // Notes over 0.5..1.0 s, 1.0..1.5 s and 2.0..2.5 s.
    const std::vector<NoteSegment> segments = {segmentOver(100, 199), segmentOver(200, 299), segmentOver(400, 499)};
    using Assigned = std::vector<std::optional<size_t>>;
    struct Case {
        const char* name;
        std::vector<NoteEdit> edits;
        bool melody;
        // One entry per segment holding the index of its edit, or empty when no edit applies.
        Assigned expected;
        // Counts edits that overlap no note at all. An edit that loses its note to another is not
        // counted: 2.1..2.2 s loses to 2.0..2.5 s and the count stays 0.
        size_t ignored;
    };
    // Traced overlaps: 0.9..1.45 s covers 0.1 s of the first note and 0.45 s of the second, so it
    // takes the second. In the melody row 0.4..1.6 s covers the first two notes in full, and
    // 1.4..2.6 s covers 0.1 s of the second and all of the third, which gives 0, 0, 1.
    const std::vector<Case> cases = {
        {"one note", {{0.6, 0.9, 60.0}}, false, {0, std::nullopt, std::nullopt}, 0},
        {"a span over two notes goes to the one it covers most", {{0.9, 1.45, 60.0}}, false,
         {std::nullopt, 0, std::nullopt}, 0},
        {"a span over none is ignored", {{1.6, 1.9, 60.0}, {3.0, 3.5, 60.0}}, false, Assigned(3), 2},
        {"a touching span overlaps nothing", {{1.5, 2.0, 60.0}}, false, Assigned(3), 1},
        {"the edit overlapping a note most wins", {{2.0, 2.5, 60.0}, {2.1, 2.2, 61.0}}, false,
         {std::nullopt, std::nullopt, 0}, 0},
        {"the later edit wins a tie", {{0.5, 1.0, 60.0}, {0.5, 1.0, 61.0}}, false, {1, std::nullopt, std::nullopt}, 0},
        {"a melody note sets every note it overlaps most", {{0.4, 1.6, 60.0}, {1.4, 2.6, 62.0}}, true, {0, 0, 1}, 0},
        {"a melody leaves notes without a melody note alone", {{2.1, 2.2, 62.0}, {3.0, 4.0, 64.0}}, true,
         {std::nullopt, std::nullopt, 0}, 1},
    };
    for (const Case& c : cases) {
        NoteEdits edits;
        edits.notes = c.edits;
        edits.melody = c.melody;
        const EditAssignment assignment = assignNoteEdits(segments, edits);
        EXPECT_EQ(assignment.editOfSegment, c.expected) << c.name;
        EXPECT_EQ(assignment.ignored, c.ignored) << c.name;
    }
}

// Three notes sung between silences, with vibrato: 62.2 over 0.2..0.8 s,
// 57.1 over 1.0..1.6 s and 64.4 over 1.8..2.4 s (A minor targets 62, 57, 64).
constexpr double kVibrato = 0.3;  // semitones peak
double melodyHz(double t)
{
    // At 5.5 cycles per second a note of 0.6 s holds 3.3 cycles, and the first note swings between
    // 61.9 and 62.5.
    const double vibrato = kVibrato * std::sin(test::kTwoPi * 5.5 * t);
    if (t >= 0.2 && t < 0.8)
        return noteFrequency(62.2 + vibrato);
    if (t >= 1.0 && t < 1.6)
        return noteFrequency(57.1 + vibrato);
    if (t >= 1.8 && t < 2.4)
        return noteFrequency(64.4 + vibrato);
    // Zero marks an unvoiced frame. The 0.2 s gaps between the notes are what splits the melody
    // into three.
    return 0.0;
}

// What one run leaves behind for checking: targetF0 and measuredF0 have the same length and share
// the frame index, so landing can subtract one from the other frame by frame.
struct EditedRun {
    EngineResult result;
    EngineJobStats stats;
    std::vector<double> targetF0;  // Hz per frame, as Synthesis received it
    std::vector<double> measuredF0;
};

// Runs the whole job with a fake vocoder whose pitch is melodyHz. The audio itself is a steady 220
// Hz tone, so the pitches checked come from the melody and not from the samples.
EditedRun runWithEdits(const EngineOptions& options, const NoteEdits& edits)
{
    test::FakeWorld world;
    world.f0At = melodyHz;
    EditedRun run;
    run.result = testing::correctTake(test::harmonicTake(16000, 2.6, [](double) { return 220.0; }), options, edits,
                                      world.calls(), nullptr, nullptr, &run.stats);
    // Without a synthesis call the vector stays empty, and callers have to check for that before
    // they index it.
    if (!world.synthesisF0.empty())
        run.targetF0 = world.synthesisF0[0];  // one block: its frames are the take's
    // Rebuilt from the same function at 5 ms per frame, so frame 40 is 0.2 s, the start of the
    // first note.
    for (size_t k = 0; k < run.targetF0.size(); ++k)
        run.measuredF0.push_back(melodyHz(static_cast<double>(k) * 0.005));
    return run;
}

// Median target note over a note's frames, leaving out the 8-frame fades;
// the largest distance of a target from that median; and the largest change
// of (target - sung) across the frames, which is 0 when the vibrato is kept;
// the largest |target - sung|.
struct NoteLanding {
    double median = 0.0;
    double spread = 0.0;
    double vibratoChange = 0.0;
    double largestShift = 0.0;
};

// The times must lie inside the run, and the span must be longer than 18 frames, because the
// median and the extremes need at least one value.
NoteLanding landing(const EditedRun& run, double from, double to)
{
    std::vector<double> notes, shifts;
    // 200 frames per second: for 0.2 to 0.8 s the span is frames 40 to 159, and the loop takes 49
    // to 150, which clears the 8-frame fades by one more frame. The end is tested as k + 9 because
    // a subtraction on size_t would wrap for small values.
    for (size_t k = static_cast<size_t>(from * 200) + 9; k + 9 < static_cast<size_t>(to * 200); ++k) {
        notes.push_back(noteNumber(run.targetF0[k]));
        shifts.push_back(noteNumber(run.targetF0[k]) - noteNumber(run.measuredF0[k]));
    }
    NoteLanding l;
    std::vector<double> sorted = notes;
    std::sort(sorted.begin(), sorted.end());
    // With an even count this is the upper of the two middle values, close enough for the
    // tolerances used below.
    l.median = sorted[sorted.size() / 2];
    for (double note : notes)
        l.spread = std::max(l.spread, std::fabs(note - l.median));
    const auto [low, high] = std::minmax_element(shifts.begin(), shifts.end());
    // A shift that is the same for the whole note gives 0 here. If the vibrato were flattened, the
    // shift would follow it in reverse and this would be near 0.6, twice the peak.
    l.vibratoChange = *high - *low;
    // The largest absolute value is always at one of the two extremes, whichever side of zero they
    // fall on.
    l.largestShift = std::max(std::fabs(*high), std::fabs(*low));
    return l;
}

// Runs the whole job and looks at the pitch handed to synthesis as well as the target reported for
// each note. Tune and natural are varied to show that an edit is applied in full even at tune 0,
// and that natural decides whether the vibrato survives the move.
TEST(CorrectTakeWithEdits, EditsLandOnTheirTargetsOverTheAutomaticOnes)
{
    const EngineOptions full = test::aMinorFullCorrection();  // tune 100, natural 0
    EngineOptions noTune = full;
    noTune.tunePercent = 0.0;
    EngineOptions fullExpression = full;
    fullExpression.naturalPercent = 100.0;

    // Expected centre of each of the three notes; NAN = left as sung.
    struct Case {
        const char* name;
        EngineOptions options;
        std::vector<NoteEdit> edits;
        double centres[3];
        // The target the result reports for each note; empty where the note is left as sung, which
        // is also what an unedited note reports at tune 0.
        std::optional<double> reported[3];
        size_t ignored;
    };
    // The span 0.5..1.1 s covers 0.3 s of the first note and 0.1 s of the second, so the first
    // moves. The span 0.85..0.95 s lies in the silence between them and is the one ignored edit.
    const Case cases[] = {
        {"no edits", full, {}, {62, 57, 64}, {62.0, 57.0, 64.0}, 0},
        {"up two semitones", full, {{0.2, 0.8, 64.0}}, {64, 57, 64}, {64.0, 57.0, 64.0}, 0},
        {"down three semitones", full, {{1.0, 1.6, 54.0}}, {62, 54, 64}, {62.0, 54.0, 64.0}, 0},
        {"by cents", full, {{1.8, 2.4, 64.37}}, {62, 57, 64.37}, {62.0, 57.0, 64.37}, 0},
        {"as sung", full, {{1.0, 1.6, std::nullopt}}, {62, NAN, 64}, {62.0, std::nullopt, 64.0}, 0},
        {"a span over two notes moves the one it covers most", full, {{0.5, 1.1, 60.0}}, {60, 57, 64},
         {60.0, 57.0, 64.0}, 0},
        {"a span over none changes nothing", full, {{0.85, 0.95, 70.0}}, {62, 57, 64}, {62.0, 57.0, 64.0}, 1},
        {"tune 0 moves only the edited note, in full", noTune, {{0.2, 0.8, 65.0}}, {65, NAN, NAN},
         {65.0, std::nullopt, std::nullopt}, 0},
        {"natural 100 keeps the moved note's vibrato", fullExpression, {{0.2, 0.8, 60.5}}, {60.5, 57, 64},
         {60.5, 57.0, 64.0}, 0},
    };
    for (const Case& c : cases) {
        NoteEdits edits;
        edits.notes = c.edits;
        const EditedRun run = runWithEdits(c.options, edits);
        ASSERT_FALSE(run.targetF0.empty()) << c.name;
        // The total includes ignored edits: the row with a span over none expects one edit and one
        // ignored.
        EXPECT_EQ(run.stats.noteEdits, c.edits.size()) << c.name;
        EXPECT_EQ(run.stats.ignoredNoteEdits, c.ignored) << c.name;
        // These have to match the note times in melodyHz, or landing would measure silence.
        const double spans[3][2] = {{0.2, 0.8}, {1.0, 1.6}, {1.8, 2.4}};
        std::vector<ResultNote> notes = run.result.notes;
        ASSERT_EQ(notes.size(), 3u) << c.name;
        for (int i = 0; i < 3; ++i) {
            const NoteLanding l = landing(run, spans[i][0], spans[i][1]);
            EXPECT_EQ(notes[i].target, c.reported[i]) << c.name << " note " << i;
            // NAN is never equal to itself, so the marker has to be tested with isnan.
            if (std::isnan(c.centres[i])) {
                // Left as sung: the target is the measured pitch, vibrato and all.
                EXPECT_LT(l.largestShift, 1e-9) << c.name << " note " << i;
            } else if (c.options.naturalPercent == 0.0) {
                // Without expression every frame away from the fades is on the target.
                EXPECT_NEAR(l.median, c.centres[i], 1e-6) << c.name << " note " << i;
                EXPECT_NEAR(l.spread, 0.0, 1e-6) << c.name << " note " << i;
            } else {
                // Full expression: moved by the offset, the vibrato around it untouched.
                EXPECT_NEAR(l.median, c.centres[i], 0.02) << c.name << " note " << i;
                // The peak is 0.3 semitones, so the spread must exceed 0.24. Together with the
                // small vibratoChange this shows the swing is still there and still follows the
                // sung one.
                EXPECT_GT(l.spread, 0.8 * kVibrato) << c.name << " note " << i;
                EXPECT_LT(l.vibratoChange, 0.05) << c.name << " note " << i;
            }
        }
    }
}

// Two separate rules are checked: with pitch off an edit causes no synthesis and the samples come
// back unchanged, and asking for the analysis to be kept does not alter the result.
TEST(CorrectTakeWithEdits, PitchSwitchOffIgnoresEditsAndNoEditsIsTheJobAsBefore)
{
    test::FakeWorld world;
    world.f0At = melodyHz;
    const StereoAudio take = test::harmonicTake(16000, 2.6, [](double) { return 220.0; });
    EngineOptions off = test::aMinorFullCorrection();
    off.pitchOn = false;
    NoteEdits edits;
    edits.notes = {{0.2, 0.8, 66.0}};
    const EngineResult r = testing::correctTake(take, off, edits, world.calls());
    // Read before the later runs, which use the same fake world with pitch on.
    EXPECT_EQ(world.synthesisCalls.load(), 0);
    EXPECT_EQ(r.correctedAudio.samples, take.samples);

    const EngineOptions options = test::aMinorFullCorrection();
    const EngineResult plain = testing::correctTake(take, options, NoteEdits{}, world.calls());
    TakeAnalysis kept;
    // The last argument receives the analysis and is the only difference from the plain run, so
    // the equal audio and summary below show that filling it has no side effect.
    const EngineResult keeping =
        testing::correctTake(take, options, NoteEdits{}, world.calls(), nullptr, nullptr, nullptr, &kept);
    EXPECT_EQ(keeping.correctedAudio.samples, plain.correctedAudio.samples);
    EXPECT_EQ(keeping.originalAudio.samples, plain.originalAudio.samples);
    EXPECT_EQ(keeping.summary, plain.summary);
    // mid and voice hold one entry per frame of the take, and edges holds one entry per block.
    EXPECT_EQ(kept.mid.size(), take.frameCount());
    EXPECT_EQ(kept.voice.size(), take.frameCount());
    EXPECT_EQ(kept.edges.size(), kept.blocks.size());
}

}  // namespace
}  // namespace orv
