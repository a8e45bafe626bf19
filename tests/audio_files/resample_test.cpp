/*
 * Checks resampleTake against a slow direct evaluation of the same windowed sinc, and against
 * properties that need no reference: constants stay constant, lengths round predictably, and tones
 * pass or vanish around the cutoff. Input is generated as interleaved stereo, converted, and then
 * compared frame by frame or by level.
 */
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "audio_files/wav_read.h"
#include "resample_reference.h"

namespace orv {
namespace {

constexpr double kPi = 3.14159265358979323846;

// White noise reaches all frequencies, so an error in any part of the kernel shows. The fixed seed
// gives the same input on each run.
StereoAudio noise(uint32_t rate, uint64_t frames, uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    StereoAudio audio;
    audio.sampleRate = rate;
    audio.samples.resize(2 * frames);
    for (float& s : audio.samples) s = uniform(random);
    return audio;
}

StereoAudio sine(uint32_t rate, uint64_t frames, double hz, double amplitude) {
    StereoAudio audio;
    audio.sampleRate = rate;
    audio.samples.resize(2 * frames);
    for (uint64_t i = 0; i < frames; ++i) {
        const double v = amplitude * std::sin(2.0 * kPi * hz * static_cast<double>(i) / rate);
        audio.samples[2 * i] = static_cast<float>(v);
        // The right channel is the left one inverted, so a channel mix-up would change the sign.
        audio.samples[2 * i + 1] = static_cast<float>(-v);
    }
    return audio;
}

// Largest absolute error over both channels for output frames [from, to). The range isn't checked
// and must lie within the frame count of fast.
double worstDifference(const StereoAudio& in, const StereoAudio& fast, uint32_t targetRate,
                       uint64_t from, uint64_t to) {
    double worst = 0.0;
    for (uint64_t i = from; i < to; ++i) {
        const auto [left, right] = test::referenceResampleFrame(in, targetRate, i);
        worst = std::max(worst, std::fabs(fast.samples[2 * i] - left));
        worst = std::max(worst, std::fabs(fast.samples[2 * i + 1] - right));
    }
    return worst;
}

TEST(ResampleTake, MatchesDirectEvaluationWithinOneMillionthOfFullScale) {
    // Tabulated pairs (repeating positions) and pairs whose positions barely repeat.
    const std::vector<std::pair<uint32_t, uint32_t>> pairs = {
        {96000, 48000}, {88200, 48000}, {44100, 48000}, {48000, 44100}, {22050, 48000},
        {96000, 44100}, {50001, 48000}, {44101, 48000}, {96000, 47999}, {16000, 96000},
        {16000, 23976}};  // the last one rounds some integer positions just below the integer
    // The step 44100 / 48000 reduces to 147 / 160, so the fractional positions repeat every 160
    // output frames. 44101 and 48000 share no factor, so there they repeat only after 48000
    // frames.
    for (const auto& [from, to] : pairs) {
        SCOPED_TRACE(std::to_string(from) + " -> " + std::to_string(to));
        // A quarter of a second is short enough to compare every output frame, both ends included.
        const StereoAudio in = noise(from, from / 4, from);
        const StereoAudio out = resampleTake(in, to);
        ASSERT_EQ(out.sampleRate, to);
        EXPECT_LE(worstDifference(in, out, to, 0, out.frameCount()), 1e-6);
    }
}

TEST(ResampleTake, MatchesDirectEvaluationFarIntoALongTake) {
    // Large positions carry the largest rounding of i × step.
    for (const auto& [from, to] : std::vector<std::pair<uint32_t, uint32_t>>{
             {44100, 48000}, {88200, 48000}, {44101, 48000}}) {
        SCOPED_TRACE(std::to_string(from) + " -> " + std::to_string(to));
        const StereoAudio in = noise(from, uint64_t{from} * 60, 7);
        const StereoAudio out = resampleTake(in, to);
        const uint64_t n = out.frameCount();
        // The reference evaluates up to 49 taps per channel and frame, so only 4000 frames in the
        // middle and the last 4000 of about 2.88 million are compared.
        EXPECT_LE(worstDifference(in, out, to, n / 2, n / 2 + 4000), 1e-6);
        EXPECT_LE(worstDifference(in, out, to, n - 4000, n), 1e-6);
    }
}

TEST(ResampleTake, ConstantStaysConstantAtBothEnds) {
    for (const auto& [from, to] : std::vector<std::pair<uint32_t, uint32_t>>{
             {96000, 48000}, {44100, 48000}, {48000, 44100}, {16000, 48000}, {50001, 48000}}) {
        SCOPED_TRACE(std::to_string(from) + " -> " + std::to_string(to));
        StereoAudio in;
        in.sampleRate = from;
        // Different values per channel reveal crosstalk. Near the ends part of the kernel lies
        // outside the take, so the level holds only if the sum is divided by the weight that
        // remains.
        for (uint32_t i = 0; i < from / 5; ++i) in.samples.insert(in.samples.end(), {0.3f, -0.7f});
        const StereoAudio out = resampleTake(in, to);
        ASSERT_GT(out.frameCount(), 0u);
        for (size_t i = 0; i < out.frameCount(); ++i) {
            ASSERT_NEAR(out.samples[2 * i], 0.3f, 1e-6) << "frame " << i;
            ASSERT_NEAR(out.samples[2 * i + 1], -0.7f, 1e-6) << "frame " << i;
        }
    }
}

TEST(ResampleTake, FrameCountIsRoundedHalfAwayFromZero) {
    EXPECT_EQ(resampleTake(noise(96000, 9600, 1), 48000).frameCount(), 4800u);
    // Rounding half to even would give 4800 here and also 4800 for the next case, so this line
    // tells the two rules apart; truncation would fail both.
    EXPECT_EQ(resampleTake(noise(96000, 9601, 1), 48000).frameCount(), 4801u);  // 4800.5
    EXPECT_EQ(resampleTake(noise(96000, 9599, 1), 48000).frameCount(), 4800u);  // 4799.5
    EXPECT_EQ(resampleTake(noise(44100, 44100, 1), 48000).frameCount(), 48000u);
    const StereoAudio same = noise(44100, 4410, 3);
    // Equal rates must return the samples unchanged, without any filtering.
    EXPECT_EQ(resampleTake(same, 44100).samples, same.samples);
}

// Root mean square of the left channel over frames [from, to); the range must not be empty, since
// its length is the divisor.
double rms(const StereoAudio& audio, uint64_t from, uint64_t to) {
    double sum = 0.0;
    for (uint64_t i = from; i < to; ++i) sum += double{audio.samples[2 * i]} * audio.samples[2 * i];
    return std::sqrt(sum / static_cast<double>(to - from));
}

TEST(ResampleTake, SineBelowCutoffKeepsItsLevelAndAboveIsRemoved) {
    struct Tone {
        uint32_t from, to;
        double hz;
        bool passes;
    };
    // Cutoff at 96000 -> 48000 is 0.47 × 48000 = 22560 Hz (-6 dB), at 44100 -> 48000 20727 Hz.
    const std::vector<Tone> tones = {{96000, 48000, 1000.0, true},  {96000, 48000, 15000.0, true},
                                     {44100, 48000, 440.0, true},   {44100, 48000, 12000.0, true},
                                     {48000, 44100, 9000.0, true},  {96000, 48000, 28000.0, false},
                                     {96000, 48000, 40000.0, false}};
    // The rejected tones lie above the new Nyquist limit of 24000 Hz. Without the filter, 28000 Hz
    // would fold to 20000 Hz and 40000 Hz to 8000 Hz at full level.
    for (const Tone& t : tones) {
        SCOPED_TRACE(std::to_string(t.from) + " -> " + std::to_string(t.to) + " at " +
                     std::to_string(t.hz) + " Hz");
        const StereoAudio out = resampleTake(sine(t.from, t.from / 2, t.hz, 0.5), t.to);
        // Skip the kernel's reach (25 source frames) at both ends, then whole periods don't matter
        // over this many cycles.
        const double level = rms(out, 100, out.frameCount() - 100) * std::sqrt(2.0) / 0.5;
        // A sine of amplitude 0.5 has an RMS of 0.3536, which the scaling turns into level 1, or 0
        // dB. Falling below -40 dB means less than 0.005 of amplitude is left.
        const double db = 20.0 * std::log10(level);
        if (t.passes)
            EXPECT_LE(std::fabs(db), 0.1);
        else
            EXPECT_LT(db, -40.0);
    }
}

}  // namespace
}  // namespace orv
