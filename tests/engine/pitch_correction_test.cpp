/*
 * Checks the curve of target pitches that the correction asks for, on sung curves written as note
 * numbers with 5 ms per frame. trackOfNotes() turns the numbers into Hz, segmentNotes() finds the
 * notes, buildTargetCurve() moves them, and the result goes back to note numbers, where offsets
 * are in semitones. Expected values are worked out here from the fades, the local mean and the
 * kept shares of the movement. Further tests cover the per-note expression curves and the decision
 * whether the pitch changes at all.
 */
#include "engine/pitch_correction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "engine_test_support.h"

namespace orv {
namespace {

// A note of 0 stands for an unvoiced frame and becomes 0 Hz, which is also how the tests put gaps
// between notes.
F0Track trackOfNotes(const std::vector<double>& notes)
{
    F0Track t;
    for (double m : notes)
        t.f0.push_back(m > 0.0 ? noteFrequency(m) : 0.0);
    return t;
}

// Runs segmentation and target together, so a result depends on both. Unvoiced frames stay 0
// instead of going through noteNumber().
std::vector<double> targetNotes(const F0Track& track, int tonic, int scale, double tune, double natural,
                                bool pitchOn = true)
{
    const std::vector<double> target =
        buildTargetCurve(track, segmentNotes(track), tonic, scale, tune, natural, pitchOn);
    std::vector<double> notes;
    for (double f : target)
        notes.push_back(f > 0.0 ? noteNumber(f) : 0.0);
    return notes;
}

// The correction fades in over 8 frames and out over 8, so 16 frames are just enough to reach the
// full offset. A note of 15 frames must keep its sung pitch.
TEST(BuildTargetCurve, OnlySegmentsOfSixteenFramesOrMoreAreCorrected)
{
    for (size_t length : {size_t{15}, size_t{16}}) {
        const F0Track track = trackOfNotes(std::vector<double>(length, 61.4));
        const auto notes = targetNotes(track, 0, kScaleChromatic, 100.0f, 0.0f);
        if (length == 15) {
            for (size_t u = 0; u < length; ++u)
                EXPECT_DOUBLE_EQ(notes[u], noteNumber(track.f0[u]));
        } else {
            // Offset -0.4 to C sharp; the end frames move one eighth of it.
            EXPECT_NEAR(notes[0], 61.4 - 0.4 / 8.0, 1e-9);
            EXPECT_NEAR(notes[15], 61.4 - 0.4 / 8.0, 1e-9);
            // Frame u of the fade-in has the weight (u + 1) / 8, so frame 1 moves by 2/8 of -0.4,
            // to 61.3.
            EXPECT_NEAR(notes[1], 61.4 - 0.4 * 2.0 / 8.0, 1e-9);
            // Frame 7 ends the fade-in and frame 8 begins the fade-out, both at full weight.
            EXPECT_NEAR(notes[7], 61.0, 1e-9);
            EXPECT_NEAR(notes[8], 61.0, 1e-9);
        }
    }
}

TEST(BuildTargetCurve, ChoosesTheNearestNoteOfTheSnappingScale)
{
    struct Case {
        const char* name;
        double median;
        int tonic, scale;
        double expected;
    };
    // Notes outside the scale are kept when sung close enough to them. The cases put that limit
    // between 30 cents, which stays, and 35 cents, which goes to the nearest scale note.
    const Case cases[] = {
        {"A minor: 61.4 goes to D, not C sharp or C", 61.4, 9, kScaleMinor, 62.0},
        {"halfway between two notes goes lower", 60.5, 0, kScaleChromatic, 60.0},
        {"halfway between two scale notes a semitone apart goes lower", 64.5, 0, kScaleMajor, 64.0},
        {"A minor: D sharp 35 cents flat goes to D", 62.65, 9, kScaleMinor, 62.0},
        {"chromatic rounds to nearest", 69.3, 9, kScaleChromatic, 69.0},
        {"A minor: leading tone G sharp sung in tune stays", 68.0, 9, kScaleMinor, 68.0},
        {"A minor: G sharp 25 cents flat stays", 67.75, 9, kScaleMinor, 68.0},
        {"A minor: G sharp 30 cents sharp stays", 68.3, 9, kScaleMinor, 68.0},
        {"A minor: G sharp 40 cents sharp goes to A", 68.4, 9, kScaleMinor, 69.0},
        {"A minor: G sharp 40 cents flat goes to G", 67.6, 9, kScaleMinor, 67.0},
        {"C major: C sharp sung in tune stays", 61.0, 0, kScaleMajor, 61.0},
        {"C major: F sharp - 0.2 stays on F sharp", 65.8, 0, kScaleMajor, 66.0},
        {"C major: F sharp - 0.35 goes to F", 65.65, 0, kScaleMajor, 65.0},
    };
    for (const Case& c : cases) {
        const auto notes = targetNotes(trackOfNotes(std::vector<double>(40, c.median)), c.tonic,
                                       c.scale, 100.0f, 0.0f);
        // Frame 20 of 40 lies outside both fades, so it carries the full offset.
        EXPECT_NEAR(notes[20], c.expected, 1e-9) << c.name;
    }
}

// Drift is in semitones per second and counts from the first frame, so the median of a drifting
// note differs from centre. At 5.5 Hz one vibrato period lasts about 36.4 frames.
std::vector<double> vibratoNote(size_t frames, double centre, double drift, double depth)
{
    std::vector<double> notes(frames);
    for (size_t u = 0; u < frames; ++u) {
        const double t = static_cast<double>(u) * 0.005;
        notes[u] = centre + drift * t + depth * std::sin(test::kTwoPi * 5.5 * t);
    }
    return notes;
}

TEST(BuildTargetCurve, ExactLandingWithoutExpressionAndVibratoKeptWithFullExpression)
{
    // 1.2 s note near A4 +20 cents with a slow drift and 5.5 Hz vibrato of +-0.3 semitone.
    const std::vector<double> sung = vibratoNote(240, 69.2, 0.1, 0.3);
    const F0Track track = trackOfNotes(sung);
    // The checks below read segment 0 as the whole note, so any other split has to stop the test
    // here.
    ASSERT_EQ(segmentNotes(track).size(), 1u);

    const auto flat = targetNotes(track, 9, kScaleMinor, 100.0f, 0.0f);
    // Frames 7 to 232 are those at full weight, between the two fades.
    for (size_t u = 7; u + 7 < sung.size(); ++u)
        EXPECT_NEAR(flat[u], 69.0, 1e-9) << u;

    const auto natural = targetNotes(track, 9, kScaleMinor, 100.0f, 100.0f);
    const double median = segmentNotes(track)[0].medianNote;
    // A margin of 30 frames keeps the window of 18 frames on each side within the note and clear
    // of the fades.
    for (size_t u = 30; u + 30 < sung.size(); ++u) {
        // Movement around the local mean survives unchanged; the centre moves by
        // the offset and one fifth of the drift goes.
        const double shift = natural[u] - sung[u];
        double mean = 0.0;
        // 37 frames are about one vibrato period, so the mean follows the drift and almost leaves
        // out the vibrato.
        for (size_t w = u - 18; w <= u + 18; ++w)
            mean += sung[w];
        mean /= 37.0;
        EXPECT_NEAR(shift, (69.0 - median) - 0.2 * (mean - median), 1e-9) << u;
    }
}

// Three notes with drift and vibrato; the middle one's expression set by hand.
TEST(BuildTargetCurve, ANotesOwnVibratoAndDriftKeepTheirShareWhateverTuneAndTheNeighboursStay)
{
    // The gaps of 20 unvoiced frames separate the notes, and the middle one covers frames 220 to
    // 459.
    std::vector<double> sung = vibratoNote(200, 57.1, 0.3, 0.3);
    sung.resize(220, 0.0);
    const std::vector<double> middle = vibratoNote(240, 69.2, 0.2, 0.3);
    sung.insert(sung.end(), middle.begin(), middle.end());
    sung.resize(sung.size() + 20, 0.0);
    const std::vector<double> last = vibratoNote(200, 64.1, -0.2, 0.3);
    sung.insert(sung.end(), last.begin(), last.end());
    const F0Track track = trackOfNotes(sung);
    const std::vector<NoteSegment> segments = segmentNotes(track);
    ASSERT_EQ(segments.size(), 3u);
    const NoteSegment& edited = segments[1];

    struct Case {
        const char* name;
        std::optional<double> target;  // of the middle note; empty = left as sung
        std::optional<double> vibrato, drift;
        double tune;
    };
    const Case cases[] = {
        {"vibrato 0 flattens it", 69.0, 0.0, std::nullopt, 85.0},
        {"vibrato 200 doubles it", 69.0, 200.0, std::nullopt, 85.0},
        {"drift 0 flattens the wander of the mean", 69.0, std::nullopt, 0.0, 85.0},
        {"both, with a small tune", 69.0, 50.0, 150.0, 20.0},
        {"a note left as sung keeps its centre", std::nullopt, 0.0, 0.0, 85.0},
    };
    for (const Case& c : cases) {
        // Both runs get the same target notes and differ only in the middle note's expression, so
        // a difference between the curves comes from that alone.
        std::vector<SegmentTarget> plain(3), own(3);
        plain[0].note = own[0].note = 57.0;
        plain[1].note = own[1].note = c.target;
        plain[2].note = own[2].note = 64.0;
        own[1].expression.vibrato = c.vibrato;
        own[1].expression.drift = c.drift;
        const double natural = 30.0;
        const std::vector<double> before = buildTargetCurve(track, segments, plain, c.tune, natural);
        const std::vector<double> after = buildTargetCurve(track, segments, own, c.tune, natural);
        // The other notes are the same to the bit.
        for (size_t u = 0; u < track.frameCount(); ++u) {
            if (u < edited.first || u > edited.last) {
                ASSERT_EQ(after[u], before[u]) << c.name << " frame " << u;
            }
        }
        // Away from the fades: the kept shares of (m - mean) and (mean - median)
        // are those asked for, or the knobs' when unset.
        const double median = edited.medianNote;
        // A note left as sung has no correction, so its centre stays and an unset share would keep
        // all of its movement.
        const double amount = c.target ? c.tune * 0.01 : 0.0;
        // A note moves by at most 1.5 semitones, however far away its target is.
        const double offset = c.target ? std::clamp(*c.target - median, -1.5, 1.5) : 0.0;
        // Unset, the share follows from tune and natural: 85 and 30 keep 1 - 0.85 * 0.7 = 0.405 of
        // the vibrato and, on the next line, 1 - 0.85 * 0.76 = 0.354 of the drift. A share set on
        // the note replaces this, so with tune 20 a vibrato of 50 still means 0.5.
        const double keptVibrato = c.vibrato ? *c.vibrato * 0.01 : 1.0 - amount * (1.0 - natural * 0.01);
        const double keptDrift = c.drift ? *c.drift * 0.01 : 1.0 - amount * (1.0 - 0.8 * natural * 0.01);
        for (size_t u = edited.first + 30; u + 30 <= edited.last; ++u) {
            const double m = sung[u];
            double mean = 0.0;
            for (size_t w = u - 18; w <= u + 18; ++w)
                mean += sung[w];
            mean /= 37.0;
            // The three parts add up: the centre with its offset, the wander of the local mean
            // around the median, and the vibrato around that mean.
            const double expected = median + amount * offset + keptDrift * (mean - median) + keptVibrato * (m - mean);
            ASSERT_NEAR(noteNumber(after[u]), expected, 1e-9) << c.name << " frame " << u;
        }
    }
}

// A field that is unset or 0 on all notes gives an empty curve, so a caller must check for that
// before indexing by frame.
TEST(NoteExpressionCurve, FadesWithTheCorrectionAndIsEmptyWhenNothingIsSet)
{
    const F0Track track = trackOfNotes(std::vector<double>(100, 60.0));
    NoteSegment a, b;
    a.first = 10;
    a.last = 39;
    b.first = 50;
    b.last = 89;
    // Targets go with the segments by position: the first belongs to a, the second to b.
    std::vector<SegmentTarget> targets(2);
    EXPECT_TRUE(noteExpressionCurve({a, b}, targets, track.frameCount(), &NoteExpression::gain).empty());
    targets[0].expression.gain = 0.0;  // set, but no change
    targets[1].expression.formant = 3.0;
    EXPECT_TRUE(noteExpressionCurve({a, b}, targets, track.frameCount(), &NoteExpression::gain).empty());
    targets[0].expression.gain = -6.0;
    const std::vector<double> gain = noteExpressionCurve({a, b}, targets, track.frameCount(), &NoteExpression::gain);
    ASSERT_EQ(gain.size(), 100u);
    EXPECT_EQ(gain[9], 0.0);
    EXPECT_DOUBLE_EQ(gain[10], -6.0 / 8.0);
    // The fade is that of the pitch correction: frame 13 is the fourth of the note and gets 4/8 of
    // -6, which is -3 dB.
    EXPECT_DOUBLE_EQ(gain[13], -6.0 * 4.0 / 8.0);
    EXPECT_DOUBLE_EQ(gain[17], -6.0);
    EXPECT_DOUBLE_EQ(gain[32], -6.0);
    EXPECT_DOUBLE_EQ(gain[39], -6.0 / 8.0);
    EXPECT_EQ(gain[40], 0.0);
    // Note b has a formant but no gain, so its frames stay at 0 in this curve.
    for (size_t u = 41; u < 100; ++u)
        EXPECT_EQ(gain[u], 0.0) << u;
    const std::vector<double> formant =
        noteExpressionCurve({a, b}, targets, track.frameCount(), &NoteExpression::formant);
    EXPECT_EQ(formant[30], 0.0);
    EXPECT_DOUBLE_EQ(formant[70], 3.0);
}

// Tune at 0 and the pitch switch off must each return the sung curve to the bit, hence the exact
// comparison of whole vectors.
TEST(BuildTargetCurve, NothingChangesWithoutTuneOrPitchSwitch)
{
    const F0Track track = trackOfNotes(vibratoNote(100, 61.4, 0.0, 0.2));
    for (auto [tune, pitchOn] : {std::pair{0.0, true}, std::pair{100.0, false}}) {
        const std::vector<double> target =
            buildTargetCurve(track, segmentNotes(track), 0, 0, tune, 0.0, pitchOn);
        EXPECT_EQ(target, track.f0);
        EXPECT_FALSE(needsPitchChange(track, target));
        EXPECT_EQ(maxRequestedAdjustmentCents(track, target), 0.0);
    }
}

TEST(PitchChange, ThresholdAndLargestAdjustment)
{
    const F0Track track = trackOfNotes({0.0, 60.0, 62.0});
    std::vector<double> target = track.f0;
    // 0.0009 semitone is 0.09 cents, too little to count as a change of pitch.
    target[1] = noteFrequency(60.0009);
    EXPECT_FALSE(needsPitchChange(track, target));
    target[2] = noteFrequency(62.499);
    EXPECT_TRUE(needsPitchChange(track, target));
    // 62.499 against 62 is 49.9 cents, the larger of the two adjustments; the unvoiced first frame
    // adds none.
    EXPECT_NEAR(maxRequestedAdjustmentCents(track, target), 49.9, 1e-6);
}

}  // namespace
}  // namespace orv
