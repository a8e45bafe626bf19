#include "engine/pitch_tracking.h"

#include <gtest/gtest.h>

#include <cmath>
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
        EXPECT_EQ(v.mid[i], static_cast<double>(sum) * 0.5);
        energy += v.mid[i] * v.mid[i];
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

TEST(SegmentNotes, SplitsAtJumpsGlidesAndGaps)
{
    using Spans = std::vector<std::pair<size_t, size_t>>;
    std::vector<double> glide(40);
    for (size_t k = 0; k < glide.size(); ++k)
        glide[k] = noteFrequency(60.0 + 0.1 * static_cast<double>(k));  // 4 semitones in 40 frames
    struct Case {
        const char* name;
        std::vector<double> f0;
        Spans expected;
    };
    const Case cases[] = {
        {"octave jump", {220, 220, 220, 440, 440}, Spans{{0, 2}, {3, 4}}},
        {"unvoiced frame inside a note", {220, 220, 0, 220, 220, 220}, Spans{{0, 1}, {3, 5}}},
        {"usable range edges", {54.9, 55.0, 55.0, 0, 1100.0, 1100.5}, Spans{{1, 2}, {4, 4}}},
        {"slow glide", glide, Spans{{0, 22}, {23, 39}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(spans(segmentNotes(trackOf(c.f0))), c.expected) << c.name;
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
