/*
 * Exercises resonance cleaning stage by stage: the band grid, the cut depths measured per frame,
 * the choice of bands, the cutting filter, its use on audio and the points reported per band.
 * Measuring fills a depth table indexed by frame and band, and totals that hold a sum and a count
 * per band. The totals decide which bands are chosen; the chosen bands and the table then drive
 * the cuts. Each stage gets hand-built input, so a failure points to one stage, and the spectra
 * are flat apart from raised bins, which keeps the expected depths simple arithmetic in dB.
 */
#include "engine/resonance_cleaning.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "engine/biquad.h"
#include "engine_test_support.h"

namespace orv {
namespace {

// Neighbouring centres keep the constant ratio (12000 / 180)^(1/47), about 1.0935, so band 10 lies
// near 180 * 1.0935^10 = 440 Hz. Inner bands are checked because a grid with the right ends could
// still be spaced wrongly.
TEST(BandGrid, LogSpacedFrom180HzTo12kHz)
{
    EXPECT_NEAR(bandCentreHz(0), 180.0, 1e-9);
    EXPECT_NEAR(bandCentreHz(47), 12000.0, 1e-6);
    EXPECT_NEAR(bandCentreHz(10), 439.9, 0.05);
    EXPECT_NEAR(bandCentreHz(24), 1536.8, 0.05);
    EXPECT_NEAR(bandCentreHz(40), 6420.0, 0.05);
}

// One block covering the whole of a short take, all frames core frames.
struct Measurement {
    size_t frames = 200;
    int fs = 48000;
    int fftSize = 4096;
    std::vector<double> storage;
    std::vector<const double*> rows;
    std::vector<double> f0;
    // Sized for the default 200 frames and not cleared by run(), so a test with more frames needs
    // a larger table, and each case starts from a fresh Measurement.
    BandDepthTable table{200};
    BandTotals totals;

    void run(const std::function<double(size_t frame, double hz)>& powerAt, double clean,
             double f0Hz = 200.0)
    {
        const size_t bins = static_cast<size_t>(fftSize / 2 + 1);
        storage.assign(frames * bins, 0.0);
        rows.resize(frames);
        for (size_t j = 0; j < frames; ++j) {
            rows[j] = storage.data() + j * bins;
            for (size_t k = 0; k < bins; ++k)
                storage[j * bins + k] = powerAt(j, static_cast<double>(k) * fs / fftSize);
        }
        f0.assign(frames, f0Hz);
        // The block only points into rows, storage and f0, so those vectors must stay alive and
        // unresized until the measuring call returns.
        BlockEnvelope block;
        block.power = rows.data();
        block.frames = frames;
        block.fftSize = fftSize;
        // Counted in samples, not frames: 200 frames end at sample 48000 at 48 kHz, and at sample
        // 16000 at 16 kHz.
        block.ownEnd = frames * static_cast<size_t>(fs) / 200;
        block.f0 = f0.data();
        measureResonances(block, fs, clean, &table, &totals);
    }
};

// Flat envelope with one bin raised by excessDb near hz.
std::function<double(size_t, double)> peakAt(double hz, double excessDb, int fs = 48000, int fftSize = 4096)
{
    // Truncated, not rounded, to land on the bin the measurement reads for a band: 1536.8 Hz *
    // 4096 / 48000 = 131.14 gives bin 131.
    const double bin = std::trunc(hz * fftSize / fs);
    return [=](size_t, double f) {
        // These are powers, so 10 dB is a factor of ten. The half-bin tolerance picks exactly one
        // bin even if converting bin to Hz and back rounds.
        return std::fabs(f * fftSize / fs - bin) < 0.5 ? std::pow(10.0, excessDb / 10.0) : 1.0;
    };
}

TEST(MeasureResonances, ThresholdAndLargestDepth)
{
    struct Case {
        const char* name;
        double excessDb;
        double clean;
        double settledDepth;
    };
    // A one-bin peak raises its own local mean a little: at band 24 (bin 131,
    // local mean over bins 104..163) the mean rises by excess / 60.
    const Case cases[] = {
        {"flat", 0.0, 100.0, 0.0},
        {"at the threshold", 2.5 * 60.0 / 59.0, 100.0, 0.0},
        {"largest", 6.5 * 60.0 / 59.0, 100.0, 4.0},
        {"far above, clean 65 %", 20.0, 65.0, 2.6},
    };
    // The peak's height over its local mean is 59/60 of the excess; 2.5 dB is taken off, the rest
    // is capped at 4 dB and then scaled by the clean percentage. For 20 dB at 65 %: 19.67 - 2.5 =
    // 17.17, capped to 4, times 0.65 = 2.6.
    for (const Case& c : cases) {
        Measurement m;
        m.run(peakAt(bandCentreHz(24), c.excessDb), c.clean);
        // Depths approach their target gradually, so the last frame is read, where what remains of
        // the rise is far below the tolerance.
        EXPECT_NEAR(m.table.at(199, 24), c.settledDepth, 1e-4) << c.name;
        EXPECT_EQ(m.table.at(199, 20), 0.0f) << c.name;
        // Frames count towards the mean even when their depth is zero, as the flat case shows; the
        // average is over frames measured, not frames cut.
        EXPECT_EQ(m.totals.count[24], 200.0) << c.name;
    }
}

TEST(MeasureResonances, LocalMeanSpansAThirdOfAnOctaveEachSide)
{
    // Band 0 (180 Hz) at 48 kHz, FFT 4096, reads bin 15, whose local mean
    // covers bins 12..18. Its bin stands 6 dB up; a loud neighbour bin inside
    // that span lifts the mean and removes the cut, one outside does not.
    struct Case {
        size_t neighbour;
        double settledDepth;
    };
    // The bin's own 6 dB lifts the mean of seven bins by 6/7, leaving about 2.64 dB above the
    // threshold. A 30 dB neighbour inside the span makes the mean (6 + 30) / 7 = 5.14, so the bin
    // stands only 0.86 dB above it and gets no cut.
    const double alone = 6.0 - 6.0 / 7.0 - 2.5;
    for (const Case& c : {Case{11, alone}, Case{12, 0.0}, Case{18, 0.0}, Case{19, alone}}) {
        Measurement m;
        m.run(
            [&](size_t, double hz) {
                const size_t bin = static_cast<size_t>(std::lround(hz * 4096 / 48000));
                return bin == 15 ? std::pow(10.0, 0.6) : bin == c.neighbour ? 1e3 : 1.0;
            },
            100.0);
        EXPECT_NEAR(m.table.at(199, 0), c.settledDepth, 1e-4) << c.neighbour;
    }
}

TEST(MeasureResonances, RisesByAQuarterAndFallsByTwoAndAHalfPercent)
{
    Measurement m;
    // A 30 dB peak puts the target at the 4 dB cap from the first frame, so the first values show
    // the smoothing alone, starting from a depth of zero.
    m.run(peakAt(bandCentreHz(24), 30.0), 100.0);
    EXPECT_NEAR(m.table.at(0, 24), 1.0, 1e-6);       // 4 * 0.25
    EXPECT_NEAR(m.table.at(1, 24), 1.75, 1e-6);      // 1 + 3 * 0.25
    // Voiced for 100 frames, unvoiced after: the depth decays by 2.5 % a frame.
    BlockEnvelope block;
    const size_t bins = 2049;
    std::vector<double> storage(200 * bins, 1.0);
    std::vector<const double*> rows(200);
    const size_t bin = static_cast<size_t>(bandCentreHz(24) * 4096 / 48000);
    for (size_t j = 0; j < 200; ++j) {
        rows[j] = storage.data() + j * bins;
        // The peak is present in all 200 frames, so the loss of pitch, not a change in the
        // spectrum, is what lets the depth fall.
        storage[j * bins + bin] = 1000.0;
    }
    std::vector<double> f0(200, 0.0);
    std::fill(f0.begin(), f0.begin() + 100, 200.0);
    block.power = rows.data();
    block.frames = 200;
    block.fftSize = 4096;
    block.ownEnd = 48000;
    block.f0 = f0.data();
    BandDepthTable table(200);
    BandTotals totals;
    measureResonances(block, 48000, 100.0, &table, &totals);
    EXPECT_NEAR(table.at(100, 24), table.at(99, 24) * 0.975, 1e-5);
    // Frame 100 is the first to decay, so frame 150 has taken 51 steps: 0.975^51 leaves about 27.5
    // % of the depth at frame 99.
    EXPECT_NEAR(table.at(150, 24), table.at(99, 24) * std::pow(0.975, 51), 1e-4);
}

TEST(MeasureResonances, NoTargetAboveFortyFivePercentOfTheRate)
{
    // At 16 kHz band 41 (7020 Hz) lies below 0.45 * 16000 = 7200 Hz, band 42 above.
    Measurement m;
    m.fs = 16000;
    m.fftSize = 1024;
    // Both bands get an equally strong peak, near bins 449 and 491, so the frequency limit is what
    // separates their results.
    const double bin41 = std::trunc(bandCentreHz(41) * 1024 / 16000);
    const double bin42 = std::trunc(bandCentreHz(42) * 1024 / 16000);
    m.run(
        [&](size_t, double hz) {
            const double k = hz * 1024 / 16000;
            return (std::fabs(k - bin41) < 0.5 || std::fabs(k - bin42) < 0.5) ? 1e3 : 1.0;
        },
        100.0);
    EXPECT_GT(m.table.at(199, 41), 3.9f);
    EXPECT_EQ(m.table.at(199, 42), 0.0f);
}

TEST(SelectResonanceBands, SpacingThresholdAndAtMostSix)
{
    struct Case {
        const char* name;
        std::vector<std::pair<int, double>> means;
        std::vector<int> expected;
    };
    // Expected lists run from the strongest mean down, not by band number. Strength also settles
    // conflicts: band 13 is taken first and then rules out band 10, three bands away. In the last
    // case the eight candidates are far enough apart, so the limit of six drops the two weakest,
    // bands 0 and 4.
    const Case cases[] = {
        {"neighbours 3 apart: only the stronger", {{10, 2.0}, {13, 3.0}}, {13}},
        {"4 apart: both", {{10, 2.0}, {14, 3.0}}, {14, 10}},
        {"below 0.15 dB skipped", {{5, 0.149}, {20, 0.15}}, {20}},
        {"at most six",
         {{0, 1}, {4, 1.1}, {8, 1.2}, {12, 1.3}, {16, 1.4}, {20, 1.5}, {24, 1.6}, {28, 1.7}},
         {28, 24, 20, 16, 12, 8}},
    };
    for (const Case& c : cases) {
        BandTotals totals;
        for (int b = 0; b < kBandCount; ++b)
            totals.count[b] = 10.0;
        // Selection works on the mean, sum divided by count, so the sum is the wanted mean times
        // the ten frames counted.
        for (auto [b, mean] : c.means)
            totals.sumDb[b] = mean * 10.0;
        EXPECT_EQ(selectResonanceBands(totals), c.expected) << c.name;
    }
}

TEST(PeakingCut, MatchesTheCookbookResponse)
{
    for (double depth : {0.0, 1.0, 2.6, 4.0}) {
        for (double fs : {16000.0, 44100.0, 48000.0}) {
            const double centre = bandCentreHz(24);
            const BiquadCoefficients c = peakingCutCoefficients(centre, fs, depth);
            EXPECT_NEAR(biquadGainDb(c, centre, fs), -depth, 0.01) << depth << " " << fs;
            // Cookbook peaking EQ, Q 4: unity far away.
            EXPECT_NEAR(biquadGainDb(c, 40.0, fs), 0.0, 0.02);
            // Half the gain (in dB) at the band edges f0 * 2^(+-BW/2), BW from Q 4.
            const double w0 = test::kTwoPi * centre / fs;
            // The digital form of the bandwidth, in octaves: sin(w0) / w0 corrects for the
            // frequency warping of the filter, which grows towards high centres. At 48 kHz this
            // gives about 0.36 octave, so the edges lie near 1358 and 1739 Hz.
            const double bw = 2.0 / std::log(2.0) * std::asinh(1.0 / (2.0 * 4.0)) * std::sin(w0) / w0;
            for (double edge : {std::pow(2.0, bw / 2.0), std::pow(2.0, -bw / 2.0)})
                EXPECT_NEAR(biquadGainDb(c, centre * edge, fs), -depth / 2.0, 0.05) << depth << " " << fs;
        }
    }
}

TEST(ApplyResonanceCuts, SineAtTheCentreIsLoweredByTheTableDepth)
{
    const int fs = 48000;
    const int band = 24;
    const double centre = bandCentreHz(band);
    const size_t n = 2 * fs;
    StereoAudio audio;
    audio.sampleRate = fs;
    audio.samples.resize(2 * n);
    for (size_t i = 0; i < n; ++i)
        audio.samples[2 * i] = audio.samples[2 * i + 1] =
            static_cast<float>(0.5 * std::sin(test::kTwoPi * centre * static_cast<double>(i) / fs));
    // Two seconds at 200 frames a second are 400 frames; the extra entry covers the end point.
    BandDepthTable table(401);
    for (size_t f = 100; f < 401; ++f)
        table.at(f, band) = 3.0f;  // first half second untouched, then cut by 3 dB
    StereoAudio cut = audio;
    applyResonanceCuts({band}, table, fs, &cut);

    auto rms = [&](const StereoAudio& a, size_t from, size_t to, int channel) {
        double e = 0.0;
        for (size_t i = from; i < to; ++i)
            e += a.samples[2 * i + channel] * a.samples[2 * i + channel];
        return std::sqrt(e / static_cast<double>(to - from));
    };
    // Frame 100 begins at sample 100 * 240 = 24000, which is n / 4. Exact equality up to there
    // requires that a zero depth passes samples unaltered and that the cut does not ramp in before
    // its frame.
    for (size_t i = 0; i < n / 4; ++i)
        ASSERT_EQ(cut.samples[2 * i], audio.samples[2 * i]) << i;
    // Skip the filter's settling after the step.
    for (int channel : {0, 1}) {
        const double gainDb = 20.0 * std::log10(rms(cut, 30000, n, channel) / rms(audio, 30000, n, channel));
        EXPECT_NEAR(gainDb, -3.0, 0.01);
    }
}

// Two threads share the cuts (a channel each, or the first cuts running
// ahead of the others on one channel) and give every sample as one thread
// does, with an even and an odd number of cuts and depths that change from
// frame to frame.
TEST(ApplyResonanceCuts, TwoThreadsGiveTheSamplesOfOne)
{
    const int fs = 44100;
    const size_t n = 3 * fs + 17;
    const size_t firstSample = 12345;  // the audio starts inside a frame of the table
    // The table is indexed from the start of the take, so it must span firstSample as well as the
    // audio. The division truncates; the two added entries leave room beyond the frame of the last
    // sample.
    BandDepthTable table(static_cast<size_t>((firstSample + n) * kFramesPerSecond / fs) + 2);
    for (size_t f = 0; f < table.frameCount; ++f)
        for (int b = 0; b < kBandCount; ++b)
            table.at(f, b) = static_cast<float>(2.0 + 2.0 * std::sin(0.05 * static_cast<double>(f) + b));
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 0.2f);
    for (bool sameChannels : {true, false}) {
        StereoAudio audio;
        audio.sampleRate = fs;
        audio.samples.resize(2 * n);
        for (size_t i = 0; i < n; ++i) {
            audio.samples[2 * i] = noise(random);
            audio.samples[2 * i + 1] = sameChannels ? audio.samples[2 * i] : noise(random);
        }
        for (const std::vector<int>& bands : {std::vector<int>{4, 12, 20, 28, 36, 44}, std::vector<int>{10, 30, 40}}) {
            StereoAudio one = audio;
            applyResonanceCuts(bands, table, fs, &one, firstSample, 1);
            size_t changed = 0;
            for (size_t i = 0; i < one.samples.size(); ++i)
                changed += std::fabs(one.samples[i] - audio.samples[i]) > 1e-3f;
            // Guards the comparison below: if the cuts did nothing, the outputs would match for
            // any thread count.
            EXPECT_GT(changed, one.samples.size() / 2) << sameChannels << " " << bands.size();
            for (unsigned threads : {2u, 3u}) {
                StereoAudio shared = audio;
                applyResonanceCuts(bands, table, fs, &shared, firstSample, threads);
                // Bytes are compared, not values within a tolerance, so sharing the work may not
                // alter even the rounding of a sample.
                ASSERT_EQ(0, std::memcmp(shared.samples.data(), one.samples.data(), one.samples.size() * sizeof(float)))
                    << sameChannels << " " << bands.size() << " cuts, " << threads << " threads";
            }
        }
    }
}

TEST(BuildBandPoints, FortyEightPointsWithNegatedMeansOfSelectedBands)
{
    BandTotals totals;
    for (int b = 0; b < kBandCount; ++b) {
        totals.count[b] = 4.0;
        totals.sumDb[b] = 2.0;
    }
    // All bands share the mean 2 / 4 = 0.5 dB, so a nonzero point can come only from the
    // selection, and its sign is flipped to express a cut.
    const auto points = buildBandPoints({7, 30}, totals);
    ASSERT_EQ(points.size(), 48u);
    for (int b = 0; b < kBandCount; ++b) {
        EXPECT_DOUBLE_EQ(points[b].centreHz, bandCentreHz(b));
        EXPECT_DOUBLE_EQ(points[b].cutDb, (b == 7 || b == 30) ? -0.5 : 0.0);
    }
    // With no bands selected and empty totals, the full grid is still returned.
    EXPECT_EQ(buildBandPoints({}, BandTotals{}).size(), 48u);
}

}  // namespace
}  // namespace orv
