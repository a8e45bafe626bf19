/*
 * Checks rumble detection, the rumble filter and output level matching on sines whose amplitudes,
 * and so energies, are known in advance. sines() and stereoOf() build the signals, while midOf()
 * and energy() supply the mid samples and total energy that the engine functions take as separate
 * arguments. The filter and the level matching change buffers in place, so each test hands them
 * copies and compares the results with the untouched input. Expected values come from the
 * amplitudes, from the filter's transfer function or from a second call, not from stored output.
 */
#include "engine/output_conditioning.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <stdexcept>

#include "engine/biquad.h"
#include "engine/job.h"
#include "engine_test_support.h"

namespace orv {
namespace {

// Both components start at phase zero, and an amplitude of 0 removes one of them. The sum is not
// clamped.
std::vector<double> sines(int fs, size_t n, double voiceHz, double voiceAmp, double lowHz, double lowAmp)
{
    std::vector<double> x(n);
    for (size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / fs;
        x[i] = voiceAmp * std::sin(test::kTwoPi * voiceHz * t) + lowAmp * std::sin(test::kTwoPi * lowHz * t);
    }
    return x;
}

// The mid signal of a take whose channels are both x.
std::vector<float> midOf(const std::vector<double>& x)
{
    return std::vector<float>(x.begin(), x.end());
}

// A plain sum of squares, not divided by the length, over the same samples that detectRumble
// receives.
double energy(const std::vector<double>& x)
{
    double e = 0.0;
    for (double v : x)
        e += v * v;
    return e;
}

TEST(DetectRumble, ThresholdOnTheLowEnergyShare)
{
    const int fs = 44100;
    const size_t n = 2 * fs;
    // A 10 Hz component passes the 4 x one-pole 30 Hz low-pass at about 0.81
    // in amplitude, a 300 Hz voice almost not at all: the threshold of 0.8 %
    // of the energy lies near a 10 Hz amplitude of 0.055 beside a 0.5 voice.
    struct Case {
        double lowAmp;
        bool rumble;
    };
    // Worked through, 0.045 gives (0.045 * 0.81)^2 / (0.5^2 + 0.045^2), about 0.53 % and below the
    // threshold, while 0.065 gives about 1.1 % and lies above it.
    for (const Case& c : {Case{0.0, false}, Case{0.045, false}, Case{0.065, true}, Case{0.3, true}}) {
        const auto x = sines(fs, n, 300.0, 0.5, 10.0, c.lowAmp);
        EXPECT_EQ(detectRumble(midOf(x).data(), n, fs, energy(x)), c.rumble) << c.lowAmp;
    }
}

// Interleaves left and right. The length comes from left, so right must be at least as long.
StereoAudio stereoOf(const std::vector<double>& left, const std::vector<double>& right, int fs)
{
    StereoAudio a;
    a.sampleRate = static_cast<uint32_t>(fs);
    a.samples.resize(2 * left.size());
    for (size_t i = 0; i < left.size(); ++i) {
        a.samples[2 * i] = static_cast<float>(left[i]);
        a.samples[2 * i + 1] = static_cast<float>(right[i]);
    }
    return a;
}

TEST(RumbleFilter, CookbookHighPassAt40HzMixedByTheCleanAmount)
{
    for (double fs : {16000.0, 44100.0, 48000.0}) {
        const BiquadCoefficients c = rumbleHighPassCoefficients(fs);
        // -3.01 dB is half the power, the level of this filter at its corner frequency.
        EXPECT_NEAR(biquadGainDb(c, 40.0, fs), -3.01, 0.02) << fs;
        EXPECT_NEAR(biquadGainDb(c, 20.0, fs), -12.3, 0.1) << fs;  // 12 dB per octave below
        EXPECT_NEAR(biquadGainDb(c, 1000.0, fs), 0.0, 0.01) << fs;
    }
    const int fs = 48000;
    const size_t n = fs;
    const auto low = sines(fs, n, 1000.0, 0.0, 20.0, 0.5);
    const auto voice = sines(fs, n, 1000.0, 0.5, 20.0, 0.0);
    for (double clean : {100.0, 50.0}) {
        StereoAudio lowOut = stereoOf(low, low, fs);
        StereoAudio voiceOut = stereoOf(voice, voice, fs);
        applyRumbleFilter(&lowOut, fs, clean);
        applyRumbleFilter(&voiceOut, fs, clean);
        double eIn = 0, eOut = 0, eVoiceIn = 0, eVoiceOut = 0;
        // The second half of the signal holds exactly 10 periods of 20 Hz and 500 of 1 kHz, so the
        // energy ratio is the squared amplitude ratio without an error from cut periods.
        for (size_t i = fs / 2; i < n; ++i) {  // after the start-up transient
            eIn += low[i] * low[i];
            eOut += lowOut.samples[2 * i] * lowOut.samples[2 * i];
            eVoiceIn += voice[i] * voice[i];
            // The voice is read from the right channel and the low tone above from the left, so
            // the filter has to work on both.
            eVoiceOut += voiceOut.samples[2 * i + 1] * voiceOut.samples[2 * i + 1];
        }
        const double filteredAmp = std::pow(10.0, biquadGainDb(rumbleHighPassCoefficients(fs), 20.0, fs) / 20.0);
        // The filter's phase at 20 Hz is near 180 degrees, so the mix of 50 %
        // partly cancels: |1 + m (H - 1)| in amplitude.
        const BiquadCoefficients c = rumbleHighPassCoefficients(fs);
        // One sample of delay at 20 Hz; putting it into the biquad's polynomials gives the complex
        // response h, phase included, which a gain in dB cannot supply.
        const std::complex<double> z1 = std::polar(1.0, -test::kTwoPi * 20.0 / fs);
        const std::complex<double> h = (c.b0 + c.b1 * z1 + c.b2 * z1 * z1) / (1.0 + c.a1 * z1 + c.a2 * z1 * z1);
        const double mixedAmp = std::abs(1.0 + clean * 0.01 * (h - 1.0));
        EXPECT_NEAR(std::sqrt(eOut / eIn), mixedAmp, 0.002) << clean;
        // At 100 % the mix reduces to |h|, which must agree with the gain that biquadGainDb
        // reports.
        if (clean == 100.0) {
            EXPECT_NEAR(mixedAmp, filteredAmp, 1e-9);
        }
        EXPECT_NEAR(10.0 * std::log10(eVoiceOut / eVoiceIn), 0.0, 0.01) << clean;
    }
}

struct LevelCase {
    const char* name;
    double outputScale;  // output = take * scale
    double expectedGain;
    double comparisonScale;  // comparison = take * scale: the output's level, at most the take's
};

// Mid energy of a stereo buffer, as the engine forms it.
double midEnergy(const StereoAudio& a)
{
    double e = 0.0;
    for (size_t i = 0; i < a.frameCount(); ++i) {
        // The channels are added in float and widened afterwards, so the rounding of that sum is
        // part of the result.
        const float sum = a.samples[2 * i] + a.samples[2 * i + 1];
        const double m = static_cast<double>(sum) * 0.5;
        e += m * m;
    }
    return e;
}

TEST(MatchOutputLevel, GainLimitsAndComparisonCopy)
{
    const int fs = 16000;
    const size_t n = fs;
    const auto x = sines(fs, n, 220.0, 0.3, 20.0, 0.0);
    const StereoAudio take = stereoOf(x, x, fs);
    const LevelCase cases[] = {
        {"twice as loud is halved", 2.0, 0.5, 1.0},
        {"three times as loud stops at 0.5", 3.0, 0.5, 1.0},
        {"half as loud is doubled", 0.5, 2.0, 1.0},
        {"a third as loud stops at 2", 1.0 / 3.0, 2.0, 2.0 / 3.0},
        {"silent gets the largest gain", 0.0, 2.0, 0.0},
    };
    for (const LevelCase& c : cases) {
        StereoAudio out = take;
        for (float& s : out.samples)
            s = static_cast<float>(s * c.outputScale);
        StereoAudio comparison = take;
        // The temporary that midOf() returns lives until the end of this full expression, so its
        // data() stays valid during the call.
        const double gain = matchOutputLevel(&out, &comparison, midOf(x).data(), n, true).gain;
        EXPECT_NEAR(gain, c.expectedGain, 1e-6) << c.name;
        for (size_t i = 0; i < take.samples.size(); ++i)
            ASSERT_NEAR(comparison.samples[i], take.samples[i] * c.comparisonScale, 1e-6) << c.name << " " << i;
    }
}

TEST(MatchOutputLevel, ComparisonCopyStaysWithinFullScale)
{
    // A floating-point take may peak above full scale; its comparison copy may not.
    const int fs = 16000;
    const size_t n = fs;
    const auto x = sines(fs, n, 220.0, 0.3, 20.0, 0.0);
    StereoAudio take = stereoOf(x, x, fs);
    // One right-channel sample of frame 7000 peaks at 1.6; the mid signal passed below is still
    // that of the plain sine. Unprocessed, the whole copy is then scaled by 1 / 1.6 = 0.625.
    take.samples[2 * 7000 + 1] = 1.6f;
    for (bool processed : {true, false}) {
        StereoAudio out = take;
        StereoAudio comparison = take;
        matchOutputLevel(&out, &comparison, midOf(x).data(), n, processed);
        for (float sample : comparison.samples)
            ASSERT_LE(std::fabs(sample), 1.0f) << processed;
        if (!processed) {
            // Unprocessed, the copy would play at the take's level: it is
            // lowered just enough.
            for (size_t i = 0; i < take.samples.size(); ++i)
                ASSERT_NEAR(comparison.samples[i], take.samples[i] / 1.6, 1e-6) << i;
        }
    }
}

// A copy levelled before (a render that matches the level again) leaves at
// the level the take itself would be given, also where full scale caps it.
TEST(MatchOutputLevel, ACopyLevelledBeforeIsLevelledAgainFromTheTake)
{
    const int fs = 16000;
    const size_t n = fs;
    const auto x = sines(fs, n, 220.0, 0.3, 20.0, 0.0);
    StereoAudio take = stereoOf(x, x, fs);
    take.samples[2 * 7000 + 1] = 1.6f;
    for (double outputScale : {0.6, 1.4, 3.0}) {
        StereoAudio out = take;
        for (float& s : out.samples)
            s = static_cast<float>(s * outputScale);
        StereoAudio fromTake = take;
        // Copied before the first call, which scales out in place; both calls must start from the
        // same output.
        StereoAudio outAgain = out;
        const LevelMatch first = matchOutputLevel(&out, &fromTake, midOf(x).data(), n, true);
        StereoAudio levelledBefore = take;
        for (float& s : levelledBefore.samples)
            s = static_cast<float>(s * 0.37);
        // The last argument tells the function which scale the copy already carries. The
        // comparisonScale it returns is still measured from the take, so it must equal that of the
        // first call.
        const LevelMatch again = matchOutputLevel(&outAgain, &levelledBefore, midOf(x).data(), n, true, 0.37);
        EXPECT_DOUBLE_EQ(again.gain, first.gain) << outputScale;
        EXPECT_NEAR(again.comparisonScale, first.comparisonScale, 1e-12) << outputScale;
        for (size_t i = 0; i < take.samples.size(); ++i)
            ASSERT_NEAR(levelledBefore.samples[i], fromTake.samples[i], 2e-7) << outputScale << " " << i;
    }
}

// Apart from one sample of 1.2 the output already has the take's level, so the gain would be near
// 1. The ceiling lowers it to about 0.97 / 1.2 = 0.81 for the whole buffer, and the comparison
// copy has to follow down to the same mid energy.
TEST(MatchOutputLevel, PeaksAreHeldAtTheCeiling)
{
    const int fs = 16000;
    const size_t n = fs;
    const auto x = sines(fs, n, 220.0, 0.3, 20.0, 0.0);
    StereoAudio out = stereoOf(x, x, fs);
    out.samples[2 * 5000] = 1.2f;
    StereoAudio comparison = stereoOf(x, x, fs);
    const double gain = matchOutputLevel(&out, &comparison, midOf(x).data(), n, true).gain;
    EXPECT_LT(gain, 0.97 / 1.2 * 1.001);
    EXPECT_NEAR(out.samples[2 * 5000], 0.97, 1e-6);
    EXPECT_NEAR(midEnergy(comparison) / midEnergy(out), 1.0, 1e-5);
}

// The left channel peaks near 0.99, above the 0.97 ceiling but within full scale, so exact
// equality shows that the ceiling is not applied to an unprocessed job.
TEST(MatchOutputLevel, UnprocessedJobLeavesBothBuffersAlone)
{
    const int fs = 16000;
    const size_t n = fs;
    const auto l = sines(fs, n, 220.0, 0.99, 20.0, 0.0);
    const auto r = sines(fs, n, 330.0, 0.5, 20.0, 0.0);
    const StereoAudio take = stereoOf(l, r, fs);
    // The channels differ here, so the mid is formed from both; midOf() fits only equal channels.
    std::vector<float> mid(n);
    for (size_t i = 0; i < n; ++i)
        mid[i] = static_cast<float>(static_cast<double>(take.samples[2 * i] + take.samples[2 * i + 1]) * 0.5);
    StereoAudio out = take, comparison = take;
    EXPECT_EQ(matchOutputLevel(&out, &comparison, mid.data(), n, false).gain, 1.0);
    EXPECT_EQ(out.samples, take.samples);
    EXPECT_EQ(comparison.samples, take.samples);
}

// The bad sample sits in one channel while the mid signal passed along stays finite, so the check
// has to look at the stereo samples themselves, also when the job is unprocessed.
TEST(MatchOutputLevel, AnyNonFiniteSampleFails)
{
    const int fs = 16000;
    const size_t n = 1000;
    const auto x = sines(fs, n, 220.0, 0.3, 20.0, 0.0);
    for (float bad : {std::nanf(""), INFINITY}) {
        for (bool processed : {true, false}) {
            StereoAudio out = stereoOf(x, x, fs);
            out.samples[2 * 777 + 1] = bad;
            StereoAudio comparison = out;
            try {
                matchOutputLevel(&out, &comparison, midOf(x).data(), n, processed);
                // Reached only when the call did not throw.
                ADD_FAILURE() << "accepted " << bad;
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), kMessageInvalidCleaning);
            }
        }
    }
}

}  // namespace
}  // namespace orv
