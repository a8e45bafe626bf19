// Rendering an analysed take again with note edits: only the changed blocks
// run, and the result is the full job's with the same edits.
#include "engine/take_session.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "audio_files/wav_write.h"
#include "bench/engine/yin.h"
#include "engine/job.h"
#include "engine/testing/engine_jobs.h"
#include "engine_test_support.h"

namespace orv {
namespace {

using test::failureOf;

// A sung line over the whole take: 0.6 s notes with 0.2 s rests, walking
// through A minor notes sung up to 30 cents off, with a light vibrato.
double lineNote(double t)
{
    static const double kNotes[] = {57.2, 60.1, 64.25, 62.0, 59.3, 65.1, 64.0, 60.2};
    const double slot = std::floor(t / 0.8);
    if (t - slot * 0.8 >= 0.6)
        return 0.0;
    return kNotes[static_cast<size_t>(slot) % 8] + 0.15 * std::sin(test::kTwoPi * 5.5 * t);
}

double lineHz(double t)
{
    const double note = lineNote(t);
    return note > 0.0 ? noteFrequency(note) : 0.0;
}

// The line as audio: a harmonic tone that fades in and out over 10 ms at
// each note's ends and is silent in the rests.
StereoAudio lineTake(uint32_t fs, double seconds)
{
    const size_t n = static_cast<size_t>(seconds * fs);
    StereoAudio take;
    take.sampleRate = fs;
    take.samples.resize(2 * n);
    double phase = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / fs;
        const double hz = lineHz(t);
        const double inSlot = t - std::floor(t / 0.8) * 0.8;
        const double envelope = hz > 0.0 ? std::min({1.0, inSlot / 0.01, (0.6 - inSlot) / 0.01}) : 0.0;
        phase += test::kTwoPi * hz / fs;
        double x = 0.0;
        for (int h = 1; h <= 10; ++h)
            if (h * hz < 0.45 * fs)
                x += std::sin(h * phase) / h;
        const float s = static_cast<float>(0.2 * envelope * x);
        take.samples[2 * i] = s;
        take.samples[2 * i + 1] = s;
    }
    return take;
}

// The note of slot k (0.8 s apart) as an edit to target.
NoteEdits moveSlot(int slot, std::optional<double> target)
{
    NoteEdits edits;
    edits.notes = {{slot * 0.8, slot * 0.8 + 0.6, target}};
    return edits;
}

// The note of slot k with one expression field set, keeping its automatic target.
NoteEdit shapeSlot(int slot, std::optional<double> NoteExpression::*field, double value)
{
    NoteEdit edit{slot * 0.8, slot * 0.8 + 0.6, std::nullopt};
    edit.keepsAutomaticTarget = true;
    edit.expression.*field = value;
    return edit;
}

// Largest difference of two outputs once each is divided by its own output gain.
double largestDifferenceBeforeGain(const StereoAudio& a, double gainA, const StereoAudio& b, double gainB)
{
    double largest = a.samples.size() == b.samples.size() ? 0.0 : INFINITY;
    for (size_t i = 0; i < std::min(a.samples.size(), b.samples.size()); ++i)
        largest = std::max(largest, std::fabs(a.samples[i] / gainA - b.samples[i] / gainB));
    return largest;
}

EngineOptions cleaningAndCorrection()
{
    EngineOptions options = test::aMinorFullCorrection();
    options.cleanOn = true;
    options.cleanPercent = 100.0;
    options.naturalPercent = 50.0;
    return options;
}

// A stand-in vocoder on the line, with a resonance at 1.2 kHz so cleaning cuts.
void singLine(test::FakeWorld* world)
{
    world->f0At = lineHz;
    world->envelopeAt = [](double hz) { return 1.0 + 30.0 * std::exp(-std::pow((hz - 1200.0) / 40.0, 2.0)); };
}

// The edits without their notes' gains.
NoteEdits withoutGains(NoteEdits edits)
{
    for (NoteEdit& edit : edits.notes)
        edit.expression.gain.reset();
    return edits;
}

// A render whose result is published: the analysis takes its revision.
EngineResult renderAndKeep(TakeAnalysis* analysis, const NoteEdits& edits, const EngineResult& previous,
                           const WorldCalls& world, std::atomic<float>* progress, const std::atomic<bool>* cancel,
                           EngineJobStats* stats)
{
    EngineOutcome outcome = testing::renderAgain(*analysis, edits, previous, world, progress, cancel, stats);
    applyTakeRevision(analysis, std::move(outcome.revision));
    return std::move(outcome.result);
}

// Tolerance of a render against the full job with the same edits: the
// samples, each divided by its own output gain, differ by at most one
// single-precision step at full scale over the smallest gain (0.5), the
// rounding of each output after its gain. Everything before the gain is
// equal up to the cleaning filters restarting half a second before a changed
// span, which is far below that.
constexpr double kRenderTolerance = 2.0 * 1.1920929e-7;

TEST(RenderTakeAgain, RendersOnlyTheChangedBlockAndMatchesTheFullJob)
{
    test::FakeWorld world;
    singLine(&world);
    const StereoAudio take = lineTake(16000, 20.0);  // three blocks
    const EngineOptions options = cleaningAndCorrection();
    TakeAnalysis analysis;
    EngineJobStats first;
    const EngineResult analysed =
        testing::correctTake(take, options, NoteEdits{}, world.calls(), nullptr, nullptr, &first, &analysis);
    ASSERT_EQ(first.blockCount, 3u);

    // Each render adds edits to the last one's, as an editor does.
    struct Case {
        const char* name;
        std::vector<NoteEdit> added;
        size_t blocks;  // rendered
        size_t spans;   // runs of changed blocks, each measured again
    };
    const Case cases[] = {
        {"a note in the middle block moved up", moveSlot(14, 66.0).notes, 1, 1},
        {"a note in the first block left as sung", moveSlot(3, std::nullopt).notes, 1, 1},
        {"notes in the first and last blocks", {moveSlot(2, 66.0).notes[0], moveSlot(22, 61.5).notes[0]}, 2, 2},
        {"an edit over no note changes nothing", {{8.62, 8.78, 60.0}}, 0, 0},
        {"a note's gain alone renders no block", {shapeSlot(5, &NoteExpression::gain, -6.0)}, 0, 1},
        {"a note's formant renders its block", {shapeSlot(17, &NoteExpression::formant, 3.0)}, 1, 1},
        {"a note's vibrato and drift render its block",
         {shapeSlot(23, &NoteExpression::vibrato, 0.0), shapeSlot(23, &NoteExpression::drift, 200.0)}, 1, 1},
        {"a moved note's gain and formant", {[] {
              NoteEdit edit = moveSlot(14, 65.0).notes[0];
              edit.expression.gain = 4.0;
              edit.expression.formant = -2.0;
              return edit;
          }()}, 1, 1},
    };
    NoteEdits edits;
    EngineResult previous = analysed;
    for (const Case& c : cases) {
        edits.notes.insert(edits.notes.end(), c.added.begin(), c.added.end());
        const int harvests = world.harvestCalls, cheapTricks = world.cheapTrickCalls;
        EngineJobStats stats;
        EngineResult rendered =
            renderAndKeep(&analysis, edits, previous, world.calls(), nullptr, nullptr, &stats);
        EXPECT_EQ(stats.blockCount, c.blocks) << c.name;
        EXPECT_EQ(world.cheapTrickCalls - cheapTricks, static_cast<int>(c.blocks)) << c.name;
        EXPECT_EQ(world.harvestCalls - harvests, static_cast<int>(c.spans)) << c.name;
        EXPECT_EQ(stats.outputGain, first.outputGain) << c.name;

        EngineJobStats fullStats;
        const EngineResult full =
            testing::correctTake(take, options, edits, world.calls(), nullptr, nullptr, &fullStats);
        EXPECT_LE(largestDifferenceBeforeGain(rendered.correctedAudio, stats.outputGain, full.correctedAudio,
                                              fullStats.outputGain),
                  kRenderTolerance)
            << c.name;
        ASSERT_EQ(rendered.notes.size(), full.notes.size()) << c.name;
        for (size_t i = 0; i < full.notes.size(); ++i)
            EXPECT_EQ(rendered.notes[i].target, full.notes[i].target) << c.name << " note " << i;
        EXPECT_EQ(rendered.summary, full.summary) << c.name;
        EXPECT_EQ(stats.ignoredNoteEdits, fullStats.ignoredNoteEdits) << c.name;
        EXPECT_EQ(rendered.originalAudio.samples, analysed.originalAudio.samples) << c.name;
        previous = std::move(rendered);
    }

    // Back to no edits: the analysis's own output again.
    EngineJobStats stats;
    const EngineResult undone = renderAndKeep(&analysis, NoteEdits{}, previous, world.calls(), nullptr, nullptr, &stats);
    EXPECT_LE(largestDifferenceBeforeGain(undone.correctedAudio, 1.0, analysed.correctedAudio, 1.0), kRenderTolerance);
}

TEST(RenderTakeAgain, WithTheVocoderTheMovedNoteIsHeardAtItsTargetAndThePlotFollows)
{
    const WorldCalls world = worldLibraryCalls();
    const StereoAudio take = lineTake(16000, 17.0);
    EngineOptions options = cleaningAndCorrection();
    options.naturalPercent = 0.0;
    TakeAnalysis analysis;
    EngineJobStats first;
    const EngineResult analysed =
        testing::correctTake(take, options, NoteEdits{}, world, nullptr, nullptr, &first, &analysis);

    const NoteEdits edits = moveSlot(13, 66.0);  // 10.4..11.0 s, sung near 60.1
    EngineJobStats stats;
    const EngineResult rendered = renderAndKeep(&analysis, edits, analysed, world, nullptr, nullptr, &stats);
    EngineJobStats fullStats;
    const EngineResult full = testing::correctTake(take, options, edits, world, nullptr, nullptr, &fullStats);
    EXPECT_EQ(stats.blockCount, 1u);
    EXPECT_LE(largestDifferenceBeforeGain(rendered.correctedAudio, stats.outputGain, full.correctedAudio,
                                          fullStats.outputGain),
              kRenderTolerance);

    // An independent tracker hears the moved note at its target.
    std::vector<double> mono(rendered.correctedAudio.frameCount());
    for (size_t i = 0; i < mono.size(); ++i)
        mono[i] = rendered.correctedAudio.samples[2 * i];
    const std::vector<double> yin = yinTrack(mono, 16000, mono.size() * 200 / 16000);
    std::vector<double> heard;
    for (size_t k = static_cast<size_t>(10.5 * 200); k < static_cast<size_t>(10.9 * 200); ++k)
        if (yin[k] > 0.0)
            heard.push_back(noteNumber(yin[k]));
    ASSERT_GT(heard.size(), 40u);
    std::nth_element(heard.begin(), heard.begin() + static_cast<std::ptrdiff_t>(heard.size() / 2), heard.end());
    EXPECT_NEAR(heard[heard.size() / 2], 66.0, 0.05);

    // The plot's result curve follows the moved note, as the full job's does
    // (within a cent: the pitch is measured again on a few seconds only).
    size_t compared = 0;
    for (const PitchPlotPoint& point : rendered.pitchPlotPoints) {
        const auto same = std::find_if(full.pitchPlotPoints.begin(), full.pitchPlotPoints.end(),
                                       [&](const PitchPlotPoint& p) { return p.time == point.time; });
        if (same == full.pitchPlotPoints.end())
            continue;
        ++compared;
        EXPECT_NEAR(point.resultNote, same->resultNote, 0.01) << point.time;
        if (point.time > 10.5 && point.time < 10.9) {
            EXPECT_NEAR(point.resultNote, 66.0, 0.1) << point.time;
        }
    }
    EXPECT_GT(compared, 0.9 * static_cast<double>(full.pitchPlotPoints.size()));
}

// Only the changed span is rendered again, and it joins the kept voice as
// the full job's output: at a block join, at the take's ends, and two notes
// of one block.
TEST(RenderTakeAgain, WithTheVocoderASpanAtAJoinOrAtTheEndsMatchesTheFullJob)
{
    const WorldCalls world = worldLibraryCalls();
    const StereoAudio take = lineTake(16000, 17.0);  // blocks join at 8 and 16 s
    const EngineOptions options = cleaningAndCorrection();
    TakeAnalysis analysis;
    const EngineResult analysed = testing::correctTake(take, options, NoteEdits{}, world, nullptr, nullptr,
                                                       nullptr, &analysis);
    struct Case {
        const char* name;
        NoteEdits edits;
        size_t blocks;             // rendered
        double renderedSeconds;    // at most, of voice rendered again
    };
    // A block renders one span: two notes of one block, and what lies between.
    const Case cases[] = {
        {"the note over the first join", moveSlot(10, 62.0), 2, 2.0},
        {"the first note", moveSlot(0, 59.0), 1, 1.0},
        {"the last note", moveSlot(20, 61.0), 2, 2.0},
        {"two notes of one block", {{moveSlot(4, 60.0).notes[0], moveSlot(7, 62.0).notes[0]}}, 1, 3.5},
    };
    for (const Case& c : cases) {
        EngineJobStats stats, fullStats;
        const EngineOutcome rendered = testing::renderAgain(analysis, c.edits, analysed, world, nullptr, nullptr,
                                                            &stats);
        const EngineResult full = testing::correctTake(take, options, c.edits, world, nullptr, nullptr, &fullStats);
        EXPECT_EQ(stats.blockCount, c.blocks) << c.name;
        EXPECT_LE(largestDifferenceBeforeGain(rendered.result.correctedAudio, stats.outputGain,
                                              full.correctedAudio, fullStats.outputGain),
                  kRenderTolerance)
            << c.name;
        // Only around the notes, up to the rest after them.
        size_t renderedSamples = 0;
        for (const JoinedSpan& span : rendered.revision.voiceSpans)
            renderedSamples += span.samples.size();
        EXPECT_LT(static_cast<double>(renderedSamples), 16000.0 * c.renderedSeconds) << c.name;
    }
}

TEST(RenderTakeAgain, AMovedNoteThatWouldPeakAboveTheCeilingMatchesTheLevelAgain)
{
    test::FakeWorld world;
    singLine(&world);
    // A stand-in that sings much louder the higher it sings: a note moved far
    // up peaks so high that the ceiling, not the energy, sets the gain.
    WorldCalls calls = world.calls();
    calls.synthesis = [synthesis = calls.synthesis](const double* f0, int f0Length, const double* const* envelope,
                                                    const double* const* aperiodicity, int fftSize, double period,
                                                    int fs, int length, int from, int to, double* y,
                                                    const VocoderRun& run) {
        synthesis(f0, f0Length, envelope, aperiodicity, fftSize, period, fs, length, from, to, y, run);
        for (int i = from; i < to; ++i) {
            const int frame = std::min(static_cast<int>(i * 1000.0 / period / fs), f0Length - 1);
            y[i - from] *= std::pow(f0[frame] / 220.0, 3.0);
        }
    };
    const StereoAudio take = lineTake(16000, 20.0);
    const EngineOptions options = cleaningAndCorrection();
    TakeAnalysis analysis;
    EngineJobStats first;
    const EngineResult analysed =
        testing::correctTake(take, options, NoteEdits{}, calls, nullptr, nullptr, &first, &analysis);

    // Up more than two octaves: with the kept gain its peak would pass the ceiling.
    const NoteEdits edits = moveSlot(14, 90.0);
    EngineJobStats stats, fullStats;
    const EngineResult rendered = renderAndKeep(&analysis, edits, analysed, calls, nullptr, nullptr, &stats);
    const EngineResult full = testing::correctTake(take, options, edits, calls, nullptr, nullptr, &fullStats);
    EXPECT_EQ(stats.blockCount, 1u);
    EXPECT_LT(stats.outputGain, first.outputGain);
    EXPECT_EQ(stats.outputGain, fullStats.outputGain);
    EXPECT_EQ(rendered.correctedAudio.samples, full.correctedAudio.samples);
    // The comparison copy is levelled again with the take, as the full job levels it.
    ASSERT_EQ(rendered.originalAudio.samples.size(), full.originalAudio.samples.size());
    EXPECT_NE(rendered.originalAudio.samples, analysed.originalAudio.samples);
    for (size_t i = 0; i < full.originalAudio.samples.size(); ++i)
        ASSERT_NEAR(rendered.originalAudio.samples[i], full.originalAudio.samples[i], 2.4e-7) << i;
    float peak = 0.0f;
    for (const float sample : rendered.correctedAudio.samples)
        peak = std::max(peak, std::fabs(sample));
    EXPECT_LE(peak, 0.97f);
}

TEST(RenderTakeAgain, ANoteRaisedAboveTheCeilingMatchesTheLevelAgain)
{
    test::FakeWorld world;
    singLine(&world);
    const StereoAudio take = lineTake(16000, 20.0);
    const EngineOptions options = cleaningAndCorrection();
    TakeAnalysis analysis;
    EngineJobStats first;
    const EngineResult analysed =
        testing::correctTake(take, options, NoteEdits{}, world.calls(), nullptr, nullptr, &first, &analysis);

    NoteEdits edits;
    edits.notes = {shapeSlot(14, &NoteExpression::gain, 12.0)};
    EngineJobStats stats, fullStats;
    const EngineResult rendered = renderAndKeep(&analysis, edits, analysed, world.calls(), nullptr, nullptr, &stats);
    const EngineResult full =
        testing::correctTake(take, options, edits, world.calls(), nullptr, nullptr, &fullStats);
    EXPECT_EQ(stats.blockCount, 0u);
    EXPECT_LT(stats.outputGain, first.outputGain);
    EXPECT_EQ(stats.outputGain, fullStats.outputGain);
    EXPECT_LE(largestDifferenceBeforeGain(rendered.correctedAudio, 1.0, full.correctedAudio, 1.0), kRenderTolerance);
    float peak = 0.0f;
    for (const float sample : rendered.correctedAudio.samples)
        peak = std::max(peak, std::fabs(sample));
    EXPECT_NEAR(peak, 0.97f, 1e-6f);
}

// Through the vocoder, renders of notes' expression give the full job's
// samples, and a note's gain leaves the take's output gain alone.
TEST(RenderTakeAgain, WithTheVocoderNotesExpressionRendersAsTheFullJob)
{
    const WorldCalls world = worldLibraryCalls();
    const StereoAudio take = lineTake(16000, 17.0);
    const EngineOptions options = cleaningAndCorrection();
    TakeAnalysis analysis;
    EngineJobStats first;
    const EngineResult analysed =
        testing::correctTake(take, options, NoteEdits{}, world, nullptr, nullptr, &first, &analysis);
    struct Case {
        const char* name;
        NoteEdit added;
        size_t blocks;
    };
    const Case cases[] = {
        {"formant up three semitones", shapeSlot(13, &NoteExpression::formant, 3.0), 1},
        {"gain down six decibels", shapeSlot(4, &NoteExpression::gain, -6.0), 0},
        {"vibrato flattened", shapeSlot(6, &NoteExpression::vibrato, 0.0), 1},
        {"drift doubled", shapeSlot(16, &NoteExpression::drift, 200.0), 1},
    };
    NoteEdits edits;
    EngineResult previous = analysed;
    for (const Case& c : cases) {
        edits.notes.push_back(c.added);
        EngineJobStats stats, fullStats;
        EngineResult rendered = renderAndKeep(&analysis, edits, previous, world, nullptr, nullptr, &stats);
        const EngineResult full = testing::correctTake(take, options, edits, world, nullptr, nullptr, &fullStats);
        EXPECT_EQ(stats.blockCount, c.blocks) << c.name;
        EXPECT_EQ(stats.outputGain, first.outputGain) << c.name;
        // The full job matches the level as it would without the notes' gains.
        EngineJobStats withoutGainStats;
        testing::correctTake(take, options, withoutGains(edits), world, nullptr, nullptr, &withoutGainStats);
        EXPECT_EQ(fullStats.outputGain, withoutGainStats.outputGain) << c.name;
        EXPECT_LE(largestDifferenceBeforeGain(rendered.correctedAudio, stats.outputGain, full.correctedAudio,
                                              fullStats.outputGain),
                  kRenderTolerance)
            << c.name;
        previous = std::move(rendered);
    }
}

TEST(RenderTakeAgain, AnAnalysisOfAFileWithEditsKeepsWhatRenderingNeeds)
{
    test::FakeWorld world;
    singLine(&world);
    const StereoAudio take = lineTake(16000, 10.0);
    const std::string path = ::testing::TempDir() + "orv-session-" + std::to_string(getpid()) + ".wav";
    writeStereoWav(path, take, 1.0f);
    const EngineOptions options = cleaningAndCorrection();
    TakeAnalysis analysis;
    EngineJobStats stats;
    const EngineResult analysed = testing::correctFile(path, options, moveSlot(3, 64.0), world.calls(), nullptr,
                                                       nullptr, &stats, &analysis);
    std::remove(path.c_str());
    ASSERT_EQ(analysis.n, take.frameCount());
    EXPECT_EQ(analysis.edits.notes.size(), 1u);
    ASSERT_EQ(analysed.notes.size(), analysis.plan.segments.size());
    EXPECT_EQ(analysed.notes[3].target, std::optional<double>(64.0));
    // Taking the edit back renders the one block that holds it.
    const EngineResult undone = renderAndKeep(&analysis, NoteEdits{}, analysed, world.calls(), nullptr, nullptr, &stats);
    EXPECT_EQ(stats.blockCount, 1u);
    EXPECT_EQ(undone.notes[3].target, std::optional<double>(62.0));
}

// A render only reads the analysis: one that fails, or whose result is never
// published, leaves nothing behind, and the same edits rendered again are
// heard in full.
TEST(RenderTakeAgain, ARenderNotPublishedLeavesTheAnalysisAsItWas)
{
    test::FakeWorld world;
    singLine(&world);
    const StereoAudio take = lineTake(16000, 20.0);
    const EngineOptions options = cleaningAndCorrection();
    TakeAnalysis analysis;
    const EngineResult analysed =
        testing::correctTake(take, options, NoteEdits{}, world.calls(), nullptr, nullptr, nullptr, &analysis);

    std::atomic<bool> cancel{false};
    world.onSynthesis = [&] { cancel = true; };
    EXPECT_EQ(failureOf([&] { testing::renderAgain(analysis, moveSlot(14, 66.0), analysed, world.calls(), nullptr,
                                                   &cancel); }),
              "Cancelado.");
    world.onSynthesis = nullptr;
    const EngineOutcome dropped = testing::renderAgain(analysis, moveSlot(14, 66.0), analysed, world.calls());
    EXPECT_EQ(analysis.edits.notes.size(), 0u);

    EngineJobStats stats, fullStats;
    const EngineResult rendered =
        renderAndKeep(&analysis, moveSlot(14, 66.0), analysed, world.calls(), nullptr, nullptr, &stats);
    const EngineResult full =
        testing::correctTake(take, options, moveSlot(14, 66.0), world.calls(), nullptr, nullptr, &fullStats);
    EXPECT_EQ(stats.blockCount, 1u);
    EXPECT_EQ(rendered.correctedAudio.samples, dropped.result.correctedAudio.samples);
    EXPECT_LE(largestDifferenceBeforeGain(rendered.correctedAudio, stats.outputGain, full.correctedAudio,
                                          fullStats.outputGain),
              kRenderTolerance);
    EXPECT_EQ(analysis.edits.notes.size(), 1u);
}

TEST(RenderTakeAgain, AnEditThatSwitchesResynthesisOnRendersEveryBlock)
{
    test::FakeWorld world;
    singLine(&world);
    const StereoAudio take = lineTake(16000, 20.0);
    EngineOptions options = test::aMinorFullCorrection();
    options.tunePercent = 0.0;  // nothing moves, nothing is cleaned: the take as read
    TakeAnalysis analysis;
    const EngineResult analysed =
        testing::correctTake(take, options, NoteEdits{}, world.calls(), nullptr, nullptr, nullptr, &analysis);
    EXPECT_EQ(analysed.correctedAudio.samples, take.samples);

    EngineJobStats stats, fullStats;
    std::atomic<float> progress{0.0f};
    std::vector<float> progressSeen;  // when each block's synthesis ends
    world.onSynthesis = [&] { progressSeen.push_back(progress.load()); };
    const EngineResult rendered =
        renderAndKeep(&analysis, moveSlot(14, 66.0), analysed, world.calls(), &progress, nullptr, &stats);
    world.onSynthesis = nullptr;
    // Progress rises block by block and ends at 1.
    ASSERT_EQ(progressSeen.size(), 3u);
    EXPECT_LT(progressSeen[0], progressSeen[1]);
    EXPECT_LT(progressSeen[1], progressSeen[2]);
    EXPECT_EQ(progress.load(), 1.0f);
    const EngineResult full =
        testing::correctTake(take, options, moveSlot(14, 66.0), world.calls(), nullptr, nullptr, &fullStats);
    EXPECT_EQ(stats.blockCount, 3u);
    EXPECT_EQ(stats.outputGain, fullStats.outputGain);
    EXPECT_EQ(rendered.correctedAudio.samples, full.correctedAudio.samples);

    // Edits gone again: nothing is processed, and the mid signal plays.
    const EngineResult undone = renderAndKeep(&analysis, NoteEdits{}, rendered, world.calls(), nullptr, nullptr, &stats);
    EXPECT_EQ(stats.blockCount, 0u);
    ASSERT_EQ(undone.correctedAudio.samples.size(), take.samples.size());
    for (size_t i = 0; i < take.frameCount(); ++i)
        ASSERT_EQ(undone.correctedAudio.samples[2 * i], analysis.mid[i]) << i;
}

}  // namespace
}  // namespace orv
