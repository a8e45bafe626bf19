/*
 * Checks how a key is chosen from a pitch track and which degrees a scale admits. trackWithCounts
 * turns pitch class counts into an F0 track, and the key tests pass it to suggestKey with a manual
 * tonic and scale and an automatic flag, then compare the key, the scale used for snapping and the
 * confidence. The manual arguments differ from the automatic answer, so a result shows which of
 * the two was used.
 */
#include "engine/key_suggestion.h"

#include <gtest/gtest.h>

#include <vector>

namespace orv {
namespace {

// Track with the given number of frames per pitch class (octave of middle C).
F0Track trackWithCounts(const std::vector<std::pair<int, int>>& classCounts)
{
    F0Track t;
    // For {{0, 90}, {4, 10}} this gives 90 frames of note 60 and 10 of note 64, plus the unvoiced
    // one. An empty list leaves just that one, which is the case of no usable frames.
    for (const auto& [pitchClass, frames] : classCounts)
        for (int i = 0; i < frames; ++i)
            t.f0.push_back(noteFrequency(60.0 + pitchClass));
    t.f0.push_back(0.0);  // unvoiced frames never count
    return t;
}

TEST(SuggestKey, ScoresTiesAndConfidence)
{
    const bool on = true;
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> counts;
        int tonic, scale, snapping;
        double confidence;
    };
    std::vector<std::pair<int, int>> even3, even2;
    for (int p = 0; p < 12; ++p) {
        even3.emplace_back(p, 3);
        even2.emplace_back(p, 2);
    }
    const Case cases[] = {
        {"no usable frames: manual key, chromatic snapping", {}, 4, 1, 0, 0.0},
        {"evenly spread, 3 per class: every key below -1", even3, 0, 2, 0, 0.0},
        {"evenly spread, 2 per class: all tie at -0.95", even2, 0, 1, 0, 0.0},
        {"white keys only: C major before A minor",
         {{0, 5}, {2, 5}, {4, 5}, {5, 5}, {7, 5}, {9, 5}, {11, 5}}, 0, 1, 0, 0.0},
        {"only C: C major before C minor", {{0, 40}}, 0, 1, 0, 0.0},
        {"C 90 % and E 10 %", {{0, 90}, {4, 10}}, 0, 1, 1, 0.2},
    };
    for (const Case& c : cases) {
        const KeyResult k = suggestKey(trackWithCounts(c.counts), 4, 1, on);
        EXPECT_EQ(k.tonic, c.tonic) << c.name;
        EXPECT_EQ(k.scale, c.scale) << c.name;
        EXPECT_EQ(k.snappingScale, c.snapping) << c.name;
        EXPECT_NEAR(k.keyConfidence, c.confidence, 1e-12) << c.name;
    }
}

TEST(SuggestKey, ManualKeyIsKeptAndConfidenceStillComputed)
{
    const F0Track track = trackWithCounts({{0, 90}, {4, 10}});
    const KeyResult k = suggestKey(track, 9, 1, false);
    EXPECT_EQ(k.tonic, 9);
    EXPECT_EQ(k.scale, 1);
    EXPECT_EQ(k.snappingScale, 1);
    EXPECT_NEAR(k.keyConfidence, 0.2, 1e-12);

    const KeyResult chromatic = suggestKey(track, 2, 0, false);
    EXPECT_EQ(chromatic.snappingScale, 0);
    // With auto_key on a low confidence falls back to chromatic snapping only.
    const KeyResult ambiguous = suggestKey(trackWithCounts({{0, 40}}), 2, 2, true);
    EXPECT_EQ(ambiguous.scale, 1);
    EXPECT_EQ(ambiguous.snappingScale, 0);
}

TEST(SuggestKey, FindsAMinorFromAMinorMelody)
{
    // A-minor melody leaning on its tonic: A dominates, then C D E G F B.
    const KeyResult k = suggestKey(
        trackWithCounts({{9, 600}, {0, 40}, {2, 30}, {4, 50}, {7, 20}, {5, 20}, {11, 10}}), 0, 0,
        true);
    // The seven classes fit C major as well as A minor, and equal counts pick C major in the table
    // above, so the weight of A, 600 of 770 frames, is what tips the answer.
    EXPECT_EQ(k.tonic, 9);
    EXPECT_EQ(k.scale, 2);
    EXPECT_EQ(k.snappingScale, 2);
    EXPECT_GE(k.keyConfidence, 0.15);
}

TEST(ScaleDegrees, MajorMinorAndChromatic)
{
    const int major[] = {0, 2, 4, 5, 7, 9, 11};
    const int minor[] = {0, 2, 3, 5, 7, 8, 10};
    int majorCount = 0, minorCount = 0;
    // Two octaves, so each scale's seven degrees are met twice and give 14. The negative half
    // shows that degrees wrap by octave, -1 counting as 11.
    for (int d = -12; d < 12; ++d) {
        majorCount += scaleAllowsDegree(kScaleMajor, d);
        minorCount += scaleAllowsDegree(kScaleMinor, d);
        EXPECT_TRUE(scaleAllowsDegree(kScaleChromatic, d));
    }
    EXPECT_EQ(majorCount, 14);
    EXPECT_EQ(minorCount, 14);
    for (int d : major)
        EXPECT_TRUE(scaleAllowsDegree(kScaleMajor, d));
    for (int d : minor)
        EXPECT_TRUE(scaleAllowsDegree(kScaleMinor, d - 12));
}

}  // namespace
}  // namespace orv
