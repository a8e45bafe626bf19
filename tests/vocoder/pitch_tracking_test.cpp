// F0 tracking against signals of known pitch.
#include <gtest/gtest.h>

#include <cmath>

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
