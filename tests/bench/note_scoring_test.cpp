// The note-transcription scoring of bench/engine: COn, COnP and COnPOff on a
// hand-made fixture worked out by hand, and the note files it reads.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/engine/note_scoring.h"

namespace orv {
namespace {

// Reference notes, tab separated, with an empty line and CRLF endings.
const char* const kReference =
    "0.00\t1.00\t60\r\n"  // R1
    "2.00\t2.50\t62\r\n"  // R2
    "\r\n"
    "2.06\t2.60\t62\r\n"  // R3: shares E2's onset window with R2
    "4.00\t5.00\t65\r\n"  // R4
    "6.00\t6.20\t67\r\n"  // R5: nothing estimated near it
    "8.00\t9.00\t69\r\n";  // R6

// Estimated notes as `orv notes -o X.csv` writes them.
const char* const kEstimated =
    "0.030,1.150,60.3000\n"   // E1 R1: offset 150 ms late, within 20 % of 1 s
    "2.020,2.550,62.0000\n"   // E2: onset within 50 ms of R2 (20 ms, nearest) and R3 (40 ms)
    "1.970,2.500,62.0000\n"   // E3: onset within 50 ms of R2 only
    "4.020,4.600,65.1000\n"   // E4 R4: offset 400 ms early, over 20 % of 1 s
    "8.050,9.000,70.0000\n"   // E5 R6: onset exactly 50 ms late, a semitone sharp
    "10.000,10.500,60.0000\n" // extra
    "12.000,12.300,62.0000\n";  // extra

TEST(NoteScoring, CountsAMaximumOneToOneMatchingPerCriterion)
{
    const std::string path = ::testing::TempDir() + "orv-reference-" + std::to_string(getpid()) + ".txt";
    std::ofstream(path, std::ios::binary) << kReference;
    const std::vector<ScoredNote> reference = readNotes(path, NoteFileKind::Annotation);
    std::remove(path.c_str());
    const std::vector<ScoredNote> estimated = parseNotes(kEstimated, "ours.csv", NoteFileKind::NoteCsv);
    ASSERT_EQ(reference.size(), 6u);
    ASSERT_EQ(estimated.size(), 7u);

    // Taking the nearest onset first pairs E2 with R2 and leaves E3 and R3
    // unpaired; the maximum matching pairs E3-R2 and E2-R3. Matched pairs:
    //   COn      E1-R1 E3-R2 E2-R3 E4-R4 E5-R6  (E5's 50 ms counts)
    //   COnP     E1-R1 E3-R2 E2-R3 E4-R4        (E5 is 100 cents off)
    //   COnPOff  E1-R1 E3-R2 E2-R3              (E4's offset is 400 ms off)
    // P = m / 7, R = m / 6, F = 2m / 13.
    struct Case {
        MatchCriterion criterion;
        size_t matched;
    };
    const Case cases[] = {
        {MatchCriterion::OnsetPitchOffset, 3}, {MatchCriterion::OnsetPitch, 4}, {MatchCriterion::Onset, 5}};
    for (const Case& c : cases) {
        const NoteScore score = scoreNotes(reference, estimated, c.criterion);
        const double m = static_cast<double>(c.matched);
        EXPECT_EQ(score.matched, c.matched) << c.matched;
        EXPECT_NEAR(score.precision, m / 7.0, 1e-12) << c.matched;
        EXPECT_NEAR(score.recall, m / 6.0, 1e-12) << c.matched;
        EXPECT_NEAR(score.f, 2.0 * m / 13.0, 1e-12) << c.matched;
    }

    const NoteScore none = scoreNotes(reference, {}, MatchCriterion::Onset);
    EXPECT_EQ(none.matched, 0u);
    EXPECT_EQ(none.precision + none.recall + none.f, 0.0);
}

TEST(NoteScoring, ReadsBothAnnotationFormsAndOurCsv)
{
    struct Case {
        const char* text;
        NoteFileKind kind;
        std::vector<ScoredNote> notes;
    };
    const Case cases[] = {
        {"0.13\t0.25\t51.06\n\n  0.35 0.64  47.79\n", NoteFileKind::Annotation,
         {{0.13, 0.25, 51.06}, {0.35, 0.64, 47.79}}},
        // onset,hz,duration: 440 Hz is MIDI 69, each octave 12 more.
        {"0.5,440,0.25\r\n1.0, 220.0 ,0.5\n\n2,880,1\n", NoteFileKind::Annotation,
         {{0.5, 0.75, 69.0}, {1.0, 1.5, 57.0}, {2.0, 3.0, 81.0}}},
        {"0.030,1.150,60.3000\n", NoteFileKind::NoteCsv, {{0.03, 1.15, 60.3}}},
        {"\n \n", NoteFileKind::Annotation, {}},
    };
    for (const Case& c : cases) {
        const std::vector<ScoredNote> notes = parseNotes(c.text, "notes", c.kind);
        ASSERT_EQ(notes.size(), c.notes.size()) << c.text;
        for (size_t i = 0; i < notes.size(); ++i) {
            EXPECT_NEAR(notes[i].onset, c.notes[i].onset, 1e-12) << c.text;
            EXPECT_NEAR(notes[i].offset, c.notes[i].offset, 1e-12) << c.text;
            EXPECT_NEAR(notes[i].midi, c.notes[i].midi, 1e-12) << c.text;
        }
    }
}

TEST(NoteScoring, RefusesMalformedLinesNamingFileAndLine)
{
    struct Case {
        const char* text;
        NoteFileKind kind;
        const char* message;
    };
    const Case cases[] = {
        {"0.1\t0.2\t50\n0.3\t0.4\n", NoteFileKind::Annotation,
         "ref.txt, linea 2: se esperan tres numeros: inicio fin nota_midi"},
        {"0.1 0.2 50\n\n0.3,0.4,50\n", NoteFileKind::Annotation,
         "ref.txt, linea 3: se esperan tres numeros: inicio fin nota_midi"},
        {"0.1 0.2 La3\n", NoteFileKind::Annotation, "ref.txt, linea 1: se esperan tres numeros: inicio fin nota_midi"},
        {"0.1,220,0.2\n0.5,0,0.25\n", NoteFileKind::Annotation, "ref.txt, linea 2: la frecuencia debe ser positiva"},
        {"0.5 0.4 60\n", NoteFileKind::Annotation,
         "ref.txt, linea 1: el inicio debe ser 0 o mas y el fin, posterior al inicio"},
        {"start,end,midi\n", NoteFileKind::NoteCsv, "ref.txt, linea 1: se esperan tres numeros: inicio,fin,nota_midi"},
        {"0.5 0.6 60\n", NoteFileKind::NoteCsv, "ref.txt, linea 1: se esperan tres numeros: inicio,fin,nota_midi"},
        {"0.5,0.6,60,\n", NoteFileKind::NoteCsv, "ref.txt, linea 1: se esperan tres numeros: inicio,fin,nota_midi"},
        {"0.5,0.6,inf\n", NoteFileKind::NoteCsv, "ref.txt, linea 1: se esperan tres numeros: inicio,fin,nota_midi"},
    };
    for (const Case& c : cases) {
        std::string message;
        try {
            parseNotes(c.text, "ref.txt", c.kind);
        } catch (const std::runtime_error& e) {
            message = e.what();
        }
        EXPECT_EQ(message, c.message) << c.text;
    }
}

}  // namespace
}  // namespace orv
