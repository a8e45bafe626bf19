// A note's own vibrato, drift, gain and formant, heard through the vocoder on
// takes of known pitch movement, level and formants, and measured with
// estimators of our own (YIN, a sinusoid fit, RMS, harmonic peaks): the
// edited note changes as asked, its neighbours do not.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "bench/engine/bench_takes.h"
#include "bench/engine/expression_measures.h"
#include "bench/engine/yin.h"
#include "engine/job.h"
#include "engine/take_session.h"
#include "engine/testing/engine_jobs.h"
#include "engine_test_support.h"

namespace orv {
namespace {

constexpr int kFs = 16000;
constexpr double kInside = 0.08;  // s left out at each end of a note: the 40 ms fades and more

struct Heard {
    EngineResult result;
    EngineJobStats stats;
    std::vector<double> mono;  // mid signal
    std::vector<double> f0;    // YIN, Hz per 5 ms frame
};

Heard hear(const StereoAudio& audio)
{
    Heard heard;
    heard.mono = midOf(audio);
    heard.f0 = yinTrack(heard.mono, kFs, heard.mono.size() * kFramesPerSecond / kFs);
    return heard;
}

Heard correct(const StereoAudio& take, const NoteEdits& edits)
{
    // Full correction towards A minor that keeps half the singer's movement;
    // cleaning off, so that the formants are the voice's own.
    EngineOptions options = test::aMinorFullCorrection();
    options.naturalPercent = 50.0;
    EngineJobStats stats;
    EngineResult result = testing::correctTake(take, options, edits, worldLibraryCalls(), nullptr, nullptr, &stats);
    Heard heard = hear(result.correctedAudio);
    heard.result = std::move(result);
    heard.stats = stats;
    return heard;
}

// Frames of note i of the take, without its ends.
std::pair<size_t, size_t> insideFrames(size_t i)
{
    return {static_cast<size_t>((sungNoteStart(i) + kInside) * kFramesPerSecond),
            static_cast<size_t>((sungNoteStart(i) + kSungNoteSeconds - kInside) * kFramesPerSecond)};
}

// Samples of note i of the take, without its ends.
std::pair<size_t, size_t> insideSamples(size_t i)
{
    return {static_cast<size_t>((sungNoteStart(i) + kInside) * kFs),
            static_cast<size_t>((sungNoteStart(i) + kSungNoteSeconds - kInside) * kFs)};
}

PitchFit fitOf(const Heard& heard, size_t note)
{
    const auto [from, to] = insideFrames(note);
    return fitPitch(heard.f0, from, to, kSungVibratoHz);
}

// An edit of note i that sets one expression field and keeps its automatic target.
NoteEdits shapeNote(size_t i, std::optional<double> NoteExpression::*field, double value)
{
    NoteEdit edit{sungNoteStart(i), sungNoteStart(i) + kSungNoteSeconds, std::nullopt};
    edit.keepsAutomaticTarget = true;
    edit.expression.*field = value;
    NoteEdits edits;
    edits.notes = {edit};
    return edits;
}

// Notes 0 and 2 of a run sound as in the run without the edit: same centre
// (within 2 cents), vibrato depth (5 %) and slow drift (0.05 semitone per s).
void expectNeighboursAsBefore(const Heard& run, const Heard& plain, const char* name)
{
    ASSERT_EQ(run.result.notes.size(), plain.result.notes.size()) << name;
    for (size_t i : {size_t{0}, size_t{2}}) {
        const PitchFit a = fitOf(run, i), b = fitOf(plain, i);
        EXPECT_NEAR(a.centre, b.centre, 0.02) << name << " note " << i;
        EXPECT_NEAR(a.vibratoDepth, b.vibratoDepth, 0.05 * b.vibratoDepth + 0.005) << name << " note " << i;
        EXPECT_NEAR(a.slope, b.slope, 0.05) << name << " note " << i;
    }
}

TEST(NoteExpression, VibratoKeepsTheShareAskedOfTheSungDepth)
{
    const StereoAudio take = sungNotesTake({{45.0, 0.4, 0.0}, {48.0, 0.4, 0.0}, {47.0, 0.4, 0.0}}, kFs);
    const double sung = fitOf(hear(take), 1).vibratoDepth;
    ASSERT_NEAR(sung, 0.4, 0.02);  // the tracker hears what was sung
    const Heard plain = correct(take, {});
    ASSERT_EQ(plain.result.notes.size(), 3u);

    struct Case {
        double vibrato;  // percent kept
        double share;    // expected depth over the sung depth
        double tolerance;
    };
    const Case cases[] = {{0.0, 0.0, 0.10}, {100.0, 1.0, 0.10}, {200.0, 2.0, 0.30}};
    for (const Case& c : cases) {
        const Heard run = correct(take, shapeNote(1, &NoteExpression::vibrato, c.vibrato));
        const PitchFit fit = fitOf(run, 1);
        EXPECT_NEAR(fit.vibratoDepth / sung, c.share, c.tolerance) << c.vibrato << " %";
        EXPECT_NEAR(fit.centre, fitOf(plain, 1).centre, 0.03) << c.vibrato << " %";
        expectNeighboursAsBefore(run, plain, "vibrato");
    }
}

TEST(NoteExpression, DriftKeepsTheShareAskedOfASlowDrift)
{
    // The middle note rises steadily by 0.8 semitone over its 0.9 s.
    const double rise = 0.8 / kSungNoteSeconds;
    const StereoAudio take = sungNotesTake({{45.0, 0.0, 0.0}, {48.0, 0.0, rise}, {47.0, 0.0, 0.0}}, kFs);
    const double sung = fitOf(hear(take), 1).slope;
    ASSERT_NEAR(sung, rise, 0.05);
    const Heard plain = correct(take, {});
    ASSERT_EQ(plain.result.notes.size(), 3u);

    struct Case {
        double drift;  // percent kept
        double share;  // expected slope over the sung slope
        double tolerance;
    };
    const Case cases[] = {{0.0, 0.0, 0.10}, {100.0, 1.0, 0.10}, {200.0, 2.0, 0.30}};
    for (const Case& c : cases) {
        const Heard run = correct(take, shapeNote(1, &NoteExpression::drift, c.drift));
        const PitchFit fit = fitOf(run, 1);
        EXPECT_NEAR(fit.slope / sung, c.share, c.tolerance) << c.drift << " %";
        EXPECT_NEAR(fit.centre, fitOf(plain, 1).centre, 0.03) << c.drift << " %";
        expectNeighboursAsBefore(run, plain, "drift");
    }
}

// The take at half its level, so that a note raised by 6 dB stays below
// the output's peak ceiling.
StereoAudio quieter(StereoAudio take)
{
    for (float& sample : take.samples)
        sample *= 0.5f;
    return take;
}

TEST(NoteExpression, GainChangesThatNoteByItsDecibelsAndNothingElse)
{
    const StereoAudio take = quieter(sungNotesTake({{45.0, 0.2, 0.0}, {48.0, 0.2, 0.0}, {47.0, 0.2, 0.0}}, kFs));
    const Heard plain = correct(take, {});
    ASSERT_EQ(plain.result.notes.size(), 3u);
    const ResultNote& note = plain.result.notes[1];
    for (double gain : {-6.0, 6.0, -24.0}) {
        const Heard run = correct(take, shapeNote(1, &NoteExpression::gain, gain));
        const auto [from, to] = insideSamples(1);
        EXPECT_NEAR(levelDb(run.mono, from, to) - levelDb(plain.mono, from, to), gain, 0.5) << gain << " dB";
        // The take's level matching stays, and every sample from a frame
        // before the note's first to its end is as before.
        EXPECT_EQ(run.stats.outputGain, plain.stats.outputGain) << gain << " dB";
        const size_t first = static_cast<size_t>(std::lround((note.start - 0.005) * kFs));
        const size_t end = static_cast<size_t>(std::lround(note.end * kFs));
        size_t changedOutside = 0;
        for (size_t i = 0; i < run.result.correctedAudio.samples.size(); ++i)
            if ((i / 2 < first || i / 2 >= end) &&
                run.result.correctedAudio.samples[i] != plain.result.correctedAudio.samples[i])
                ++changedOutside;
        EXPECT_EQ(changedOutside, 0u) << gain << " dB";
        // The level reaches the gain over the 8-frame (40 ms) fades without
        // a step: from one sample to the next (skipping those near 0) it
        // moves by at most twice a steady ramp's 1/320 of the gain.
        const std::vector<float>& a = run.result.correctedAudio.samples;
        const std::vector<float>& b = plain.result.correctedAudio.samples;
        double largestStep = 0.0;
        std::optional<double> previous;
        for (size_t s = first; s < end; ++s) {
            if (std::fabs(b[2 * s]) < 1e-3f)
                continue;
            const double db = 20.0 * std::log10(static_cast<double>(a[2 * s]) / b[2 * s]);
            if (previous)
                largestStep = std::max(largestStep, std::fabs(db - *previous));
            previous = db;
        }
        EXPECT_LT(largestStep, 2.0 * std::fabs(gain) / 320.0 + 1e-3) << gain << " dB";
    }

    // Raised above the ceiling, the note lowers the whole take's gain just
    // enough, and still stands its 12 dB above where it was.
    const Heard loud = correct(take, shapeNote(1, &NoteExpression::gain, 12.0));
    EXPECT_LT(loud.stats.outputGain, plain.stats.outputGain);
    float peak = 0.0f;
    for (const float sample : loud.result.correctedAudio.samples)
        peak = std::max(peak, std::fabs(sample));
    EXPECT_NEAR(peak, 0.97f, 1e-6f);
    const double lowered = 20.0 * std::log10(loud.stats.outputGain / plain.stats.outputGain);
    const auto [from, to] = insideSamples(1);
    EXPECT_NEAR(levelDb(loud.mono, from, to) - levelDb(plain.mono, from, to), 12.0 + lowered, 0.5);
    const auto [before, beforeEnd] = insideSamples(0);
    EXPECT_NEAR(levelDb(loud.mono, before, beforeEnd) - levelDb(plain.mono, before, beforeEnd), lowered, 0.01);
}

TEST(NoteExpression, FormantShiftMovesTheFirstTwoFormantsAndKeepsThePitch)
{
    // Steady notes, so that harmonics sit still for the peak picking.
    const StereoAudio take = sungNotesTake({{45.0, 0.0, 0.0}, {47.0, 0.0, 0.0}, {48.0, 0.0, 0.0}}, kFs);
    const Heard plain = correct(take, {});
    ASSERT_EQ(plain.result.notes.size(), 3u);
    // Formant peaks of note i of a run, each searched within a fifth of where it should be.
    auto formantsOf = [](const Heard& run, size_t i, double ratio) {
        const auto [from, to] = insideSamples(i);
        const auto [first, last] = insideFrames(i);
        const double f0 = noteFrequency(medianNote(run.f0, first, last).value_or(0.0));
        return std::pair{formantPeak(run.mono, from, to, kFs, f0, 700.0 * ratio * 0.8, 700.0 * ratio * 1.2),
                         formantPeak(run.mono, from, to, kFs, f0, 1200.0 * ratio * 0.8, 1200.0 * ratio * 1.2)};
    };
    // The measure finds the voice's own formants where they were sung.
    for (size_t i = 0; i < 3; ++i) {
        const auto [f1, f2] = formantsOf(plain, i, 1.0);
        EXPECT_NEAR(f1, 700.0, 0.05 * 700.0) << "note " << i;
        EXPECT_NEAR(f2, 1200.0, 0.05 * 1200.0) << "note " << i;
    }
    for (double semitones : {3.0, -3.0}) {
        const double ratio = std::exp2(semitones / 12.0);
        const Heard run = correct(take, shapeNote(1, &NoteExpression::formant, semitones));
        const auto [f1, f2] = formantsOf(run, 1, ratio);
        const auto [p1, p2] = formantsOf(plain, 1, 1.0);
        EXPECT_NEAR(f1 / p1, ratio, 0.05 * ratio) << semitones << " st";
        EXPECT_NEAR(f2 / p2, ratio, 0.05 * ratio) << semitones << " st";
        const auto [first, last] = insideFrames(1);
        EXPECT_NEAR(*medianNote(run.f0, first, last), *medianNote(plain.f0, first, last), 0.05) << semitones << " st";
        for (size_t i : {size_t{0}, size_t{2}}) {
            const auto [n1, n2] = formantsOf(run, i, 1.0);
            const auto [q1, q2] = formantsOf(plain, i, 1.0);
            EXPECT_NEAR(n1, q1, 0.01 * q1) << semitones << " st, note " << i;
            EXPECT_NEAR(n2, q2, 0.01 * q2) << semitones << " st, note " << i;
        }
        expectNeighboursAsBefore(run, plain, "formant");
    }
}

}  // namespace
}  // namespace orv
