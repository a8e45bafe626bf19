#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "audio_files/wav_read.h"
#include "audio_files/wav_write.h"
#include "engine/engine.h"
#include "engine/job.h"
#include "engine/parameter_options.h"
#include "engine/pitch_tracking.h"
#include "engine/testing/engine_jobs.h"
#include "engine_test_support.h"

namespace orv {
namespace {

using test::failureOf;

// A WAV take written to the test's temporary folder, removed afterwards.
struct TakeFile {
    std::string path;
    explicit TakeFile(const StereoAudio& audio, const std::string& name)
        : path(::testing::TempDir() + "orv-engine-" + std::to_string(getpid()) + "-" + name + ".wav")
    {
        writeStereoWav(path, audio, 1.0f);
    }
    ~TakeFile() { std::remove(path.c_str()); }
};

StereoAudio stereoTake(uint32_t fs, double seconds, double hz)
{
    StereoAudio take = test::harmonicTake(fs, seconds, [=](double) { return hz; });
    // Unequal but centred channels, so a mono mix would show.
    for (size_t i = 0; i < take.frameCount(); ++i)
        take.samples[2 * i + 1] *= 0.7f;
    return take;
}

TEST(AnalyzeAndCorrect, CancelIsCheckedBeforeTheFileIsOpened)
{
    // Cancelled before reading (checkpoint A): the missing file is never opened.
    std::atomic<float> progress{0.0f};
    std::atomic<bool> cancel{true};
    EXPECT_EQ(failureOf([&] {
                  testing::correctFile("/nonexistent/take.wav", EngineOptions{}, NoteEdits{}, worldLibraryCalls(),
                                       &progress, &cancel);
              }),
              "Cancelado.");
    EXPECT_EQ(progress.load(), 0.01f);

    // The reader's own messages pass through unchanged.
    const std::string readerMessage = failureOf([] { loadWavTake("/nonexistent/take.wav"); });
    ASSERT_FALSE(readerMessage.empty());
    EXPECT_EQ(failureOf([] { testing::correctFile("/nonexistent/take.wav", EngineOptions{}); }),
              readerMessage);
}

TEST(AnalyzeAndCorrect, BothCorrectionsOffReturnTheTakeAsReadAtItsRate)
{
    test::FakeWorld world;
    world.f0At = [](double) { return 300.0; };
    for (uint32_t fs : {22050u, 44100u, 96000u}) {
        const TakeFile file(stereoTake(fs, 0.5, 300.0), std::to_string(fs));
        EngineOptions options;
        options.pitchOn = false;
        options.cleanOn = false;
        EngineJobStats stats;
        const EngineResult r =
            testing::correctFile(file.path, options, NoteEdits{}, world.calls(), nullptr, nullptr, &stats);
        StereoAudio asRead = loadWavTake(file.path);
        if (asRead.sampleRate > 48000)
            asRead = resampleTake(asRead, 48000);
        const uint32_t engineRate = std::min(fs, 48000u);
        EXPECT_EQ(stats.engineRate, engineRate);
        EXPECT_EQ(r.correctedAudio.sampleRate, engineRate);
        EXPECT_EQ(r.originalAudio.sampleRate, engineRate);
        EXPECT_EQ(r.correctedAudio.samples, asRead.samples) << fs;
        EXPECT_EQ(r.originalAudio.samples, asRead.samples) << fs;
    }
}

// Parameter values out of range, through the adapter the plug-in and the
// command line use, reach the stages clamped and truncated.
TEST(AnalyzeAndCorrect, ClampedSettingsReachTheStages)
{
    test::FakeWorld world;
    world.f0At = [](double) { return 452.0; };
    const TakeFile file(stereoTake(16000, 0.5, 452.0), "clamp");
    ParameterValues settings = defaultParameterValues();
    settings[kParamTune] = 150.0f;  // treated as 100
    settings[kParamNatural] = 0.0f;
    settings[kParamAutoKey] = 0.0f;
    settings[kParamKey] = 9.0f;
    settings[kParamScale] = 1.7f;  // major
    settings[kParamCleanOn] = 0.0f;
    EngineJobStats stats;
    std::atomic<float> progress{0.0f};
    const EngineResult r = testing::correctFile(file.path, engineOptionsFromParameters(settings), NoteEdits{},
                                                world.calls(), &progress, nullptr, &stats);
    EXPECT_EQ(r.tonic, 9);
    EXPECT_EQ(r.scale, 1);
    EXPECT_NEAR(stats.maxRequestedAdjustmentCents, 1200.0 * std::log2(452.0 / 440.0), 1e-6);
    EXPECT_EQ(progress.load(), 1.0f);
}

// With the real vocoder: a steady harmonic tone at 452 Hz, A minor, full
// correction without expression, comes out at 440 Hz.
TEST(AnalyzeAndCorrect, PullsAToneOntoTheKeyWithTheVocoder)
{
    const TakeFile file(test::harmonicTake(16000, 1.5, [](double) { return 452.0; }), "tone");
    const EngineResult r = testing::correctFile(file.path, test::aMinorFullCorrection());
    EXPECT_NE(r.summary.find("maximo: 46 cents."), std::string::npos) << r.summary;
    // The result's own pitch, re-measured by the engine, away from the edges.
    double sum = 0.0;
    int count = 0;
    for (const PitchPlotPoint& p : r.pitchPlotPoints) {
        if (p.time < 0.2 || p.time > 1.3)
            continue;
        EXPECT_NEAR(p.originalNote, noteNumber(452.0), 0.02);
        sum += p.resultNote;
        ++count;
    }
    ASSERT_GT(count, 150);
    EXPECT_NEAR((sum / count - 69.0) * 100.0, 0.0, 2.0);  // mean within 2 cents of A4
}

// With the real vocoder: a melody sung off the notes of A minor, with vibrato,
// lands on the key's notes (mean over each held note, re-measured by the engine).
TEST(AnalyzeAndCorrect, DetunedMelodyLandsOnTheKeysNotes)
{
    struct Note {
        double start, end;  // s
        int target;         // MIDI note of A minor
        double detuneCents;
    };
    const Note melody[] = {{0.0, 0.6, 57, 38.0}, {0.6, 1.2, 60, -30.0}, {1.2, 1.8, 64, 42.0}, {1.8, 2.4, 62, -20.0}};
    const StereoAudio take = test::harmonicTake(16000, 2.4, [&](double t) {
        for (const Note& n : melody)
            if (t < n.end)
                return noteFrequency(n.target + n.detuneCents / 100.0 +
                                     0.25 * std::sin(test::kTwoPi * 5.5 * (t - n.start)));
        return 0.0;
    });
    const EngineResult r =
        testing::correctTake(take, test::aMinorFullCorrection());
    for (const Note& n : melody) {
        double sum = 0.0;
        int count = 0;
        for (const PitchPlotPoint& p : r.pitchPlotPoints) {
            // The held part: after the 8-frame fade-in and the glide, before the fade-out.
            if (p.time > n.start + 0.1 && p.time < n.end - 0.1) {
                sum += p.resultNote;
                ++count;
            }
        }
        ASSERT_GT(count, 60) << n.target;
        EXPECT_NEAR((sum / count - n.target) * 100.0, 0.0, 2.0) << n.target;
    }
}

// With the real vocoder: a line sung in tune by semitone steps, legato, comes
// out with every note where it was sung (mean over its held part, within 2
// cents), at full correction and at the default settings.
TEST(AnalyzeAndCorrect, InTuneSemitoneLegatoStaysWhereItWasSung)
{
    const std::vector<double> sung = {64, 65, 64, 65, 67, 65};
    const test::LegatoLine line = test::legatoLine(sung, 80, 12);  // 400 ms notes, 60 ms glides
    const double seconds = static_cast<double>(line.notes.size()) * 0.005;
    const StereoAudio take = test::harmonicTake(16000, seconds, [&](double t) {
        const double frame = std::min(t * 200.0, static_cast<double>(line.notes.size() - 1));
        const size_t k = static_cast<size_t>(frame);
        const double next = line.notes[std::min(k + 1, line.notes.size() - 1)];
        return noteFrequency(line.notes[k] + (next - line.notes[k]) * (frame - static_cast<double>(k)));
    });
    EngineOptions full;
    full.tunePercent = 100.0;
    full.naturalPercent = 0.0;
    for (const EngineOptions& options : {full, EngineOptions()}) {
        EngineJobStats stats;
        const EngineResult r = testing::correctTake(take, options, NoteEdits{}, worldLibraryCalls(), nullptr,
                                                    nullptr, &stats);
        for (size_t i = 0; i < sung.size(); ++i) {
            const double start = 0.4 * static_cast<double>(i), end = start + 0.4;
            double sum = 0.0;
            int count = 0;
            for (const PitchPlotPoint& p : r.pitchPlotPoints) {
                if (p.time > start + 0.09 && p.time < end - 0.09) {
                    sum += p.resultNote;
                    ++count;
                }
            }
            ASSERT_GT(count, 30) << i;
            EXPECT_NEAR((sum / count - sung[i]) * 100.0, 0.0, 2.0) << "note " << i << ", tune " << options.tunePercent;
        }
        EXPECT_EQ(r.notes.size(), sung.size());
        for (const ResultNote& note : r.notes) {
            ASSERT_TRUE(note.target.has_value());
            EXPECT_NEAR(note.sung, *note.target, 0.02);
        }
    }
}

// Notes in the blocks after the first (8 s hops) reach Synthesis on their
// targets at the right frames: a wrong block offset would hand each block the
// targets of frames a quarter second or more away.
TEST(AnalyzeAndCorrect, BlocksAfterTheFirstGetTheirOwnFramesTargets)
{
    // Notes of A minor changing every 0.4 s, each sung 30 cents sharp.
    const int pattern[] = {57, 60, 64, 62, 65, 64, 60, 59, 57, 69, 67};
    auto noteAt = [&](double t) { return pattern[static_cast<size_t>(t / 0.4) % 11]; };
    test::FakeWorld world;
    world.f0At = [&](double t) { return noteFrequency(noteAt(t) + 0.3); };
    const uint32_t fs = 16000;
    const StereoAudio take = test::harmonicTake(fs, 17.0, [](double) { return 220.0; });
    EngineJobStats stats;
    testing::correctTake(take, test::aMinorFullCorrection(), NoteEdits{}, world.calls(), nullptr, nullptr, &stats);
    ASSERT_EQ(stats.blockCount, 3u);
    ASSERT_EQ(world.synthesisF0.size(), 3u);
    for (size_t block = 0; block < 3; ++block) {
        const double start = block == 0 ? 0.0 : 8.0 * static_cast<double>(block) - 0.25;  // s
        size_t checked = 0;
        for (size_t j = 0; j < world.synthesisF0[block].size(); ++j) {
            const double t = start + 0.005 * static_cast<double>(j);
            const double intoNote = std::fmod(t + 1e-9, 0.4);
            // Held frames only: past the fade-in and before the fade-out.
            if (t >= 17.0 - 0.1 || intoNote < 0.06 || intoNote > 0.34)
                continue;
            EXPECT_NEAR(noteNumber(world.synthesisF0[block][j]), noteAt(t), 1e-6) << "block " << block << ", " << t << " s";
            ++checked;
        }
        EXPECT_GT(checked, 100u) << block;
    }
}

}  // namespace
}  // namespace orv
