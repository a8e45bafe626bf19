#include "engine/job.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "engine/parameter_options.h"
#include "engine/pitch_tracking.h"
#include "engine/testing/engine_jobs.h"
#include "engine_test_support.h"

namespace orv {
namespace {

using test::failureOf;

// Each pass starts from fresh defaults and spoils one value, so a failure can only come from that
// index. The check relies on the analysis parameters holding the indices below
// kAnalysisParamCount; a parameter on the wrong side of that boundary changes its expected
// outcome.
TEST(EngineOptionsFromParameters, NonFiniteAnalysisValuesFailAndTheOthersAreNotTheEnginesConcern)
{
    for (uint32_t i = 0; i < kParamCount; ++i) {
        for (float bad : {std::numeric_limits<float>::quiet_NaN(), INFINITY, -INFINITY}) {
            ParameterValues values = defaultParameterValues();
            values[i] = bad;
            const std::string failure = failureOf([&] { engineOptionsFromParameters(values); });
            EXPECT_EQ(failure, i < kAnalysisParamCount ? kMessageInvalidSetting : "") << i;
        }
    }
}

TEST(EngineOptionsFromParameters, ClampsTruncatesAndSwitches)
{
    ParameterValues values = defaultParameterValues();
    // Tune and clean leave their ranges at opposite ends, giving 100 and 0, while 42.5 lies inside
    // and must come through with its fraction.
    values[kParamTune] = 150.0f;
    values[kParamClean] = -5.0f;
    values[kParamNatural] = 42.5f;
    values[kParamKey] = 10.9f;
    values[kParamScale] = 1.7f;
    values[kParamAutoKey] = 0.5f;
    values[kParamPitchOn] = 0.51f;
    values[kParamCleanOn] = 0.0f;
    const EngineOptions o = engineOptionsFromParameters(values);
    EXPECT_EQ(o.tunePercent, 100.0);
    EXPECT_EQ(o.cleanPercent, 0.0);
    EXPECT_EQ(o.naturalPercent, 42.5);
    EXPECT_EQ(o.tonic, 10);  // truncated, not rounded
    EXPECT_EQ(o.scale, 1);
    EXPECT_FALSE(o.autoKey);  // on only above 0.5
    EXPECT_TRUE(o.pitchOn);
    EXPECT_FALSE(o.cleanOn);

    values[kParamKey] = -3.0f;
    values[kParamScale] = 7.0f;
    EXPECT_EQ(engineOptionsFromParameters(values).tonic, 0);
    EXPECT_EQ(engineOptionsFromParameters(values).scale, 2);
}

// The defaults exist twice, in the parameter table and in the member initialisers of
// EngineOptions. Changing one without the other fails here.
TEST(EngineOptionsFromParameters, TheRecordsDefaultsAreTheParameterDefaults)
{
    const EngineOptions fromTable = engineOptionsFromParameters(defaultParameterValues());
    const EngineOptions initial;
    EXPECT_EQ(fromTable.tunePercent, initial.tunePercent);
    EXPECT_EQ(fromTable.cleanPercent, initial.cleanPercent);
    EXPECT_EQ(fromTable.naturalPercent, initial.naturalPercent);
    EXPECT_EQ(fromTable.tonic, initial.tonic);
    EXPECT_EQ(fromTable.scale, initial.scale);
    EXPECT_EQ(fromTable.autoKey, initial.autoKey);
    EXPECT_EQ(fromTable.pitchOn, initial.pitchOn);
    EXPECT_EQ(fromTable.cleanOn, initial.cleanOn);
}

// A job on a synthetic take with the stand-in vocoder.
struct Job {
    test::FakeWorld world;
    StereoAudio take;
    EngineOptions options;
    std::atomic<float> progress{0.0f};
    std::atomic<bool> cancel{false};
    std::vector<float> progressSeen;
    EngineJobStats stats;

    Job(uint32_t fs, double seconds, double hz)
    {
        take = test::harmonicTake(fs, seconds, [=](double) { return hz; });
        world.f0At = [=](double) { return hz; };
        // Reads the progress as it stands when a vocoder call is about to return. D4C has no such
        // hook and leaves no entry.
        auto record = [this] { progressSeen.push_back(progress.load()); };
        world.onHarvest = record;
        world.onCheapTrick = record;
        world.onSynthesis = record;
    }

    // Adds the final progress after the engine returns. If the engine throws, that last entry is
    // missing and the exception passes on to the test.
    EngineResult run()
    {
        EngineResult r = testing::correctTake(take, options, NoteEdits{}, world.calls(), &progress, &cancel, &stats);
        progressSeen.push_back(progress.load());
        return r;
    }
};

TEST(CorrectTake, BothCorrectionsOffGiveTheTakeAsRead)
{
    Job job(44100, 1.0, 452.0);
    // A stereo take with unequal (but centred enough) channels stays stereo.
    for (size_t i = 0; i < job.take.frameCount(); ++i)
        job.take.samples[2 * i + 1] *= 0.8f;
    job.options.pitchOn = false;
    job.options.cleanOn = false;
    const EngineResult r = job.run();
    EXPECT_EQ(r.correctedAudio.sampleRate, 44100u);
    // Exact equality of floats: folding to mono, or any gain, would show up against the right
    // channel scaled by 0.8.
    EXPECT_EQ(r.correctedAudio.samples, job.take.samples);
    EXPECT_EQ(r.originalAudio.samples, job.take.samples);
    // Only the take is analysed; a second Harvest would be the one on a corrected result.
    EXPECT_EQ(job.world.harvestCalls, 1);
    EXPECT_EQ(job.world.cheapTrickCalls, 0);
    EXPECT_EQ(job.stats.blockCount, 0u);
    EXPECT_EQ(r.bandPoints.size(), 48u);
    for (const BandPoint& b : r.bandPoints)
        EXPECT_EQ(b.cutDb, 0.0);
    // The plot shows the take's own pitch twice.
    ASSERT_FALSE(r.pitchPlotPoints.empty());
    for (const PitchPlotPoint& p : r.pitchPlotPoints)
        EXPECT_EQ(p.originalNote, p.resultNote);
    // One pitch class only: the suggested key is ambiguous.
    EXPECT_EQ(r.summary,
              "Resultado listo. Ajuste solicitado maximo: 0 cents. Tonalidad ambigua: afinacion "
              "cromatica prudente; confirma la escala. Revisa naturalidad y consonantes antes de exportar.");
}

TEST(CorrectTake, ManualKeyPullsTheNoteAndReportsIt)
{
    Job job(16000, 1.0, 452.0);
    job.options.autoKey = false;
    job.options.tonic = 9;
    job.options.scale = 2;
    job.options.tunePercent = 100.0;
    job.options.naturalPercent = 0.0;
    job.options.cleanOn = false;
    const EngineResult r = job.run();
    EXPECT_EQ(r.tonic, 9);
    EXPECT_EQ(r.scale, 2);
    EXPECT_TRUE(job.stats.flags.needsPitchChange);
    EXPECT_EQ(job.world.d4cCalls, 1);
    EXPECT_EQ(job.world.synthesisCalls, 1);
    EXPECT_EQ(job.world.harvestCalls, 2);
    // 452 Hz is 46.6 cents above A4.
    EXPECT_NEAR(job.stats.maxRequestedAdjustmentCents, 1200.0 * std::log2(452.0 / 440.0), 1e-6);
    // The adjustment is about 46.58 cents and the summary drops the fraction; rounding would print
    // 47.
    EXPECT_NE(r.summary.find("maximo: 46 cents. "), std::string::npos) << r.summary;
    // The output is mono and within the level ceiling.
    for (size_t i = 0; i < r.correctedAudio.frameCount(); ++i) {
        ASSERT_EQ(r.correctedAudio.samples[2 * i], r.correctedAudio.samples[2 * i + 1]);
        ASSERT_LE(std::fabs(r.correctedAudio.samples[2 * i]), 0.97f);
    }
}

TEST(CorrectTake, ProgressNeverDecreasesAndEndsAtOne)
{
    Job job(16000, 17.0, 300.0);  // three blocks
    job.options.autoKey = false;
    job.options.tunePercent = 100.0;
    job.progress = -1.0f;  // a value the engine never reports
    job.run();
    // Two Harvests plus one CheapTrick and one Synthesis for each of three blocks make eight
    // entries, and run adds the final one. Asserting the size first also keeps the indexing below
    // within bounds.
    ASSERT_GE(job.progressSeen.size(), 8u);
    for (size_t i = 1; i < job.progressSeen.size(); ++i)
        EXPECT_LE(job.progressSeen[i - 1], job.progressSeen[i]) << i;
    // Only the job's start is reported before the take's pitch is measured.
    EXPECT_EQ(job.progressSeen.front(), kAnalysisProgress.started);  // first Harvest
    EXPECT_EQ(job.progressSeen[1], 0.22f);       // first block's CheapTrick
    EXPECT_EQ(job.progressSeen.back(), 1.0f);
    EXPECT_EQ(job.stats.blockCount, 3u);
}

TEST(CorrectTake, CancellationAtTheCheckpoints)
{
    struct Case {
        const char* name;
        int harvestCall;  // raise cancel during this Harvest call (1 take, 2 result); 0 none
        bool duringCheapTrick, duringSynthesis;
        // CheapTrick calls expected by the time the job stops. With two blocks, 1 means the second
        // block was never analysed and 2 means both were.
        int cheapTricks;
    };
    const Case cases[] = {
        {"during the take's pitch analysis", 1, false, false, 0},
        {"during a block's envelope analysis", 0, true, false, 1},
        {"during a block's resynthesis", 0, false, true, 1},
        {"during the result's pitch analysis", 2, false, false, 2},
    };
    for (const Case& c : cases) {
        Job job(16000, 9.0, 452.0);  // two blocks
        job.options.autoKey = false;
        job.options.tunePercent = 100.0;
        job.world.onHarvest = [&] {
            if (job.world.harvestCalls == c.harvestCall)
                job.cancel = true;
        };
        if (c.duringCheapTrick)
            job.world.onCheapTrick = [&] { job.cancel = true; };
        if (c.duringSynthesis)
            job.world.onSynthesis = [&] { job.cancel = true; };
        EXPECT_EQ(failureOf([&] { job.run(); }), kMessageCancelled) << c.name;
        EXPECT_EQ(job.world.cheapTrickCalls, c.cheapTricks) << c.name;
    }
}

TEST(CorrectTake, RefusesTakesWithTooLittleVoice)
{
    Job job(16000, 1.0, 300.0);
    // Frames are 5 ms apart, so those at 0, 5, 10 and 15 ms are voiced and the one at 20 ms is
    // not. With the six-frame take below, this brackets the limit: four voiced frames are refused,
    // six are accepted.
    job.world.f0At = [](double t) { return t < 0.02 ? 300.0 : 0.0; };  // 4 of 201 frames
    EXPECT_EQ(failureOf([&] { job.run(); }), kMessageNotEnoughVoice);
    Job enough(16000, 1.0, 300.0);
    enough.world.f0At = [](double t) { return t < 0.03 ? 300.0 : 0.0; };  // 6 frames
    EXPECT_EQ(failureOf([&] { enough.run(); }), "");
}

TEST(CorrectTake, CleaningOnlyRunsBlocksWithoutResynthesis)
{
    Job job(48000, 2.0, 220.0);
    job.options.pitchOn = false;
    job.options.cleanPercent = 100.0;
    // A strong, narrow envelope peak at band 24 (1537 Hz).
    const double peakBin = std::trunc(1536.8 * 4096 / 48000);
    // 1536.8 * 4096 / 48000 is 131.1, truncated to bin 131. With an FFT size of 4096 only that bin
    // gets 1e4, which is 40 dB in power above the flat 1.0 around it.
    job.world.envelopeAt = [=](double hz) { return std::fabs(hz * 4096 / 48000 - peakBin) < 0.5 ? 1e4 : 1.0; };
    const EngineResult r = job.run();
    EXPECT_TRUE(job.stats.flags.cleaningOn);
    EXPECT_FALSE(job.stats.flags.needsPitchChange);
    // The two seconds fit in one block, and cleaning needs just its envelope, so aperiodicity and
    // synthesis are not computed.
    EXPECT_EQ(job.world.cheapTrickCalls, 1);
    EXPECT_EQ(job.world.d4cCalls, 0);
    EXPECT_EQ(job.world.synthesisCalls, 0);
    ASSERT_EQ(r.bandPoints.size(), 48u);
    // The cut must stay within the peak's own band: the other 47 have to be exactly zero, not
    // merely small.
    for (int b = 0; b < 48; ++b) {
        if (b == 24)
            EXPECT_LT(r.bandPoints[b].cutDb, -3.5);
        else
            EXPECT_EQ(r.bandPoints[b].cutDb, 0.0) << b;
    }
}

}  // namespace
}  // namespace orv
