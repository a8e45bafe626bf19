#include "engine/pitch_correction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "engine_test_support.h"

namespace orv {
namespace {

F0Track trackOfNotes(const std::vector<double>& notes)
{
    F0Track t;
    for (double m : notes)
        t.f0.push_back(m > 0.0 ? noteFrequency(m) : 0.0);
    return t;
}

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
            EXPECT_NEAR(notes[1], 61.4 - 0.4 * 2.0 / 8.0, 1e-9);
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
        EXPECT_NEAR(notes[20], c.expected, 1e-9) << c.name;
    }
}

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
    ASSERT_EQ(segmentNotes(track).size(), 1u);

    const auto flat = targetNotes(track, 9, kScaleMinor, 100.0f, 0.0f);
    for (size_t u = 7; u + 7 < sung.size(); ++u)
        EXPECT_NEAR(flat[u], 69.0, 1e-9) << u;

    const auto natural = targetNotes(track, 9, kScaleMinor, 100.0f, 100.0f);
    const double median = segmentNotes(track)[0].medianNote;
    for (size_t u = 30; u + 30 < sung.size(); ++u) {
        // Movement around the local mean survives unchanged; the centre moves by
        // the offset and one fifth of the drift goes.
        const double shift = natural[u] - sung[u];
        double mean = 0.0;
        for (size_t w = u - 18; w <= u + 18; ++w)
            mean += sung[w];
        mean /= 37.0;
        EXPECT_NEAR(shift, (69.0 - median) - 0.2 * (mean - median), 1e-9) << u;
    }
}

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
    target[1] = noteFrequency(60.0009);
    EXPECT_FALSE(needsPitchChange(track, target));
    target[2] = noteFrequency(62.499);
    EXPECT_TRUE(needsPitchChange(track, target));
    EXPECT_NEAR(maxRequestedAdjustmentCents(track, target), 49.9, 1e-6);
}

}  // namespace
}  // namespace orv
