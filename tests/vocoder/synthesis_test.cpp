// Envelope, aperiodicity and resynthesis on signals of known content.
#include <gtest/gtest.h>

#include <cmath>

#include "signals.h"
#include "vocoder/dsp.h"
#include "vocoder/testing/evaluation.h"
#include "vocoder/testing/synthetic_take.h"
#include "vocoder/world.h"

namespace orv {
namespace {

using testing::cents;
using testing::Matrix;

// Runs CheapTrick, D4C and Synthesis on inputs whose envelope, noise content, pitch or level can
// be worked out beforehand, and compares in decibels, cents or exact samples. The first tests
// analyse a single frame in the middle of a signal. Later ones resynthesise a whole signal, then
// track its pitch again or measure its level. The span tests skip analysis and render made-up rows
// twice, expecting equal samples. Sizes hang together through these two constants: a row has
// kFftSize / 2 + 1 bins, and a 5 ms frame is 240 samples at kFs.
constexpr int kFs = 48000;
constexpr int kFftSize = 4096;  // 48 kHz with a 55 Hz floor

// The floor has to be set before the size is asked for, because GetFFTSizeForCheapTrick reads it
// from the option. With 55 Hz at 48 kHz the answer is 4096, and the envelope rows below are
// allocated for that kFftSize.
CheapTrickOption cheapTrickOption() {
    CheapTrickOption option;
    InitializeCheapTrickOption(kFs, &option);
    option.f0_floor = 55.0;
    option.fft_size = GetFFTSizeForCheapTrick(kFs, &option);
    return option;
}

// An impulse every period samples has a flat power density of 1 / period
// per bin in the envelope's units.
TEST(CheapTrick, ImpulseTrainHasItsFlatPowerDensity) {
    // Periods of 800, 240 and 60 samples are pitches of 60, 200 and 800 Hz, the first just above
    // the 55 Hz floor.
    for (int period : {800, 240, 60}) {
        std::vector<double> x(kFs / 2, 0.0);
        for (size_t i = 0; i < x.size(); i += period) x[i] = 1.0;
        const double time = 0.25, f0 = static_cast<double>(kFs) / period;
        const CheapTrickOption option = cheapTrickOption();
        Matrix envelope(1, kFftSize / 2 + 1);
        // Time and F0 are arrays with one entry per frame, so the addresses of two scalars serve
        // for one frame at the signal's middle.
        CheapTrick(x.data(), static_cast<int>(x.size()), kFs, &time, &f0, 1, &option,
                   envelope.rows());
        // Bins are 48000 / 4096 = 11.7 Hz apart, so this covers bins 8 to 1364, about 94 Hz to 16
        // kHz. Multiplying by period turns the expected 1 / period into 1, which is 0 dB.
        for (int k = kFftSize * 100 / kFs; k < kFftSize * 16000 / kFs; ++k)
            ASSERT_NEAR(10.0 * std::log10(envelope.pointers[0][k] * period), 0.0, 0.2)
                << "period " << period << " bin " << k;
    }
}

TEST(D4C, HarmonicToneIsPeriodicAndNoiseIsAperiodic) {
    const std::vector<double> tone = testing::harmonicTone(kFs, 180.0, 0.5);
    dsp::GaussianNoise generator(5);
    std::vector<double> noise(tone.size());
    for (double& s : noise) s = 0.1 * generator.next();
    D4COption option;
    InitializeD4COption(&option);
    // The noise is analysed with the tone's F0 too. An F0 of 0 would mark the frame unvoiced, and
    // its aperiodicity of 1 would then say nothing about the signal.
    const double time = 0.25, f0 = 180.0;
    const int bins = kFftSize / 2 + 1;
    Matrix toneAp(1, bins), noiseAp(1, bins);
    D4C(tone.data(), static_cast<int>(tone.size()), kFs, &time, &f0, 1, kFftSize, &option,
        toneAp.rows());
    D4C(noise.data(), static_cast<int>(noise.size()), kFs, &time, &f0, 1, kFftSize, &option,
        noiseAp.rows());
    // 4096 * 5000 / 48000 gives 426, so the tone is held to the limit bin by bin below 5 kHz. The
    // noise is judged by its mean over the whole row, which lets single bins fall lower.
    for (int k = 0; k < kFftSize * 5000 / kFs; ++k) EXPECT_LT(toneAp.pointers[0][k], 0.1) << k;
    double mean = 0.0;
    for (int k = 0; k < bins; ++k) mean += noiseAp.pointers[0][k];
    EXPECT_GT(mean / bins, 0.8);
}

TEST(Synthesis, CopyOfASteadyToneKeepsPitchLevelAndEnvelope) {
    for (double f0 : {98.0, 330.0, 784.0}) {
        const std::vector<double> x = testing::harmonicTone(kFs, f0, 1.0);
        const std::vector<double> truth(GetSamplesForHarvest(kFs, kFs, 5.0), f0);
        // The true contour goes in rather than a tracked one, so tracking errors on x cannot enter
        // the copy.
        const std::vector<double> y = testing::copySynthesis(x, kFs, truth);
        ASSERT_EQ(y.size(), x.size());
        const std::vector<double> again = testing::trackF0(y, kFs);
        // Adding 10 to k instead of subtracting it from the unsigned size keeps a track shorter
        // than 10 frames from wrapping round.
        for (size_t k = 10; k + 10 < again.size(); ++k)
            ASSERT_LT(std::fabs(cents(again[k], f0)), 1.0) << f0 << " Hz, frame " << k;
        std::vector<bool> mask(truth.size(), true);
        // Drops the same 10 frames (50 ms) at both ends from the spectral comparison: of 201
        // frames, 0 to 9 and 191 to 200.
        for (size_t k = 0; k < 10; ++k) mask[k] = mask[mask.size() - 1 - k] = false;
        EXPECT_LT(testing::logSpectralDistance(x, y, kFs, truth, mask).linear, 1.0) << f0;
        // CheapTrick's smoothing lifts a lone strong fundamental a little.
        const double gainDb = 20.0 * std::log10(testing::rms(y, kFs / 4, 3 * kFs / 4) /
                                                testing::rms(x, kFs / 4, 3 * kFs / 4));
        EXPECT_NEAR(gainDb, 0.0, 2.0) << f0;
    }
}

TEST(Synthesis, FollowsAGlideAndAShift) {
    // 150 Hz gliding to 300 Hz over the second half second, shifted up two semitones.
    const int frames = GetSamplesForHarvest(kFs, kFs, 5.0);
    std::vector<double> f0(frames);
    // Frame k lies at 5k ms: 150 Hz up to frame 100, 150 * 2^0.5 = 212 Hz at frame 150, 300 Hz at
    // frame 200.
    for (int k = 0; k < frames; ++k) f0[k] = 150.0 * std::pow(2.0, std::clamp((k - 100) / 100.0, 0.0, 1.0));
    std::vector<double> x(kFs);
    double phase = 0.0;
    for (int i = 0; i < kFs; ++i) {
        // Interpolates linearly between the two frames around sample i. Sample 360 is halfway from
        // frame 1 to frame 2 and takes half of each.
        const double f = f0[std::min(i / 240, frames - 1)] * (1.0 - (i % 240) / 240.0) +
                         f0[std::min(i / 240 + 1, frames - 1)] * ((i % 240) / 240.0);
        // Phase is summed in cycles from the momentary frequency, so the glide has no jumps, and
        // multiplying it by h keeps the harmonics locked to the fundamental.
        phase += f / kFs;
        for (int h = 1; h <= 20; ++h) x[i] += 0.1 / h * std::sin(2.0 * dsp::kPi * h * phase);
    }
    const double ratio = std::pow(2.0, 2.0 / 12.0);
    const std::vector<double> y = testing::copySynthesis(x, kFs, f0, ratio);
    const std::vector<double> again = testing::trackF0(y, kFs);
    double sum = 0.0;
    int count = 0;
    for (int k = 10; k + 10 < frames; ++k) {
        // Voicing is asserted first, since cents() of a zero F0 is minus infinity.
        ASSERT_GT(again[k], 0.0) << k;
        const double error = std::fabs(cents(again[k], f0[k] * ratio));
        EXPECT_LT(error, 5.0) << k;
        sum += error;
        ++count;
    }
    // The mean has a tighter bound than single frames, so a small steady offset fails even where
    // each frame passes.
    EXPECT_LT(sum / count, 1.5);
}

TEST(Synthesis, UnvoicedFramesGiveNoiseAtTheEnvelopeLevel) {
    const int frames = 101;  // 0.5 s
    const std::vector<double> f0(frames, 0.0);
    const int bins = kFftSize / 2 + 1;
    Matrix envelope(frames, bins), aperiodicity(frames, bins);
    // A power of 1e-4 per sample is an RMS of 1e-2, the reference level below. The RMS is taken
    // from 0.1 s to 0.4 s, clear of both ends.
    for (double& p : envelope.data) p = 1e-4;  // power per sample 1e-4
    for (double& a : aperiodicity.data) a = 1.0;
    std::vector<double> y(kFs / 2);
    Synthesis(f0.data(), frames, envelope.rows(), aperiodicity.rows(), kFftSize, 5.0, kFs,
              static_cast<int>(y.size()), y.data());
    const double level = testing::rms(y, kFs / 10, 4 * kFs / 10);
    EXPECT_NEAR(20.0 * std::log10(level / 1e-2), 0.0, 0.5);
}

// A contour of sung phrases: voiced with vibrato, a 30 ms gap every 0.4 s.
struct Phrases {
    static constexpr int kFrames = 301;  // 1.5 s
    std::vector<double> f0 = std::vector<double>(kFrames);
    Matrix envelope{kFrames, kFftSize / 2 + 1}, aperiodicity{kFrames, kFftSize / 2 + 1};
    Phrases() {
        for (int j = 0; j < kFrames; ++j) {
            // Frames 74 to 79 of each 80 are the gap. The vibrato swings 0.3 semitones either way,
            // once in about 31 frames or 157 ms.
            f0[j] = j % 80 < 74 ? 220.0 * std::pow(2.0, 0.3 * std::sin(j * 0.2) / 12.0) : 0.0;
            for (int k = 0; k <= kFftSize / 2; ++k) {
                // The envelope changes with both bin and frame, so using a neighbouring row would
                // alter the output. It stays between 0.5e-4 and 1.5e-4, hence positive.
                envelope.pointers[j][k] = 1e-4 * (1.0 + 0.5 * std::sin(0.01 * k + 0.05 * j));
                // Rises from 0.1 at bin 0 to 0.5 at the last bin, so the voiced frames call for
                // both a periodic and a noise part.
                aperiodicity.pointers[j][k] = 0.1 + 0.8 * k / kFftSize;
            }
        }
    }
    std::vector<double> render(int from, int to, const double* const* envelopeRows,
                               const double* const* aperiodicityRows) const {
        // Only the span is allocated: y[0] is output sample from, while SynthesisSpan still gets
        // the full length of 72000 samples.
        std::vector<double> y(static_cast<size_t>(to - from));
        SynthesisSpan(f0.data(), kFrames, envelopeRows, aperiodicityRows, kFftSize, 5.0, kFs, kFs * 3 / 2, from, to,
                      y.data(), VocoderRun{});
        return y;
    }
};

// A span of the output is the whole output's samples bit for bit, read from
// the rows the contract names alone (the others are null here).
TEST(Synthesis, ASpanIsTheWholeOutputsSamplesFromItsOwnRows) {
    const Phrases phrases;
    const int length = kFs * 3 / 2;
    std::vector<double> whole(static_cast<size_t>(length));
    Synthesis(phrases.f0.data(), Phrases::kFrames, phrases.envelope.rows(), phrases.aperiodicity.rows(), kFftSize,
              5.0, kFs, length, whole.data());
    const int reach = SynthesisReach(kFftSize);
    // The spans touch the start, the stretch just after the first gap, the end, and a single
    // sample.
    for (const auto& [from, to] : {std::pair{0, 500}, std::pair{20000, 23000}, std::pair{length - 700, length},
                                   std::pair{17000, 17001}}) {
        // Rows needed run from the frame at or before the earliest sample in reach to the frame
        // after the last one, both kept within the contour.
        const int first = std::max(from - reach - 1, 0) / 240;
        const int last = std::min((to + reach) / 240 + 1, Phrases::kFrames - 1);
        // Rows outside first to last stay null, so reading one would not go unnoticed as a
        // slightly wrong value.
        std::vector<const double*> envelopeRows(Phrases::kFrames, nullptr), aperiodicityRows(Phrases::kFrames, nullptr);
        for (int j = first; j <= last; ++j) {
            envelopeRows[j] = phrases.envelope.pointers[j];
            aperiodicityRows[j] = phrases.aperiodicity.pointers[j];
        }
        const std::vector<double> span = phrases.render(from, to, envelopeRows.data(), aperiodicityRows.data());
        for (int i = from; i < to; ++i)
            ASSERT_EQ(span[i - from], whole[i]) << "span " << from << ".." << to << ", sample " << i;
    }
}

// What follows an unvoiced stretch does not depend on what was sung before
// it: a phrase sung a tone higher, with another envelope, changes the output
// only up to a pulse's reach past the next gap.
TEST(Synthesis, AChangedPhraseLeavesTheOutputAfterTheNextGapAsItWas) {
    const Phrases phrases;
    // Constructed anew instead of copied from phrases: Matrix keeps row pointers into its own
    // data, and a copied table would still point into the original.
    Phrases changed;
    // Frames 80 to 153 are the second phrase. The gaps on both sides keep their zero F0, so the
    // pattern of voicing is the same in both renders.
    for (int j = 80; j < 154; ++j) {
        changed.f0[j] *= std::pow(2.0, 2.0 / 12.0);
        for (int k = 0; k <= kFftSize / 2; ++k) changed.envelope.pointers[j][k] *= 2.0;
    }
    const int length = kFs * 3 / 2;
    const std::vector<double> before =
        phrases.render(0, length, phrases.envelope.pointers.data(), phrases.aperiodicity.pointers.data());
    const std::vector<double> after =
        changed.render(0, length, changed.envelope.pointers.data(), changed.aperiodicity.pointers.data());
    const int reach = SynthesisReach(kFftSize);
    // Frames 79 and 154 are unvoiced: 5 ms frames are 240 samples.
    const int changeFrom = 79 * 240 - reach - 1, changeTo = 155 * 240 + reach + 1;
    int differing = 0;
    for (int i = 0; i < length; ++i) {
        // Exact equality also covers the noise. The higher phrase has more pulses, so noise that
        // depended on the number of pulses before it would differ after the gap.
        if (i < changeFrom || i >= changeTo)
            ASSERT_EQ(after[i], before[i]) << "sample " << i;
        else
            differing += after[i] != before[i];
    }
    // At least half of the phrase's 74 * 240 samples must differ, or the test would pass with a
    // change that had no effect.
    EXPECT_GT(differing, 74 * 240 / 2);
}

// Looser than the full evaluation (bench/vocoder), on takes short enough for CI:
// copy synthesis keeps the envelope, and a shift of two semitones is heard
// where it was asked for.
TEST(Synthesis, CopyAndShiftOfSyntheticTakes) {
    const double ratio = std::pow(2.0, 2.0 / 12.0);
    for (testing::VoiceRange range :
         {testing::VoiceRange::Male, testing::VoiceRange::Mid, testing::VoiceRange::Soprano}) {
        testing::SyntheticTakeOptions options;
        options.fs = kFs;
        options.range = range;
        options.seconds = 3.0;
        options.seed = 4;
        const testing::SyntheticTake take = testing::makeSyntheticTake(options);
        const std::vector<double> f0 = testing::trackF0(take.samples, kFs);
        const std::vector<double> copy = testing::copySynthesis(take.samples, kFs, f0);
        const testing::SpectralDistance distance = testing::logSpectralDistance(
            take.samples, copy, kFs, take.f0, testing::steadyVoicedFrames(take.f0, 5.0));
        EXPECT_LT(distance.linear, 1.5) << testing::rangeName(range);
        EXPECT_LT(distance.mel, 1.5) << testing::rangeName(range);

        std::vector<double> target(f0);
        // The target is the tracked contour that copySynthesis was given, not the take's true one,
        // so this scores the shift itself. Unvoiced zeros stay zero.
        for (double& f : target) f *= ratio;
        const std::vector<double> shifted = testing::copySynthesis(take.samples, kFs, f0, ratio);
        const testing::PitchScore score = testing::scorePitch(target, testing::trackF0(shifted, kFs), 5.0);
        // The rates below mean little on a handful of frames, so enough voiced ones are required
        // first.
        ASSERT_GT(score.voicedFrames, 200) << testing::rangeName(range);
        EXPECT_LT(score.meanCents(), 2.5) << testing::rangeName(range);
        EXPECT_LE(score.grossRate(), 0.01) << testing::rangeName(range);
        EXPECT_LE(score.voicedAsUnvoicedRate(), 0.02) << testing::rangeName(range);
    }
}

}  // namespace
}  // namespace orv
