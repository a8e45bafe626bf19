// The calling contract of the four operations: sizes, ranges, unvoiced
// frames, determinism and concurrent use.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

#include "signals.h"
#include "vocoder/testing/synthetic_take.h"
#include "vocoder/world.h"

namespace orv {
namespace {

using testing::Matrix;

// Puts Harvest, CheapTrick, D4C and Synthesis through the engine's order of calls and checks what
// a caller may rely on. analyse() runs the chain once and keeps the results in an Analysis, each
// stage reading what the one before it wrote. The tests then check sizes and value ranges, or
// compare two runs byte by byte with identical(): repeated, concurrent, on several threads, or
// from floats. Buffers are often filled beforehand with a value no operation would produce, so
// that a write, or its absence, can be seen.
struct Analysis {
    std::vector<double> times, f0;
    int fftSize = 0;
    // Envelope and aperiodicity are flat, row after row: bin j of frame k is at k * (fftSize / 2 +
    // 1) + j.
    std::vector<double> envelope, aperiodicity, output;
};

// Harvest, CheapTrick and D4C with the values the engine passes, then
// Synthesis with the measured F0.
Analysis analyse(const std::vector<double>& x, int fs) {
    Analysis a;
    HarvestOption ho;
    // Initialising overwrites the option's fields, so the engine's limits have to be set after it.
    InitializeHarvestOption(&ho);
    ho.f0_floor = 55.0;
    ho.f0_ceil = 1100.0;
    const int n = static_cast<int>(x.size());
    const int frames = GetSamplesForHarvest(fs, n, 5.0);
    // Harvest writes into the caller's arrays, which need GetSamplesForHarvest entries before the
    // call.
    a.times.resize(frames);
    a.f0.resize(frames);
    Harvest(x.data(), n, fs, &ho, a.times.data(), a.f0.data());

    CheapTrickOption co;
    InitializeCheapTrickOption(fs, &co);
    co.f0_floor = 55.0;
    // Depends on the floor set just above. D4C and Synthesis must get this same size, since it
    // fixes the width of the rows they share.
    co.fft_size = GetFFTSizeForCheapTrick(fs, &co);
    a.fftSize = co.fft_size;
    Matrix envelope(frames, co.fft_size / 2 + 1), aperiodicity(frames, co.fft_size / 2 + 1);
    CheapTrick(x.data(), n, fs, a.times.data(), a.f0.data(), frames, &co, envelope.rows());
    D4COption d4c;
    InitializeD4COption(&d4c);
    D4C(x.data(), n, fs, a.times.data(), a.f0.data(), frames, co.fft_size, &d4c,
        aperiodicity.rows());
    a.output.resize(n);
    Synthesis(a.f0.data(), frames, envelope.rows(), aperiodicity.rows(), co.fft_size, 5.0, fs, n,
              a.output.data());
    // Only the numbers are kept. The row pointers belong to the two local matrices and would
    // dangle once this function returns.
    a.envelope = envelope.data;
    a.aperiodicity = aperiodicity.data;
    return a;
}

std::vector<double> shortTake(int fs, uint64_t seed) {
    testing::SyntheticTakeOptions options;
    options.fs = fs;
    options.seconds = 2.0;
    options.snrDb = 30.0;
    options.seed = seed;
    return testing::makeSyntheticTake(options).samples;
}

bool identical(const std::vector<double>& a, const std::vector<double>& b) {
    // Comparing bytes is stricter than ==, as 0.0 and -0.0 differ. The sizes are compared first
    // because memcmp reads a.size() values from both.
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

TEST(WorldOptions, DefaultsAndSizes) {
    HarvestOption harvest;
    InitializeHarvestOption(&harvest);
    EXPECT_EQ(harvest.f0_floor, 71.0);
    EXPECT_EQ(harvest.f0_ceil, 800.0);
    EXPECT_EQ(harvest.frame_period, 5.0);
    D4COption d4c;
    InitializeD4COption(&d4c);
    EXPECT_EQ(d4c.threshold, 0.85);

    // 4800 samples are 100 ms, so 100 / 5 + 1 = 21 frames, one at each end. One sample short of a
    // second loses the last frame (200, not 201), and no samples still give one frame.
    EXPECT_EQ(GetSamplesForHarvest(48000, 4800, 5.0), 21);   // 0.1 s
    EXPECT_EQ(GetSamplesForHarvest(44100, 44100, 5.0), 201);
    EXPECT_EQ(GetSamplesForHarvest(44100, 44099, 5.0), 200);
    EXPECT_EQ(GetSamplesForHarvest(16000, 0, 5.0), 1);

    const struct {
        int fs;
        int fftSize;
    } sizes[] = {{16000, 1024}, {22050, 2048}, {32000, 2048}, {44100, 4096}, {48000, 4096}};
    for (const auto& s : sizes) {
        CheapTrickOption option;
        InitializeCheapTrickOption(s.fs, &option);
        EXPECT_EQ(option.q1, -0.15);
        option.f0_floor = 55.0;
        EXPECT_EQ(GetFFTSizeForCheapTrick(s.fs, &option), s.fftSize) << s.fs;
        // The floor a size can analyse gives back that size.
        option.f0_floor = GetF0FloorForCheapTrick(s.fs, s.fftSize);
        // This floor is the edge of what the size can do, where a rounding error could tip the
        // answer to another size.
        EXPECT_EQ(GetFFTSizeForCheapTrick(s.fs, &option), s.fftSize) << s.fs;
        // The size was chosen for 55 Hz, so the lowest pitch it can analyse must not lie above
        // that.
        EXPECT_LE(option.f0_floor, 55.0);
    }
}

TEST(WorldContract, OutputsHaveTheirSizesAndRanges) {
    for (int fs : {16000, 44100, 48000}) {
        const std::vector<double> x = shortTake(fs, 3);
        const Analysis a = analyse(x, fs);
        const int frames = GetSamplesForHarvest(fs, static_cast<int>(x.size()), 5.0);
        ASSERT_EQ(static_cast<int>(a.f0.size()), frames);
        const int bins = a.fftSize / 2 + 1;
        int voiced = 0, unvoiced = 0;
        for (int k = 0; k < frames; ++k) {
            // Compares to within a few ulp, so it does not matter in which order the frame time is
            // worked out.
            EXPECT_DOUBLE_EQ(a.times[k], k * 0.005);
            const double f = a.f0[k];
            // The limits are the ones analyse() sets, not the defaults of 71 and 800 Hz.
            EXPECT_TRUE(f == 0.0 || (f >= 55.0 && f <= 1100.0)) << f;
            (f > 0.0 ? voiced : unvoiced)++;
            for (int j = 0; j < bins; ++j) {
                const double p = a.envelope[static_cast<size_t>(k) * bins + j];
                const double ap = a.aperiodicity[static_cast<size_t>(k) * bins + j];
                ASSERT_TRUE(std::isfinite(p) && p > 0.0) << "frame " << k << " bin " << j;
                ASSERT_TRUE(ap >= 0.0 && ap <= 1.0) << "frame " << k << " bin " << j;
                // An unvoiced frame is aperiodic in each bin, exactly 1 and not merely close to
                // it.
                if (f == 0.0) {
                    ASSERT_EQ(ap, 1.0);
                }
            }
        }
        // Makes sure the take had both kinds of frame, or the check on unvoiced aperiodicity might
        // never have run.
        EXPECT_GT(voiced, frames / 3);
        EXPECT_GT(unvoiced, 0);
        ASSERT_EQ(a.output.size(), x.size());
        for (double s : a.output) ASSERT_TRUE(std::isfinite(s));
    }
}

TEST(WorldContract, EmptyAndTinyInputs) {
    HarvestOption option;
    InitializeHarvestOption(&option);
    // No samples still mean one frame, so single variables are large enough. The -1 shows that
    // Harvest really wrote both.
    double time = -1.0, f0 = -1.0;
    Harvest(nullptr, 0, 48000, &option, &time, &f0);
    EXPECT_EQ(time, 0.0);
    EXPECT_EQ(f0, 0.0);

    // 10 ms is 480 samples and 3 frames, shorter than one period of the 71 Hz floor (14 ms). Any
    // track is accepted as long as its values are 0 or within the default limits.
    const std::vector<double> x = testing::harmonicTone(48000, 200.0, 0.01);
    const int frames = GetSamplesForHarvest(48000, static_cast<int>(x.size()), 5.0);
    std::vector<double> times(frames), track(frames, -1.0);
    Harvest(x.data(), static_cast<int>(x.size()), 48000, &option, times.data(), track.data());
    for (double f : track) EXPECT_TRUE(f == 0.0 || (f >= 71.0 && f <= 800.0));

    // Starts at 1, so the zeros expected below must come from Synthesis. One unvoiced frame with
    // an all-zero envelope gives silence.
    std::vector<double> y(10, 1.0);
    Matrix envelope(1, 2049), aperiodicity(1, 2049);
    const double none = 0.0;
    Synthesis(&none, 1, envelope.rows(), aperiodicity.rows(), 4096, 5.0, 48000, 10, y.data());
    for (double s : y) EXPECT_EQ(s, 0.0);
}

TEST(WorldContract, SameInputGivesBitIdenticalOutput) {
    const std::vector<double> x = shortTake(48000, 5);
    const Analysis first = analyse(x, 48000);
    // Runs in the same process as the first, so state left over from one call to the next, such as
    // a noise generator's, would show.
    const Analysis second = analyse(x, 48000);
    EXPECT_TRUE(identical(first.f0, second.f0));
    EXPECT_TRUE(identical(first.envelope, second.envelope));
    EXPECT_TRUE(identical(first.aperiodicity, second.aperiodicity));
    EXPECT_TRUE(identical(first.output, second.output));
}

TEST(WorldContract, ConcurrentAnalysesMatchSequentialOnes) {
    const std::vector<double> a = shortTake(48000, 7);
    // The two rates differ, but with a 55 Hz floor both use an FFT of 4096 points, so anything
    // kept per size would be used by both threads.
    const std::vector<double> b = shortTake(44100, 8);
    const Analysis soloA = analyse(a, 48000);
    const Analysis soloB = analyse(b, 44100);
    Analysis concurrentA, concurrentB;
    std::thread ta([&] { concurrentA = analyse(a, 48000); });
    std::thread tb([&] { concurrentB = analyse(b, 44100); });
    // Each thread writes only its own Analysis, and both must be joined before the results are
    // read.
    ta.join();
    tb.join();
    EXPECT_TRUE(identical(soloA.f0, concurrentA.f0));
    EXPECT_TRUE(identical(soloA.output, concurrentA.output));
    EXPECT_TRUE(identical(soloB.envelope, concurrentB.envelope));
    EXPECT_TRUE(identical(soloB.output, concurrentB.output));
}

// Harvest, CheapTrick and D4C on several threads give the one-thread
// output bit for bit.
TEST(WorldContract, AnalysesOnSeveralThreadsMatchOneThread) {
    testing::SyntheticTakeOptions options;
    options.fs = 44100;
    options.seconds = 6.0;
    options.seed = 11;
    const std::vector<double> x = testing::makeSyntheticTake(options).samples;
    HarvestOption ho;
    InitializeHarvestOption(&ho);
    ho.f0_floor = 55.0;
    ho.f0_ceil = 1100.0;
    const int n = static_cast<int>(x.size());
    const int frames = GetSamplesForHarvest(options.fs, n, 5.0);
    std::vector<double> times(frames), single(frames), several(frames);
    // This call and the two below pass no VocoderRun, which gives the one-thread reference.
    Harvest(x.data(), n, options.fs, &ho, times.data(), single.data());
    CheapTrickOption co;
    InitializeCheapTrickOption(options.fs, &co);
    co.f0_floor = 55.0;
    co.fft_size = GetFFTSizeForCheapTrick(options.fs, &co);
    D4COption d4c;
    InitializeD4COption(&d4c);
    const int bins = co.fft_size / 2 + 1;
    Matrix envelope(frames, bins), aperiodicity(frames, bins);
    CheapTrick(x.data(), n, options.fs, times.data(), single.data(), frames, &co, envelope.rows());
    D4C(x.data(), n, options.fs, times.data(), single.data(), frames, co.fft_size, &d4c, aperiodicity.rows());
    for (unsigned threads : {2u, 3u, 8u}) {
        // A null stop pointer means there is no flag to watch, so the analyses run to their end.
        const VocoderRun run{nullptr, threads};
        Harvest(x.data(), n, options.fs, &ho, times.data(), several.data(), run);
        EXPECT_TRUE(identical(single, several)) << threads;
        // New matrices start at zero for each thread count, so a row that no thread filled cannot
        // pass on the results of the round before.
        Matrix envelopeAgain(frames, bins), aperiodicityAgain(frames, bins);
        // Takes the reference track, not several, so a difference in Harvest would not spread into
        // these two comparisons.
        CheapTrick(x.data(), n, options.fs, times.data(), single.data(), frames, &co, envelopeAgain.rows(), run);
        D4C(x.data(), n, options.fs, times.data(), single.data(), frames, co.fft_size, &d4c,
            aperiodicityAgain.rows(), run);
        EXPECT_TRUE(identical(envelope.data, envelopeAgain.data)) << threads;
        EXPECT_TRUE(identical(aperiodicity.data, aperiodicityAgain.data)) << threads;
    }
}

// Harvest of floats gives the track of the same samples in doubles, also
// when they are scaled by a power of two (the engine measures the sum of
// two channels for their mid signal).
TEST(WorldContract, HarvestOfFloatsIsHarvestOfTheSameDoublesAtAnyPowerOfTwo) {
    testing::SyntheticTakeOptions options;
    options.fs = 48000;
    options.seconds = 3.0;
    options.seed = 5;
    const std::vector<double> take = testing::makeSyntheticTake(options).samples;
    const std::vector<float> floats(take.begin(), take.end());
    // Widened from the floats and not taken from take: float to double is exact, whereas the
    // original doubles lost bits on the way to float.
    const std::vector<double> doubles(floats.begin(), floats.end());
    HarvestOption ho;
    InitializeHarvestOption(&ho);
    const int n = static_cast<int>(floats.size());
    const int frames = GetSamplesForHarvest(options.fs, n, 5.0);
    std::vector<double> times(frames), expected(frames), f0(frames);
    Harvest(doubles.data(), n, options.fs, &ho, times.data(), expected.data(), VocoderRun{nullptr, 2});
    // Without enough voiced frames, two tracks of zeros would count as equal.
    ASSERT_GT(std::count_if(expected.begin(), expected.end(), [](double f) { return f > 0.0; }), frames / 2);
    for (const float scale : {1.0f, 2.0f, 0.25f}) {
        std::vector<float> scaled(floats);
        // A power of two changes only the exponent of these samples, so no rounding enters. The
        // track can then match bit for bit only if Harvest's decisions do not depend on absolute
        // level.
        for (float& v : scaled) v *= scale;
        Harvest(scaled.data(), n, options.fs, &ho, times.data(), f0.data(), VocoderRun{nullptr, 2});
        EXPECT_TRUE(identical(expected, f0)) << scale;
    }
}

// A stop asked for before the call leaves every operation after at most one
// frame or pulse of work: the outputs keep what the caller put there.
TEST(WorldContract, EveryOperationStopsWhenAsked) {
    const int fs = 16000;
    const std::vector<double> x = shortTake(fs, 3);
    const int n = static_cast<int>(x.size());
    const int frames = GetSamplesForHarvest(fs, n, 5.0);
    const std::atomic<bool> stop{true};
    // Harvest and Synthesis clear their output before they look at the flag, while CheapTrick and
    // D4C leave theirs alone. The checks below differ accordingly.
    const VocoderRun run{&stop, 2};
    HarvestOption ho;
    InitializeHarvestOption(&ho);
    // Set to 1 so that the zeros afterwards prove the clearing.
    std::vector<double> times(frames), f0(frames, 1.0);
    Harvest(x.data(), n, fs, &ho, times.data(), f0.data(), run);
    for (double f : f0) ASSERT_EQ(f, 0.0);  // cleared on entry, never filled

    for (int k = 0; k < frames; ++k) {
        times[k] = 0.005 * k;
        // The stopped Harvest left no pitch, so a steady 200 Hz is put in: voiced frames give
        // CheapTrick and D4C real work to leave undone.
        f0[k] = 200.0;
    }
    CheapTrickOption co;
    InitializeCheapTrickOption(fs, &co);
    const int bins = co.fft_size / 2 + 1;
    Matrix envelope(frames, bins), aperiodicity(frames, bins);
    // -1 cannot be a result, as power is positive and aperiodicity lies between 0 and 1. Counting
    // the -1s therefore counts untouched bins.
    std::fill(envelope.data.begin(), envelope.data.end(), -1.0);
    std::fill(aperiodicity.data.begin(), aperiodicity.data.end(), -1.0);
    CheapTrick(x.data(), n, fs, times.data(), f0.data(), frames, &co, envelope.rows(), run);
    D4COption d4c;
    InitializeD4COption(&d4c);
    D4C(x.data(), n, fs, times.data(), f0.data(), frames, co.fft_size, &d4c, aperiodicity.rows(), run);
    EXPECT_EQ(std::count(envelope.data.begin(), envelope.data.end(), -1.0), static_cast<long>(envelope.data.size()));
    EXPECT_EQ(std::count(aperiodicity.data.begin(), aperiodicity.data.end(), -1.0),
              static_cast<long>(aperiodicity.data.size()));

    // Synthesis reads these rows, so the markers give way to valid values.
    std::fill(envelope.data.begin(), envelope.data.end(), 1.0);
    std::fill(aperiodicity.data.begin(), aperiodicity.data.end(), 0.1);
    std::vector<double> y(n, 1.0);
    // y held 1 throughout, so zeros from co.fft_size onwards show it was cleared. The samples
    // before that are not checked, since one pulse may have been written there.
    Synthesis(f0.data(), frames, envelope.rows(), aperiodicity.rows(), co.fft_size, 5.0, fs, n, y.data(), run);
    // Only the first pulse is written, around the start.
    for (int i = co.fft_size; i < n; ++i) ASSERT_EQ(y[i], 0.0) << i;
}

}  // namespace
}  // namespace orv
