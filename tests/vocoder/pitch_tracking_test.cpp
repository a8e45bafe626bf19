// F0 tracking against signals of known pitch.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "signals.h"
#include "vocoder/dsp.h"
#include "vocoder/testing/evaluation.h"
#include "vocoder/testing/synthetic_take.h"

namespace orv {
namespace {

using testing::cents;

TEST(PitchTracking, SteadyTonesAcrossTheRange) {
    for (int fs : {44100, 48000}) {
        for (double f0 : {57.0, 110.0, 261.6, 440.0, 880.0, 1046.5}) {
            const std::vector<double> x = testing::harmonicTone(fs, f0, 0.5);
            const std::vector<double> track = testing::trackF0(x, fs);
            // Skip 50 ms at each end, where the window leaves the signal.
            for (size_t k = 10; k + 10 < track.size(); ++k) {
                ASSERT_GT(track[k], 0.0) << fs << " Hz, " << f0 << " Hz, frame " << k;
                EXPECT_LT(std::fabs(cents(track[k], f0)), 0.5) << fs << " Hz, " << f0 << " Hz";
            }
        }
    }
}

TEST(PitchTracking, SilenceAndNoiseAreUnvoiced) {
    const int fs = 48000;
    std::vector<double> silence(fs / 2, 0.0);
    for (double f : testing::trackF0(silence, fs)) EXPECT_EQ(f, 0.0);

    dsp::GaussianNoise noise(99);
    std::vector<double> white(fs);
    for (double& s : white) s = 0.1 * noise.next();
    const std::vector<double> track = testing::trackF0(white, fs);
    int voiced = 0;
    for (double f : track) voiced += f > 0.0;
    EXPECT_LT(voiced, static_cast<int>(track.size()) / 20);
}

// The tracker's decimation: a tone in the band comes through at its level and
// on its input samples' times, one that would fold back into the band is gone.
TEST(PitchTracking, DecimationKeepsTheBandAndRemovesWhatWouldFoldBack) {
    const double pi = 3.14159265358979323846;
    for (int fs : {44100, 48000}) {
        const int factor = fs / 8000;
        const int n = fs / 2;
        auto tone = [&](double hz) {
            std::vector<double> x(n);
            for (int i = 0; i < n; ++i) x[i] = std::sin(2.0 * pi * hz * i / fs);
            return x;
        };
        const double rate = static_cast<double>(fs) / factor;
        const std::vector<double> kept = dsp::decimate(tone(1000.0).data(), n, factor);
        // 0.55 of the output rate would fold back to 0.45 of it.
        const std::vector<double> removed = dsp::decimate(tone(0.55 * rate).data(), n, factor);
        ASSERT_EQ(kept.size(), static_cast<size_t>((n + factor - 1) / factor));
        ASSERT_EQ(removed.size(), kept.size());
        // Away from the ends, where the filter runs past the signal.
        const size_t margin = 40;
        for (size_t j = margin; j + margin < kept.size(); ++j)
            ASSERT_NEAR(kept[j], std::sin(2.0 * pi * 1000.0 * static_cast<double>(j) / rate), 1e-3) << fs << " Hz, sample " << j;
        EXPECT_LT(testing::rms(removed, margin, removed.size() - margin), 1e-3) << fs << " Hz";
    }
}

// Looser than the full evaluation (bench/vocoder), on takes short enough for CI.
TEST(PitchTracking, SyntheticTakesOfKnownPitch) {
    const struct {
        testing::VoiceRange range;
        int fs;
        double snrDb;
    } cases[] = {
        {testing::VoiceRange::Male, 44100, 30.0},
        {testing::VoiceRange::Mid, 48000, 0.0},
        {testing::VoiceRange::Soprano, 48000, 30.0},
    };
    testing::PitchScore total;
    for (const auto& c : cases) {
        testing::SyntheticTakeOptions options;
        options.fs = c.fs;
        options.range = c.range;
        options.snrDb = c.snrDb;
        options.seconds = 4.0;
        options.seed = 21;
        const testing::SyntheticTake take = testing::makeSyntheticTake(options);
        total.add(testing::scorePitch(take.f0, testing::trackF0(take.samples, c.fs), 5.0));
    }
    ASSERT_GT(total.voicedFrames, 1000);
    ASSERT_GT(total.unvoicedFrames, 100);
    EXPECT_LE(total.grossRate(), 0.01);
    EXPECT_LE(total.meanCents(), 3.0);
    EXPECT_LE(total.percentileCents(0.95), 10.0);
    EXPECT_LE(total.voicedAsUnvoicedRate(), 0.03);
    EXPECT_LE(total.unvoicedAsVoicedRate(), 0.15);
}

}  // namespace
}  // namespace orv
