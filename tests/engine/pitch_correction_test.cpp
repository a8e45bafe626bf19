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

TEST(ProcessingBlocks, EightSecondHopsWithQuarterSecondMargins)
{
    const int fs = 16000;
    const size_t hop = 8 * fs, margin = fs / 4;
    const auto one = planProcessingBlocks(hop, fs);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].start, 0u);
    EXPECT_EQ(one[0].end, hop);
    EXPECT_FALSE(one[0].fadesIn);
    EXPECT_FALSE(one[0].fadesOut);

    const auto two = planProcessingBlocks(hop + 1, fs);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].end, hop + 1);
    EXPECT_FALSE(two[0].fadesOut);
    EXPECT_EQ(two[1].start, hop - margin);
    EXPECT_EQ(two[1].end, hop + 1);
    EXPECT_TRUE(two[1].fadesIn);

    // Inside a long take the weights of neighbouring blocks cross linearly and
    // their sum is nearly 1 across the half-second overlap.
    const auto three = planProcessingBlocks(3 * hop, fs);
    ASSERT_EQ(three.size(), 3u);
    EXPECT_EQ(three[1].start, hop - margin);
    EXPECT_EQ(three[1].end, 2 * hop + margin);
    for (size_t s = hop - margin; s < hop + margin; s += 97) {
        const double out = blockWeight(three[0], s - three[0].start, margin);
        const double in = blockWeight(three[1], s - three[1].start, margin);
        EXPECT_NEAR(in, static_cast<double>(s - (hop - margin)) / (2.0 * margin), 1e-12);
        EXPECT_NEAR(out + in, 1.0, 1.0 / (2.0 * margin) + 1e-12);
    }
    EXPECT_EQ(blockWeight(three[1], margin * 3, margin), 1.0);
}

struct BlockRun {
    test::FakeWorld world;
    StereoAudio take;
    F0Track track;
    BlockSums sums;
    std::atomic<float> progress{0.25f};
    std::atomic<bool> cancel{false};
    std::vector<float> progressSeen;
};

TEST(RunProcessingBlocks, CopyPathReproducesTheMidSignalThroughTheCrossfades)
{
    const int fs = 16000;
    BlockRun run;
    run.take = test::harmonicTake(fs, 17.3, [](double) { return 220.0; });
    const size_t n = run.take.frameCount();
    std::vector<double> mid(n);
    for (size_t i = 0; i < n; ++i)
        mid[i] = run.take.samples[2 * i];
    run.track.f0.assign(static_cast<size_t>(GetSamplesForHarvest(fs, static_cast<int>(n), 5.0)), 220.0);
    run.world.onCheapTrick = [&] { run.progressSeen.push_back(run.progress.load()); };
    JobFlags flags;
    flags.cleaningOn = true;
    const size_t blocks = runProcessingBlocks(run.world.calls(), mid.data(), n, fs, run.track,
                                              run.track.f0, flags, {}, &run.sums, &run.progress,
                                              &run.cancel);
    EXPECT_EQ(blocks, 3u);
    EXPECT_EQ(run.world.cheapTrickCalls, 3);
    EXPECT_EQ(run.world.d4cCalls, 0);
    EXPECT_EQ(run.world.synthesisCalls, 0);
    EXPECT_EQ(run.world.cheapTrickLengths, (std::vector<int>{8 * fs + fs / 4, 8 * fs + fs / 2,
                                                             static_cast<int>(n - 16 * fs + fs / 4)}));
    for (size_t i = 0; i < n; ++i)
        ASSERT_NEAR(run.sums.output[i] / run.sums.weight[i], mid[i], 1e-12) << i;
    // Progress rises per block and ends at 0.25 + 0.68.
    EXPECT_FLOAT_EQ(run.progress.load(), 0.93f);
    EXPECT_EQ(run.progressSeen.size(), 3u);
    EXPECT_LT(run.progressSeen[0], run.progressSeen[1]);
    EXPECT_LT(run.progressSeen[1], run.progressSeen[2]);

    StereoAudio out = run.take;
    blendVoiced(run.sums, mid.data(), n, run.track, fs, &out);
    for (size_t i = 0; i < n; ++i) {
        ASSERT_NEAR(out.samples[2 * i], mid[i], 1e-6);
        ASSERT_EQ(out.samples[2 * i], out.samples[2 * i + 1]);
    }
}

TEST(RunProcessingBlocks, CancellationStopsAtTheBlockCheckpoints)
{
    const int fs = 16000;
    struct Case {
        const char* name;
        int cancelOn;  // 0 CheapTrick, 1 D4C, 2 Synthesis
        int cheapTricks, synthesises;
    };
    const Case cases[] = {
        {"after the envelope analysis", 0, 1, 0},
        {"after the aperiodicity analysis", 1, 1, 0},
        {"after resynthesis of the first block", 2, 1, 1},
    };
    for (const Case& c : cases) {
        BlockRun run;
        const size_t n = 10 * fs;
        std::vector<double> mid(n, 0.1);
        run.track.f0.assign(static_cast<size_t>(GetSamplesForHarvest(fs, static_cast<int>(n), 5.0)), 220.0);
        std::vector<double> target(run.track.f0.size(), 230.0);
        auto raise = [&] { run.cancel = true; };
        (c.cancelOn == 0 ? run.world.onCheapTrick : c.cancelOn == 1 ? run.world.onD4C : run.world.onSynthesis) = raise;
        JobFlags flags;
        flags.needsPitchChange = true;
        try {
            runProcessingBlocks(run.world.calls(), mid.data(), n, fs, run.track, target, flags, {},
                                &run.sums, &run.progress, &run.cancel);
            ADD_FAILURE() << c.name << ": not cancelled";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), kMessageCancelled) << c.name;
        }
        EXPECT_EQ(run.world.cheapTrickCalls, c.cheapTricks) << c.name;
        EXPECT_EQ(run.world.synthesisCalls, c.synthesises) << c.name;
        EXPECT_FLOAT_EQ(run.progress.load(), 0.25f) << c.name;
    }
}

TEST(BlendVoiced, UnvoicedStretchesKeepTheMidSignalAndNonFiniteFails)
{
    const int fs = 16000;
    const size_t n = fs / 2;
    std::vector<double> mid(n, 0.2);
    F0Track track;
    track.f0.assign(101, 0.0);
    for (size_t k = 40; k < 101; ++k)
        track.f0[k] = 200.0;
    BlockSums sums;
    sums.output.assign(n, 0.5);
    sums.weight.assign(n, 1.0);
    StereoAudio out;
    out.sampleRate = fs;
    blendVoiced(sums, mid.data(), n, track, fs, &out);
    EXPECT_FLOAT_EQ(out.samples[2 * 10 * 80], 0.2f);  // frame 10: unvoiced around
    EXPECT_FLOAT_EQ(out.samples[2 * 60 * 80], 0.5f);  // frame 60: voiced around
    EXPECT_FLOAT_EQ(out.samples[2 * 38 * 80], static_cast<float>(2.0 / 7.0 * 0.5 + 5.0 / 7.0 * 0.2));

    sums.output[123] = std::nan("");
    sums.weight[123] = 1.0;
    try {
        blendVoiced(sums, mid.data(), n, track, fs, &out);
        ADD_FAILURE() << "a NaN was blended";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), kMessageInvalidEngineAudio);
    }
}

}  // namespace
}  // namespace orv
