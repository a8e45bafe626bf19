#include "engine/pitch_tracking.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>

#include "engine/job.h"
#include "engine_test_support.h"

namespace orv {
namespace {

using test::failureOf;

StereoAudio stereoTake(size_t n, const std::function<std::pair<float, float>(size_t)>& frame)
{
    StereoAudio take;
    take.sampleRate = 48000;
    take.samples.resize(2 * n);
    for (size_t i = 0; i < n; ++i) {
        const auto [l, r] = frame(i);
        take.samples[2 * i] = l;
        take.samples[2 * i + 1] = r;
    }
    return take;
}

float voice(size_t i) { return static_cast<float>(0.3 * std::sin(0.05 * static_cast<double>(i))); }

TEST(CheckVoicePresence, RefusesSilenceCancellationAndOffCentreVoices)
{
    struct Case {
        const char* name;
        std::function<std::pair<float, float>(size_t)> frame;
        std::string message;
    };
    const Case cases[] = {
        {"silence", [](size_t) { return std::make_pair(0.0f, 0.0f); }, kMessageNoVoice},
        {"inverted right channel", [](size_t i) { return std::make_pair(voice(i), -voice(i)); },
         kMessageNoVoice},
        {"voice in the left channel only", [](size_t i) { return std::make_pair(voice(i), 0.0f); },
         kMessageNotCentred},
        {"mono", [](size_t i) { return std::make_pair(voice(i), voice(i)); }, ""},
        {"slightly off centre", [](size_t i) { return std::make_pair(voice(i), 0.5f * voice(i)); }, ""},
    };
    for (const Case& c : cases) {
        const StereoAudio take = stereoTake(4800, c.frame);
        EXPECT_EQ(failureOf([&] { checkVoicePresence(take); }), c.message) << c.name;
    }
}

TEST(CheckVoicePresence, MidIsTheSinglePrecisionSumHalvedAndEnergyItsSumOfSquares)
{
    const StereoAudio take = stereoTake(1000, [](size_t i) {
        return std::make_pair(voice(i), 0.9f * voice(i) + 1e-7f);
    });
    const VoicePresence v = checkVoicePresence(take);
    ASSERT_EQ(v.mid.size(), 1000u);
    double energy = 0.0;
    for (size_t i = 0; i < 1000; ++i) {
        const float sum = take.samples[2 * i] + take.samples[2 * i + 1];
        const double mid = v.mid[i];
        EXPECT_EQ(mid, static_cast<double>(sum) * 0.5);
        energy += mid * mid;
    }
    EXPECT_EQ(v.midEnergy, energy);
}

F0Track trackOf(std::vector<double> f0)
{
    F0Track t;
    t.f0 = std::move(f0);
    return t;
}

TEST(CheckEnoughVoice, PassesAtExactlyOneThirtiethOfTheFrames)
{
    for (size_t voiced : {size_t{9}, size_t{10}}) {
        std::vector<double> f0(300, 0.0);
        for (size_t k = 0; k < voiced; ++k)
            f0[k * 7] = 200.0;
        const std::string message = failureOf([&] { checkEnoughVoice(trackOf(f0)); });
        EXPECT_EQ(message, voiced < 10 ? kMessageNotEnoughVoice : "") << voiced;
    }
    // A 0.1 s take at 48 kHz has 21 frames and always passes.
    EXPECT_EQ(GetSamplesForHarvest(48000, 4800, 5.0), 21);
    EXPECT_EQ(failureOf([&] { checkEnoughVoice(trackOf(std::vector<double>(21, 0.0))); }), "");
}

std::vector<std::pair<size_t, size_t>> spans(const std::vector<NoteSegment>& segments)
{
    std::vector<std::pair<size_t, size_t>> s;
    for (const NoteSegment& seg : segments)
        s.emplace_back(seg.first, seg.last);
    return s;
}

F0Track trackOfNoteNumbers(const std::vector<double>& notes)
{
    F0Track track;
    for (double note : notes)
        track.f0.push_back(note > 0.0 ? noteFrequency(note) : 0.0);
    return track;
}

TEST(SegmentNotes, ExactCutsAtJumpsGapsAndRangeEdges)
{
    using Spans = std::vector<std::pair<size_t, size_t>>;
    struct Case {
        const char* name;
        std::vector<double> f0;
        Spans expected;
    };
    std::vector<double> octave(60, 220.0);
    std::fill(octave.begin() + 30, octave.end(), 440.0);
    std::vector<double> gap(60, 220.0);
    gap[25] = 0.0;
    const Case cases[] = {
        {"octave jump", {220, 220, 220, 440, 440}, Spans{{0, 2}, {3, 4}}},
        {"octave jump inside long notes", octave, Spans{{0, 29}, {30, 59}}},
        {"unvoiced frame inside a note", {220, 220, 0, 220, 220, 220}, Spans{{0, 1}, {3, 5}}},
        {"unvoiced frame inside a long note", gap, Spans{{0, 24}, {26, 59}}},
        {"usable range edges", {54.9, 55.0, 55.0, 0, 1100.0, 1100.5}, Spans{{1, 2}, {4, 4}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(spans(segmentNotes(trackOf(c.f0))), c.expected) << c.name;
}

// Sung lines whose notes must each become one segment, cut within 6 frames
// (30 ms) of where the glide between two notes is half done.
TEST(SegmentNotes, CutsWhereThePitchSettlesOnAnotherNote)
{
    struct Case {
        const char* name;
        std::vector<double> centres;
        size_t framesPerNote, glideFrames;
        double vibratoDepth, vibratoHz;
    };
    const Case cases[] = {
        {"semitone legato up and down", {64, 65, 64, 65, 67, 65}, 60, 12, 0.0, 5.5},
        {"semitone steps with vibrato +-50 cents", {64, 65, 64, 65, 67, 65}, 80, 12, 0.5, 5.5},
        {"semitone steps with slow wide vibrato", {64, 65, 64, 63}, 100, 16, 0.5, 4.5},
        {"semitone steps with fast vibrato", {64, 65, 64, 63}, 80, 12, 0.4, 7.0},
        {"semitone steps with gentle vibrato", {57, 58, 57, 56, 57}, 70, 10, 0.25, 6.0},
        {"chromatic run", {60, 61, 62, 63, 64, 65, 66, 67}, 30, 6, 0.0, 5.5},
        {"detuned semitone steps, 50 cents apart", {64.25, 64.75, 64.25, 64.8}, 60, 12, 0.0, 5.5},
        {"harmonic minor up, sharp leading tone", {57, 59, 60, 62, 64, 65, 68, 69}, 50, 10, 0.2, 5.5},
        {"whole tones without glide", {60, 62, 64, 62}, 40, 0, 0.0, 5.5},
    };
    for (const Case& c : cases) {
        const test::LegatoLine line =
            test::legatoLine(c.centres, c.framesPerNote, c.glideFrames, c.vibratoDepth, c.vibratoHz);
        const std::vector<NoteSegment> segments = segmentNotes(trackOfNoteNumbers(line.notes));
        ASSERT_EQ(segments.size(), c.centres.size()) << c.name;
        for (size_t i = 1; i < segments.size(); ++i) {
            const double cut = static_cast<double>(segments[i].first);
            EXPECT_NEAR(cut, static_cast<double>(line.glideMiddles[i - 1]), 6.0) << c.name << ", note " << i;
            EXPECT_EQ(segments[i].first, segments[i - 1].last + 1) << c.name;
            EXPECT_NEAR(segments[i].medianNote, c.centres[i], 0.2) << c.name << ", note " << i;
        }
    }
}

TEST(SegmentNotes, HeldNotesWithVibratoDriftOrAScoopStayWhole)
{
    struct Case {
        const char* name;
        std::function<double(double t)> note;  // t in s
        double seconds;
    };
    const Case cases[] = {
        {"vibrato +-80 cents at 5.5 Hz", [](double t) { return 64.0 + 0.8 * std::sin(test::kTwoPi * 5.5 * t); }, 2.0},
        {"vibrato +-80 cents at 4.5 Hz with drift",
         [](double t) { return 64.0 + 0.3 * t + 0.8 * std::sin(test::kTwoPi * 4.5 * t); }, 1.5},
        {"vibrato +-80 cents at 7 Hz", [](double t) { return 64.0 + 0.8 * std::sin(test::kTwoPi * 7.0 * t); }, 1.5},
        {"slow drift of 60 cents", [](double t) { return 64.0 + 0.3 * t; }, 2.0},
        {"scoop of a semitone into the note",
         [](double t) { return 64.0 - (t < 0.1 ? 1.0 - t / 0.1 : 0.0) + 0.3 * std::sin(test::kTwoPi * 5.5 * t); }, 1.0},
        {"scoop of a tone into the note", [](double t) { return 64.0 - (t < 0.08 ? 2.0 * (1.0 - t / 0.08) : 0.0); }, 0.8},
    };
    for (const Case& c : cases) {
        std::vector<double> notes;
        for (size_t k = 0; static_cast<double>(k) * 0.005 < c.seconds; ++k)
            notes.push_back(c.note(static_cast<double>(k) * 0.005));
        EXPECT_EQ(spans(segmentNotes(trackOfNoteNumbers(notes))),
                  (std::vector<std::pair<size_t, size_t>>{{0, notes.size() - 1}}))
            << c.name;
    }
}

TEST(SegmentNotes, ALongGlideIsNotOneNote)
{
    for (size_t frames : {size_t{80}, size_t{200}}) {  // 4 semitones in 400 ms and in 1 s
        std::vector<double> glide(frames);
        for (size_t k = 0; k < frames; ++k)
            glide[k] = 60.0 + 4.0 * static_cast<double>(k) / static_cast<double>(frames);
        const std::vector<NoteSegment> segments = segmentNotes(trackOfNoteNumbers(glide));
        EXPECT_GE(segments.size(), frames / 80 + 1) << frames;
        for (const NoteSegment& segment : segments)
            EXPECT_LT(segment.notes.back() - segment.notes.front(), 2.5) << frames << ", " << segment.first;
    }
}

TEST(SegmentNotes, MedianIsTheUpperMiddleValue)
{
    const auto segments =
        segmentNotes(trackOf({noteFrequency(60.2), noteFrequency(60.0), noteFrequency(60.4), noteFrequency(60.1)}));
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_NEAR(segments[0].medianNote, 60.2, 1e-9);  // sorted 60.0 60.1 60.2 60.4, rank 2
    EXPECT_EQ(segments[0].notes.size(), 4u);
}

TEST(LocalVoicedFraction, WindowOfSevenFramesWithFixedDivisor)
{
    const F0Track voiced = trackOf(std::vector<double>(20, 200.0));
    EXPECT_DOUBLE_EQ(localVoicedFraction(voiced, 0, 48000), 4.0 / 7.0);
    EXPECT_DOUBLE_EQ(localVoicedFraction(voiced, 3 * 240, 48000), 1.0);
    EXPECT_DOUBLE_EQ(localVoicedFraction(voiced, 19 * 240 + 5, 48000), 4.0 / 7.0);
    // Samples past the last frame use the last frame.
    EXPECT_DOUBLE_EQ(localVoicedFraction(voiced, 100000, 48000), 4.0 / 7.0);
    std::vector<double> f0(20, 200.0);
    f0[10] = 0.0;
    EXPECT_DOUBLE_EQ(localVoicedFraction(trackOf(f0), 12 * 240, 48000), 6.0 / 7.0);
}

TEST(NoteNumbers, ScaleAndPitchClasses)
{
    EXPECT_DOUBLE_EQ(noteNumber(440.0), 69.0);
    EXPECT_NEAR(noteNumber(261.6255653005986), 60.0, 1e-12);
    EXPECT_EQ(pitchClassOfNote(59.5), 0);   // rounds up to 60 = C
    EXPECT_EQ(pitchClassOfNote(59.49), 11);
    EXPECT_EQ(pitchClassOfNote(69.0), 9);
}

TEST(FrameClock, SampleToFrameInIntegers)
{
    EXPECT_EQ(frameOfSample(0, 44100, 100), 0u);
    EXPECT_EQ(frameOfSample(220, 44100, 100), 0u);
    EXPECT_EQ(frameOfSample(221, 44100, 100), 1u);  // 200 * 221 / 44100 = 1.002
    EXPECT_EQ(frameOfSample(17280000ull - 1, 48000, 72001), 71999u);
    EXPECT_EQ(frameOfSample(1000000, 48000, 10), 9u);
}

}  // namespace
}  // namespace orv
