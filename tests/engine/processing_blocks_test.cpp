#include "engine/processing_blocks.h"
#include "engine/testing/engine_jobs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "engine_test_support.h"

namespace orv {
namespace {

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
        const double out = blockWeight(three[0], s - three[0].start);
        const double in = blockWeight(three[1], s - three[1].start);
        EXPECT_NEAR(in, static_cast<double>(s - (hop - margin)) / (2.0 * margin), 1e-12);
        EXPECT_NEAR(out + in, 1.0, 1.0 / (2.0 * margin) + 1e-12);
    }
    EXPECT_EQ(blockWeight(three[1], margin * 3), 1.0);
}

struct BlockRun {
    test::FakeWorld world;
    StereoAudio take;
    F0Track track;
    StereoAudio output;
    std::atomic<float> progress{0.25f};
    std::atomic<bool> cancel{false};
    std::vector<float> progressSeen;
};

// With cleaning only, every block is analysed for its resonances and copies
// the mid signal; joined and blended it comes back unchanged, in both
// channels, through both crossfades and a last block that does not reach a
// full hop (8 s plus one sample included).
TEST(RunProcessingBlocks, CopyPathReproducesTheMidSignalThroughTheCrossfades)
{
    const int fs = 16000;
    for (double seconds : {17.3, 8.0 + 1.0 / fs}) {
        BlockRun run;
        run.take = test::harmonicTake(fs, seconds, [](double) { return 220.0; });
        const size_t n = run.take.frameCount();
        std::vector<float> mid(n);
        for (size_t i = 0; i < n; ++i)
            mid[i] = run.take.samples[2 * i];
        run.track.f0.assign(static_cast<size_t>(GetSamplesForHarvest(fs, static_cast<int>(n), 5.0)), 220.0);
        run.world.onCheapTrick = [&] { run.progressSeen.push_back(run.progress.load()); };
        JobFlags flags;
        flags.cleaningOn = true;
        BandDepthTable table(run.track.frameCount());
        BandTotals totals;
        const ResonanceMeasurement resonance{&table, &totals, 65.0};
        const size_t blocks = runProcessingBlocks(run.world.calls(), mid.data(), n, fs, run.track, run.track.f0, {},
                                                  flags, resonance, 1, &run.output, &run.progress,
                                                  kAnalysisProgress.blocksFrom, kAnalysisProgress.blocksTo,
                                                  &run.cancel);
        const size_t expected = seconds > 16.0 ? 3 : 2;
        EXPECT_EQ(blocks, expected);
        EXPECT_EQ(run.world.cheapTrickCalls, static_cast<int>(expected));
        EXPECT_EQ(run.world.d4cCalls, 0);
        EXPECT_EQ(run.world.synthesisCalls, 0);
        if (expected == 3) {
            EXPECT_EQ(run.world.cheapTrickLengths, (std::vector<int>{8 * fs + fs / 4, 8 * fs + fs / 2,
                                                                     static_cast<int>(n - 16 * fs + fs / 4)}));
        }
        ASSERT_EQ(run.output.samples.size(), 2 * n);
        for (size_t i = 0; i < n; ++i) {
            ASSERT_NEAR(run.output.samples[2 * i], mid[i], 1e-6) << seconds << " s, sample " << i;
            ASSERT_EQ(run.output.samples[2 * i], run.output.samples[2 * i + 1]);
        }
        // Progress rises per block and ends at 0.25 + 0.68.
        EXPECT_FLOAT_EQ(run.progress.load(), 0.93f);
        ASSERT_EQ(run.progressSeen.size(), expected);
        for (size_t k = 1; k < expected; ++k)
            EXPECT_LT(run.progressSeen[k - 1], run.progressSeen[k]);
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
        std::vector<float> mid(n, 0.1f);
        run.track.f0.assign(static_cast<size_t>(GetSamplesForHarvest(fs, static_cast<int>(n), 5.0)), 220.0);
        std::vector<double> target(run.track.f0.size(), 230.0);
        auto raise = [&] { run.cancel = true; };
        (c.cancelOn == 0 ? run.world.onCheapTrick : c.cancelOn == 1 ? run.world.onD4C : run.world.onSynthesis) = raise;
        JobFlags flags;
        flags.needsPitchChange = true;
        EXPECT_EQ(test::failureOf([&] {
                      runProcessingBlocks(run.world.calls(), mid.data(), n, fs, run.track, target, {}, flags, {}, 1,
                                          &run.output, &run.progress, 0.0f, 1.0f, &run.cancel);
                  }),
                  kMessageCancelled)
            << c.name;
        EXPECT_EQ(run.world.cheapTrickCalls, c.cheapTricks) << c.name;
        EXPECT_EQ(run.world.synthesisCalls, c.synthesises) << c.name;
        EXPECT_FLOAT_EQ(run.progress.load(), 0.25f) << c.name;
    }
}

// A cancel raised while several blocks run at once ends the job as soon as
// the calls under way return, without starting another block; a failure on a
// job thread reaches the caller with its own message.
TEST(RunProcessingBlocks, CancelAndFailuresOnJobThreadsReachTheCaller)
{
    const int fs = 16000;
    const size_t n = 60 * fs;  // 8 blocks
    std::vector<float> mid(n, 0.1f);
    F0Track track;
    track.f0.assign(static_cast<size_t>(GetSamplesForHarvest(fs, static_cast<int>(n), 5.0)), 220.0);
    const std::vector<double> target(track.f0.size(), 230.0);
    JobFlags flags;
    flags.needsPitchChange = true;

    for (unsigned threads : {2u, 4u}) {
        test::FakeWorld world;
        std::atomic<bool> cancel{false};
        std::atomic<float> progress{0.25f};
        // The first analysis raises the cancel and takes 20 ms, while the other
        // threads' blocks are under way.
        world.onCheapTrick = [&] {
            cancel = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        };
        StereoAudio output;
        const std::string message = test::failureOf([&] {
            runProcessingBlocks(world.calls(), mid.data(), n, fs, track, target, {}, flags, {}, threads, &output,
                                &progress, 0.0f, 1.0f, &cancel);
        });
        EXPECT_EQ(message, kMessageCancelled) << threads;
        // At most one analysis per thread had begun, and no block went on to
        // its synthesis.
        EXPECT_LE(world.cheapTrickCalls.load(), static_cast<int>(threads)) << threads;
        EXPECT_EQ(world.synthesisCalls.load(), 0) << threads;

        test::FakeWorld failing;
        std::atomic<int> syntheses{0};
        failing.onSynthesis = [&] {
            if (++syntheses == 3)
                throw std::runtime_error("El motor genero audio no valido.");
        };
        std::atomic<bool> noCancel{false};
        EXPECT_EQ(test::failureOf([&] {
                      runProcessingBlocks(failing.calls(), mid.data(), n, fs, track, target, {}, flags, {}, threads,
                                          &output, &progress, 0.0f, 1.0f, &noCancel);
                  }),
                  kMessageInvalidEngineAudio)
            << threads;
    }
}

// Each block writes the resonance depths of its own frames only: a steady
// resonance keeps its settled depth across every block boundary.
TEST(RunProcessingBlocks, ResonanceDepthsStaySettledAcrossBlockBoundaries)
{
    const int fs = 16000;
    const size_t n = 20 * fs;
    std::vector<float> mid(n, 0.1f);
    F0Track track;
    track.f0.assign(static_cast<size_t>(GetSamplesForHarvest(fs, static_cast<int>(n), 5.0)), 220.0);
    const int band = 20;
    const double peakHz = bandCentreHz(band);
    for (unsigned threads : {1u, 3u}) {
        test::FakeWorld world;
        // A one-bin peak 20 dB up at the bin the band reads (FFT 1024 at 16 kHz), flat elsewhere.
        const long peakBin = static_cast<long>(peakHz * 1024 / fs);
        world.envelopeAt = [&](double hz) { return std::lround(hz * 1024 / fs) == peakBin ? 100.0 : 1.0; };
        BandDepthTable table(track.frameCount());
        BandTotals totals;
        ResonanceMeasurement resonance{&table, &totals, 100.0};
        JobFlags flags;
        flags.cleaningOn = true;
        StereoAudio output;
        std::atomic<bool> cancel{false};
        runProcessingBlocks(world.calls(), mid.data(), n, fs, track, track.f0, {}, flags, resonance, threads,
                            &output, nullptr, 0.0f, 1.0f, &cancel);
        const float settled = table.at(1500, band);
        EXPECT_GT(settled, 3.9f);
        // From one second in (settled) to the end, across 8 s and 16 s; a block
        // whose cold start overwrote its neighbour's rows would dip towards 0 there.
        for (size_t k = 200; k < table.frameCount; ++k)
            ASSERT_NEAR(table.at(k, band), settled, 1e-4) << threads << " threads, frame " << k;
        EXPECT_EQ(totals.count[band], static_cast<double>(table.frameCount)) << threads;
    }
}

// The same take gives the very same output on any number of threads (the
// real vocoder, four blocks, pitch changed and cleaning on).
TEST(RunProcessingBlocks, SameOutputBitForBitOnAnyNumberOfThreads)
{
    const uint32_t fs = 16000;
    const StereoAudio take = test::harmonicTake(fs, 25.0, [](double t) {
        return noteFrequency(57.0 + 2.0 * std::floor(std::fmod(t, 4.0)) + 0.3 + 0.3 * std::sin(test::kTwoPi * 5.5 * t));
    });
    std::vector<StereoAudio> outputs;
    std::vector<std::vector<BandPoint>> bands;
    for (unsigned threads : {1u, 2u, 4u}) {
        EngineOptions options = test::aMinorFullCorrection();
        options.cleanOn = true;
        options.threads = threads;
        EngineJobStats stats;
        const EngineResult r = testing::correctTake(take, options, NoteEdits{}, worldLibraryCalls(), nullptr,
                                                    nullptr, &stats);
        EXPECT_EQ(stats.blockCount, 4u);
        outputs.push_back(r.correctedAudio);
        bands.push_back(r.bandPoints);
    }
    for (size_t i = 1; i < outputs.size(); ++i) {
        ASSERT_EQ(outputs[i].samples.size(), outputs[0].samples.size());
        EXPECT_EQ(std::memcmp(outputs[i].samples.data(), outputs[0].samples.data(),
                              outputs[0].samples.size() * sizeof(float)),
                  0)
            << i;
        for (size_t b = 0; b < bands[0].size(); ++b)
            EXPECT_EQ(bands[i][b].cutDb, bands[0][b].cutDb) << i << ", band " << b;
    }
}

TEST(BlockAccumulator, UnvoicedStretchesKeepTheMidSignalAndNonFiniteFails)
{
    const int fs = 16000;
    const size_t n = fs / 2;
    std::vector<float> mid(n, 0.2f);
    F0Track track;
    track.f0.assign(101, 0.0);
    for (size_t k = 40; k < 101; ++k)
        track.f0[k] = 200.0;
    const std::vector<ProcessingBlock> blocks = planProcessingBlocks(n, fs);
    ASSERT_EQ(blocks.size(), 1u);
    std::vector<double> voice(n, 0.5);
    StereoAudio out;
    BlockAccumulator(mid.data(), n, fs, track, blocks, &out).add(0, voice);
    EXPECT_FLOAT_EQ(out.samples[2 * 10 * 80], 0.2f);  // frame 10: unvoiced around
    EXPECT_FLOAT_EQ(out.samples[2 * 60 * 80], 0.5f);  // frame 60: voiced around
    EXPECT_FLOAT_EQ(out.samples[2 * 38 * 80], static_cast<float>(2.0 / 7.0 * 0.5 + 5.0 / 7.0 * 0.2));

    voice[123] = std::nan("");
    EXPECT_EQ(test::failureOf([&] { BlockAccumulator(mid.data(), n, fs, track, blocks, &out).add(0, voice); }),
              kMessageInvalidEngineAudio);
}

// A block rendered again and joined with its neighbours' kept edges gives
// back the joined output bit for bit, also when the last block is shorter
// than its crossfade (8 s plus one sample) and when neighbours are both
// rendered again.
TEST(JoinRenderedBlocks, GivesBackTheJoinedOutputOfWholeBlocksAndSpansBitForBit)
{
    const int fs = 16000;
    for (double seconds : {20.0, 8.0 + 1.0 / fs}) {
        test::FakeWorld world;
        world.f0At = [](double t) { return 200.0 + 40.0 * std::sin(t); };
        const StereoAudio take = test::harmonicTake(fs, seconds, world.f0At);
        const size_t n = take.frameCount();
        std::vector<float> mid(n);
        for (size_t i = 0; i < n; ++i)
            mid[i] = take.samples[2 * i];
        F0Track track;
        track.f0.resize(static_cast<size_t>(GetSamplesForHarvest(fs, static_cast<int>(n), 5.0)));
        std::vector<double> target(track.f0.size());
        for (size_t k = 0; k < track.f0.size(); ++k) {
            track.f0[k] = k % 50 < 45 ? world.f0At(static_cast<double>(k) * 0.005) : 0.0;
            target[k] = track.f0[k] * 1.06;
        }
        JobFlags flags;
        flags.needsPitchChange = true;
        StereoAudio output;
        std::vector<BlockEdges> edges;
        runProcessingBlocks(world.calls(), mid.data(), n, fs, track, target, {}, flags, {}, 2, &output, nullptr,
                            0.0f, 1.0f, nullptr, &edges);
        const std::vector<ProcessingBlock> blocks = planProcessingBlocks(n, fs);
        ASSERT_EQ(edges.size(), blocks.size());
        // Whole blocks, and spans inside one block, across a crossfade and at the take's ends.
        auto whole = [&](size_t k) { return BlockSpan{k, 0, blocks[k].length()}; };
        const size_t lastBlock = blocks.size() - 1;
        std::vector<std::vector<BlockSpan>> renders = {
            {whole(0)},
            {whole(lastBlock)},
            {whole(0), whole(1)},
            {{0, 1000, 5000}},
            {{0, 0, 700}},
            {{lastBlock, blocks[lastBlock].length() - 900, blocks[lastBlock].length()}},
            {{0, blocks[0].length() - 3000, blocks[0].length()}, {1, 0, 2500}},
        };
        if (blocks.size() == 3)
            renders.push_back({whole(1)});
        for (const std::vector<BlockSpan>& which : renders) {
            const std::vector<RenderedBlock> rendered =
                renderBlocksAgain(world.calls(), mid.data(), fs, blocks, which, track, target, {}, true, 2, nullptr);
            ASSERT_EQ(rendered.size(), which.size());
            const std::vector<JoinedSpan> spans =
                joinRenderedBlocks(mid.data(), n, fs, track, blocks, rendered, edges);
            ASSERT_EQ(spans.size(), which.size());
            for (size_t i = 0; i < spans.size(); ++i) {
                const JoinedSpan& span = spans[i];
                EXPECT_EQ(span.start, blocks[which[i].index].start + which[i].from);
                ASSERT_EQ(span.samples.size(), which[i].to - which[i].from);
                for (size_t j = 0; j < span.samples.size(); ++j)
                    ASSERT_EQ(span.samples[j], output.samples[2 * (span.start + j)])
                        << seconds << " s, sample " << span.start + j;
                // The block's edges after the render are its edges from the full job.
                const BlockEdges after = blockEdgesAfter(blocks, rendered[i], edges[which[i].index]);
                EXPECT_EQ(after.head, edges[which[i].index].head);
                EXPECT_EQ(after.tail, edges[which[i].index].tail);
            }
        }
    }
}

// A formant shaped as a Gaussian in log power moves its peak by the factor
// asked, keeps its height and width in proportion, and the top is held.
TEST(ShiftSpectralEnvelope, MovesAPeakAlongFrequencyByTheRatioAsked)
{
    const size_t bins = 513;
    const double peakBin = 100.0;
    auto formant = [&](double bin) { return 1e-2 + std::exp(-std::pow((bin - peakBin) / 12.0, 2.0)); };
    for (double semitones : {-12.0, -3.0, 3.0, 7.0, 12.0}) {
        std::vector<double> row(bins);
        for (size_t k = 0; k < bins; ++k)
            row[k] = formant(static_cast<double>(k));
        shiftSpectralEnvelope(row.data(), bins, semitones);
        const double ratio = std::exp2(semitones / 12.0);
        // Everywhere: the old row at k / ratio (in log power, within 0.2 dB).
        for (size_t k = 0; k < bins && static_cast<double>(k) / ratio < static_cast<double>(bins - 1); ++k)
            ASSERT_NEAR(std::log(row[k]), std::log(formant(static_cast<double>(k) / ratio)), 0.05)
                << semitones << " st, bin " << k;
        const size_t peak = static_cast<size_t>(std::max_element(row.begin(), row.end()) - row.begin());
        EXPECT_NEAR(static_cast<double>(peak), peakBin * ratio, 1.0) << semitones;
        if (semitones < 0.0) {
            EXPECT_DOUBLE_EQ(row[bins - 1], formant(static_cast<double>(bins - 1))) << semitones;
            EXPECT_EQ(row[bins - 2], row[bins - 1]) << semitones;
        }
    }
    std::vector<double> row(bins, 0.25);
    shiftSpectralEnvelope(row.data(), bins, 5.0);
    for (const double value : row)
        ASSERT_NEAR(value, 0.25, 1e-15);
}

}  // namespace
}  // namespace orv
