/*
 * Checks how a take becomes notes, stage by stage: the voice check on stereo samples, the repair
 * of an F0 track, its cutting into note segments, and the small conversions between samples,
 * frames, hertz and note numbers. Most tests build an F0Track by hand, one value per 5 ms frame
 * with 0.0 for unvoiced, so the expected cuts can be counted in frames. One test goes the whole
 * way instead: sing() renders samples, measureTakePitch() tracks them with the real library, and
 * segmentNotes() must find the notes that were put in. Refusals are compared as message text
 * through failureOf(), where an empty string stands for a call that passed.
 */
#include "engine/pitch_tracking.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>

#include "engine/job.h"
#include "engine/world_adapter.h"
#include "engine_test_support.h"

namespace orv {
namespace {

using test::failureOf;

// Builds an interleaved 48 kHz take of n frames by asking the callback for each (left, right)
// pair: frame i lands at 2 * i and 2 * i + 1, so the sample vector is twice as long as the frame
// count.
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

// A sine of peak 0.3 that advances 0.05 rad per sample, about 382 Hz at 48 kHz. It depends on the
// index alone, so both channels can call it and get identical values.
float voice(size_t i) { return static_cast<float>(0.3 * std::sin(0.05 * static_cast<double>(i))); }

TEST(CheckVoicePresence, RefusesSilenceCancellationAndOffCentreVoices)
{
    struct Case {
        const char* name;
        std::function<std::pair<float, float>(size_t)> frame;
        std::string message;
    };
    // The inverted channel cancels to exactly 0 in the sum, so it is refused like silence although
    // both channels are loud. With the left channel alone, mid and side are equally strong (0.5 v
    // each) and the voice counts as off centre. At half level on the right, mid is 0.75 v against
    // a side of 0.25 v, which must still pass.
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
    // The unequal gain and the tiny offset make the channel sums need rounding, so a sum taken in
    // double precision would differ in its last bits from the single precision one.
    const StereoAudio take = stereoTake(1000, [](size_t i) {
        return std::make_pair(voice(i), 0.9f * voice(i) + 1e-7f);
    });
    const VoicePresence v = checkVoicePresence(take);
    ASSERT_EQ(v.mid.size(), 1000u);
    double energy = 0.0;
    for (size_t i = 0; i < 1000; ++i) {
        const float sum = take.samples[2 * i] + take.samples[2 * i + 1];
        const double mid = v.mid[i];
        // Halving in double is exact, so the float addition is the only rounding step and strict
        // equality is a fair demand.
        EXPECT_EQ(mid, static_cast<double>(sum) * 0.5);
        // Squares are added in frame order in double. Another order or a float total could round
        // differently and break the exact comparison below.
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
    // A thirtieth of 300 frames is 10: 9 voiced frames are refused and 10 pass. They sit 7 frames
    // apart, so only their number can count, not the length of a voiced run.
    for (size_t voiced : {size_t{9}, size_t{10}}) {
        std::vector<double> f0(300, 0.0);
        for (size_t k = 0; k < voiced; ++k)
            f0[k * 7] = 200.0;
        const std::string message = failureOf([&] { checkEnoughVoice(trackOf(f0)); });
        EXPECT_EQ(message, voiced < 10 ? kMessageNotEnoughVoice : "") << voiced;
    }
    // A 0.1 s take at 48 kHz has 21 frames and always passes.
    EXPECT_EQ(GetSamplesForHarvest(48000, 4800, 5.0), 21);
    // A thirtieth of 21 frames is 0.7, less than one whole frame, so even a track without a single
    // voiced frame gets through.
    EXPECT_EQ(failureOf([&] { checkEnoughVoice(trackOf(std::vector<double>(21, 0.0))); }), "");
}

std::vector<std::pair<size_t, size_t>> spans(const std::vector<NoteSegment>& segments)
{
    // Both ends are inclusive: 30 frames from the start of the track give {0, 29}.
    std::vector<std::pair<size_t, size_t>> s;
    for (const NoteSegment& seg : segments)
        s.emplace_back(seg.first, seg.last);
    return s;
}

F0Track trackOfNoteNumbers(const std::vector<double>& notes)
{
    // Note numbers of 0 or below become 0.0 Hz, the mark of an unvoiced frame, so one list can
    // hold both notes and gaps.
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
    // Lays stretches of (frame count, Hz) end to end, so {30, 220.0}, {30, 440.0} gives frames 0
    // to 29 and 30 to 59.
    auto held = [](std::vector<std::pair<size_t, double>> stretches) {
        std::vector<double> f0;
        for (const auto& [frames, hz] : stretches)
            f0.insert(f0.end(), frames, hz);
        return f0;
    };
    // The usable range includes both edges: 55.0 and 1100.0 Hz make notes, 54.9 and 1100.5 do not.
    // A stretch of 15 frames alone is too short for a note, while the centre test further down
    // gets one from 16. A 5-frame piece an octave away is absorbed by the long note it touches
    // without a gap, so {5, 30} gives the one span 0 to 34.
    const Case cases[] = {
        {"octave jump inside long notes", held({{30, 220.0}, {30, 440.0}}), Spans{{0, 29}, {30, 59}}},
        {"unvoiced frame inside a long note", held({{25, 220.0}, {1, 0.0}, {34, 220.0}}), Spans{{0, 24}, {26, 59}}},
        {"usable range edges", held({{20, 54.9}, {20, 55.0}, {20, 0.0}, {20, 1100.0}, {20, 1100.5}}),
         Spans{{20, 39}, {60, 79}}},
        {"pieces shorter than a note touching none", held({{3, 220.0}, {2, 440.0}, {1, 0.0}, {15, 220.0}}), Spans{}},
        {"a short piece before a jump joins the note it leads into", held({{5, 440.0}, {30, 220.0}}),
         Spans{{0, 34}}},
        {"a short piece after a jump joins the note it falls from", held({{30, 220.0}, {5, 110.0}, {3, 0.0}}),
         Spans{{0, 34}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(spans(segmentNotes(trackOf(c.f0))), c.expected) << c.name;
}

TEST(TidyF0Track, MendsOctaveSlipsAndUnvoicesBlipsFryAndSqueaks)
{
    struct Case {
        const char* name;
        std::vector<double> f0;     // Hz per frame
        std::vector<double> level;  // dB per frame; empty = no levels
        std::vector<double> expected;
    };
    // Overwrites frames from up to but not including to. The vector is taken by value, so the
    // shared note stays intact and calls can be nested.
    auto with = [](std::vector<double> f0, size_t from, size_t to, double hz) {
        std::fill(f0.begin() + static_cast<std::ptrdiff_t>(from), f0.begin() + static_cast<std::ptrdiff_t>(to), hz);
        return f0;
    };
    const std::vector<double> note(100, 220.0);
    const std::vector<double> loud(100, -20.0);
    // Voice at 220 Hz in frames 0 to 39, then a 10-frame blip at 440 Hz in frames 60 to 69. The
    // blip is longer than the 5 frames that are dropped for length alone.
    std::vector<double> quietBlip = with(std::vector<double>(100, 0.0), 0, 40, 220.0);
    quietBlip = with(quietBlip, 60, 70, 440.0);
    std::vector<double> quietBlipLevel(100, -20.0);
    // From frame 50 on the level is 25 dB lower, which puts the blip but not the voice in the
    // quiet part. The case that repeats the blip at -20 dB throughout shows that level is what
    // decides.
    std::fill(quietBlipLevel.begin() + 50, quietBlipLevel.end(), -45.0);
    // The limits are tested from both sides: an octave slip is mended at 10 frames and kept at 11,
    // voicing is removed at 5 frames and kept at 6. The fry lasts 20 frames, too long for a slip,
    // and its 55 Hz lies two octaves below 220, so it is unvoiced and not moved up to the note.
    const Case cases[] = {
        {"octave slip of 3 frames up", with(note, 40, 43, 440.0), {}, note},
        {"octave slip of 10 frames down", with(note, 40, 50, 110.0), {}, note},
        {"an octave held for 11 frames stays", with(note, 40, 51, 440.0), {}, with(note, 40, 51, 440.0)},
        {"a fifth is no octave", with(note, 40, 43, 330.0), {}, with(note, 40, 43, 330.0)},
        {"voicing of 5 frames is a blip", with(with(note, 0, 100, 0.0), 50, 55, 220.0), {}, std::vector<double>(100, 0.0)},
        {"voicing of 6 frames stays", with(with(note, 0, 100, 0.0), 50, 56, 220.0), {},
         with(with(note, 0, 100, 0.0), 50, 56, 220.0)},
        {"a quiet blip in a breath", quietBlip, quietBlipLevel, with(quietBlip, 60, 70, 0.0)},
        {"the same blip as loud as the voice stays", quietBlip, std::vector<double>(100, -20.0), quietBlip},
        {"vocal fry two octaves under the take", with(note, 80, 100, 55.0), loud, with(note, 80, 100, 0.0)},
    };
    for (const Case& c : cases) {
        F0Track track = trackOf(c.f0);
        // The levels must be in place before the call, because tidyF0Track() rewrites f0 in place
        // and reads them while deciding.
        track.levelDb = c.level;
        tidyF0Track(&track);
        EXPECT_EQ(track.f0, c.expected) << c.name;
    }
}

// Sung lines whose notes must each become one segment. The glide between two
// notes belongs to neither: the earlier ends between the glide's start and
// its middle, the later starts between its middle and its end, each within 6
// frames (30 ms) and the centre within 20 cents.
TEST(SegmentNotes, CutsWhereThePitchSettlesOnAnotherNote)
{
    struct Case {
        const char* name;
        std::vector<double> centres;
        size_t framesPerNote, glideFrames;
        double vibratoDepth, vibratoHz;
    };
    // The steps go down to 50 cents, as from 64.25 to 64.75, while the vibrato swings up to 50
    // cents either way. A cut therefore has to follow the settled pitch and not the momentary one.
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
        // Stops at a wrong count, because the loop below pairs segment i with centre i and with
        // the glide before it.
        ASSERT_EQ(segments.size(), c.centres.size()) << c.name;
        for (size_t i = 1; i < segments.size(); ++i) {
            // Glide i - 1 lies between notes i - 1 and i. With 12 glide frames half is 6, so at a
            // margin of 6 the later note may start from middle - 6 to middle + 12 and the earlier
            // may end from middle - 12 to middle + 6.
            const double middle = static_cast<double>(line.glideMiddles[i - 1]);
            const double half = static_cast<double>(c.glideFrames) / 2.0;
            const double start = static_cast<double>(segments[i].first);
            // One past the inclusive last frame, so end equal to start means the two notes touch
            // and a smaller end leaves the glide between them.
            const double end = static_cast<double>(segments[i - 1].last + 1);
            // Vibrato as deep as the half semitone that marks a glide's
            // start or arrival may move either by a frame or two more.
            const double margin = c.vibratoDepth >= 0.5 ? 8.0 : 6.0;
            EXPECT_GE(start, middle - margin) << c.name << ", note " << i;
            EXPECT_LE(start, middle + half + margin) << c.name << ", note " << i;
            EXPECT_GE(end, middle - half - margin) << c.name << ", note " << i;
            EXPECT_LE(end, middle + margin) << c.name << ", note " << i;
            EXPECT_LE(end, start) << c.name;
            EXPECT_NEAR(segments[i].medianNote, c.centres[i], 0.2) << c.name << ", note " << i;
        }
    }
}

// A sung take at 16 kHz: a voice whose pitch (fractional MIDI note) and
// level (dB) at time t (s) are given, voiced where pitch is above 0, and a
// hiss (a consonant, a breath) where hissDb is above -100.
struct SungTake {
    // pitch and levelDb have no default and must be set, since calling an empty std::function
    // throws. Times run from 0 up to seconds.
    std::function<double(double)> pitch;
    std::function<double(double)> levelDb;
    std::function<double(double)> hissDb = [](double) { return -120.0; };
    double seconds = 1.0;
};

std::vector<float> sing(const SungTake& sung)
{
    constexpr int fs = 16000;
    const size_t n = static_cast<size_t>(sung.seconds * fs);
    std::vector<float> mid(n);
    // A fixed seed gives the same hiss on every run, so a result near a tolerance cannot change
    // from one run to the next.
    uint32_t noise = 12345;
    double phase = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / fs;
        const double note = sung.pitch(t);
        double x = 0.0;
        if (note > 0.0) {
            // The phase is accumulated sample by sample, which keeps the wave continuous when the
            // pitch moves. Computing it from t and the current pitch would put a click at each
            // change.
            phase += test::kTwoPi * noteFrequency(note) / fs;
            // Eight harmonics falling as 1 / h. The highest note sung here is 81, or 880 Hz, whose
            // eighth harmonic at 7040 Hz still lies below the 8 kHz limit of this sample rate.
            for (int h = 1; h <= 8; ++h)
                x += std::sin(h * phase) / h;
            x *= 0.25 * std::pow(10.0, sung.levelDb(t) / 20.0);
        }
        // Unsigned arithmetic wraps at 32 bits by definition; dividing by 2 to the 32nd and taking
        // off 0.5 gives values from -0.5 to just under 0.5. The hiss is added to every sample, but
        // -120 dB scales it by 1e-6 and leaves next to nothing.
        noise = noise * 1664525u + 1013904223u;
        x += std::pow(10.0, sung.hissDb(t) / 20.0) * (static_cast<double>(noise) / 4294967296.0 - 0.5);
        mid[i] = static_cast<float>(x);
    }
    return mid;
}

struct ExpectedNote {
    double start, end, note;  // s, s, MIDI
};

// Piecewise pitch: each stretch (start s, note) holds until the next; note 0 is unvoiced.
std::function<double(double)> stretches(std::vector<std::pair<double, double>> at)
{
    // Captures the list by copy, since the returned function outlives the argument. The last pair
    // whose start has been reached wins, so the pairs must be in ascending time: with {0.1, 60},
    // {0.6, 0} the pitch is 0 before 0.1 s, 60 at 0.3 s and 0 again from 0.6 s.
    return [at](double t) {
        double note = 0.0;
        for (const auto& [start, value] : at)
            if (t >= start)
                note = value;
        return note;
    };
}

double rise(double t, double from, double to, double a, double b)
{
    // Straight line from a to b, held flat outside the interval by the clamp; from and to must
    // differ. For example rise(0.14, 0.1, 0.18, 59, 60) is 59.5.
    const double x = std::clamp((t - from) / (to - from), 0.0, 1.0);
    return a + (b - a) * x;
}

// Sung takes with known notes through the real tracker: each note found
// once, its start and end within 30 ms, its centre within 15 cents.
TEST(SegmentNotes, NotesAsAListenerHearsThem)
{
    auto steady = [](double) { return 0.0; };
    auto noHiss = [](double) { return -120.0; };
    struct Case {
        const char* name;
        SungTake take;
        std::vector<ExpectedNote> expected;
    };
    // In the loudness dip the pitch never leaves 60, so only the level can separate the notes: it
    // falls 24 dB at 0.7 s, and the expected edges at 0.68 and 0.72 s are where it is 12 dB down.
    // The crescendo case is the opposite, a 20 dB change that must not cut. The voiced blips in
    // the breath last 20 and 30 ms at -34 dB and must not appear as notes.
    const Case cases[] = {
        {"repeated note after a consonant",
         {stretches({{0.1, 60}, {0.6, 0}, {0.68, 60}, {1.2, 0}}), steady,
          [](double t) { return t >= 0.6 && t < 0.68 ? -30.0 : -120.0; }, 1.3},
         {{0.1, 0.6, 60}, {0.68, 1.2, 60}}},
        {"repeated note after a dip in loudness",
         {stretches({{0.1, 60}, {1.3, 0}}),
          [](double t) { return -24.0 * std::max(0.0, 1.0 - std::fabs(t - 0.7) / 0.04); }, noHiss, 1.4},
         {{0.1, 0.68, 60}, {0.72, 1.3, 60}}},
        {"scoop of a semitone into a note",
         {[](double t) { return t < 0.1 || t >= 1.0 ? 0.0 : rise(t, 0.1, 0.18, 59.0, 60.0); }, steady, noHiss, 1.1},
         {{0.1, 1.0, 60}}},
        {"scoop of a fifth into a note",
         {[](double t) { return t < 0.1 || t >= 1.0 ? 0.0 : rise(t, 0.1, 0.2, 53.0, 60.0); }, steady, noHiss, 1.1},
         {{0.1, 1.0, 60}}},
        {"breath with voiced blips between two notes",
         {stretches({{0.1, 57}, {0.6, 0}, {0.75, 81}, {0.77, 0}, {0.9, 69}, {0.93, 0}, {1.1, 59}, {1.6, 0}}),
          [](double t) { return t >= 0.6 && t < 1.1 ? -34.0 : 0.0; },
          [](double t) { return t >= 0.6 && t < 1.1 ? -40.0 : -120.0; }, 1.7},
         {{0.1, 0.6, 57}, {1.1, 1.6, 59}}},
        {"held note with vibrato of +-80 cents and a crescendo",
         {[](double t) { return t < 0.1 || t >= 1.6 ? 0.0 : 64.0 + 0.8 * std::sin(test::kTwoPi * 5.5 * t); },
          [](double t) { return rise(t, 0.1, 1.6, -20.0, 0.0); }, noHiss, 1.7},
         {{0.1, 1.6, 64}}},
        {"fast run of 120 ms notes",
         {stretches({{0.1, 60}, {0.22, 62}, {0.34, 64}, {0.46, 65}, {0.58, 67}, {0.7, 65}, {0.82, 64}, {0.94, 62}, {1.06, 0}}),
          steady, noHiss, 1.2},
         {{0.1, 0.22, 60}, {0.22, 0.34, 62}, {0.34, 0.46, 64}, {0.46, 0.58, 65}, {0.58, 0.7, 67}, {0.7, 0.82, 65},
          {0.82, 0.94, 64}, {0.94, 1.06, 62}}},
    };
    for (const Case& c : cases) {
        const std::vector<float> mid = sing(c.take);
        const std::vector<NoteSegment> notes =
            segmentNotes(measureTakePitch(worldLibraryCalls(), mid.data(), mid.size(), 16000));
        // Two notes merged or one split would shift every later index, so the count has to match
        // before notes are compared one by one.
        ASSERT_EQ(notes.size(), c.expected.size()) << c.name;
        for (size_t i = 0; i < notes.size(); ++i) {
            const ExpectedNote& e = c.expected[i];
            // Frames are 5 ms apart, so the tolerance of 0.03 s is 6 frames.
            EXPECT_NEAR(static_cast<double>(notes[i].first) * 0.005, e.start, 0.03) << c.name << ", note " << i;
            EXPECT_NEAR(static_cast<double>(notes[i].last + 1) * 0.005, e.end, 0.03) << c.name << ", note " << i;
            EXPECT_NEAR(notes[i].medianNote, e.note, 0.15) << c.name << ", note " << i;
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
    // The counterpart of the cutting tests: vibrato of 80 cents either way spans 1.6 semitones,
    // more than the semitone steps that must be cut elsewhere, yet it has to stay one note because
    // its centre does not move. These curves go straight to segmentNotes(), without the tracker.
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
        // One value per 5 ms frame, so 2.0 s gives about 400 frames, and the single expected span
        // runs from the first to the last of them.
        for (size_t k = 0; static_cast<double>(k) * 0.005 < c.seconds; ++k)
            notes.push_back(c.note(static_cast<double>(k) * 0.005));
        EXPECT_EQ(spans(segmentNotes(trackOfNoteNumbers(notes))),
                  (std::vector<std::pair<size_t, size_t>>{{0, notes.size() - 1}}))
            << c.name;
    }
}

TEST(SegmentNotes, ALongGlideIsNotOneNote)
{
    // The minimum count is frames / 80 + 1 in whole numbers: 2 segments for 80 frames and 3 for
    // 200.
    for (size_t frames : {size_t{80}, size_t{200}}) {  // 4 semitones in 400 ms and in 1 s
        std::vector<double> glide(frames);
        for (size_t k = 0; k < frames; ++k)
            glide[k] = 60.0 + 4.0 * static_cast<double>(k) / static_cast<double>(frames);
        const std::vector<NoteSegment> segments = segmentNotes(trackOfNoteNumbers(glide));
        EXPECT_GE(segments.size(), frames / 80 + 1) << frames;
        // The glide only rises, so last minus first is the full pitch range of a segment. A
        // segment over the whole glide would span nearly 4 semitones and fail.
        for (const NoteSegment& segment : segments)
            EXPECT_LT(segment.notes.back() - segment.notes.front(), 2.5) << frames << ", " << segment.first;
    }
}

TEST(SegmentNotes, CentreIsTheUpperMiddleValueWithoutTheGlideAtEachEnd)
{
    // 16 frames: one eighth at each end is left out of the centre.
    const std::vector<double> notes = {59.5, 59.5, 60.2, 60.0, 60.4, 60.1, 60.2, 60.0,
                                       60.4, 60.1, 60.2, 60.0, 60.4, 60.1, 59.5, 59.5};
    const auto segments = segmentNotes(trackOfNoteNumbers(notes));
    // Of the 16 frames, 2 are left out at each end and 12 remain. Rank 6, counted from 0, is 60.2;
    // the lower middle value would be 60.1, and so would the result with the 59.5 ends counted in.
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_NEAR(segments[0].medianNote, 60.2, 1e-9);  // rank 6 of 60.0 x3, 60.1 x3, 60.2 x3, 60.4 x3
    // The trimmed ends are missing from the centre only; the segment still holds the notes of all
    // its frames.
    EXPECT_EQ(segments[0].notes.size(), 16u);
}

TEST(LocalVoicedFraction, WindowOfSevenFramesWithFixedDivisor)
{
    // At 48 kHz a frame is 240 samples and the window reaches 3 frames to each side. At frame 0
    // only frames 0 to 3 exist, but the divisor stays 7, so a fully voiced track gives 4/7 at its
    // ends.
    const F0Track voiced = trackOf(std::vector<double>(20, 200.0));
    EXPECT_DOUBLE_EQ(localVoicedFraction(voiced, 0, 48000), 4.0 / 7.0);
    EXPECT_DOUBLE_EQ(localVoicedFraction(voiced, 3 * 240, 48000), 1.0);
    EXPECT_DOUBLE_EQ(localVoicedFraction(voiced, 19 * 240 + 5, 48000), 4.0 / 7.0);
    // Samples past the last frame use the last frame.
    EXPECT_DOUBLE_EQ(localVoicedFraction(voiced, 100000, 48000), 4.0 / 7.0);
    std::vector<double> f0(20, 200.0);
    // Around frame 12 the window covers frames 9 to 15, so the one unvoiced frame 10 leaves 6 of
    // 7.
    f0[10] = 0.0;
    EXPECT_DOUBLE_EQ(localVoicedFraction(trackOf(f0), 12 * 240, 48000), 6.0 / 7.0);
}

TEST(NoteNumbers, ScaleAndPitchClasses)
{
    EXPECT_DOUBLE_EQ(noteNumber(440.0), 69.0);
    EXPECT_NEAR(noteNumber(261.6255653005986), 60.0, 1e-12);
    EXPECT_EQ(pitchClassOfNote(59.5), 0);   // rounds up to 60 = C
    // 59.49 rounds down to 59, and 59 modulo 12 is 11, the class just below C.
    EXPECT_EQ(pitchClassOfNote(59.49), 11);
    EXPECT_EQ(pitchClassOfNote(69.0), 9);
}

TEST(FrameClock, SampleToFrameInIntegers)
{
    EXPECT_EQ(frameOfSample(0, 44100, 100), 0u);
    EXPECT_EQ(frameOfSample(220, 44100, 100), 0u);
    EXPECT_EQ(frameOfSample(221, 44100, 100), 1u);  // 200 * 221 / 44100 = 1.002
    // The last sample of a 6 minute take: 200 * 17279999 is about 3.46e9, beyond a signed 32-bit
    // integer, so the product needs a wider type. Division rounds down to 71999 although the track
    // has one more frame.
    EXPECT_EQ(frameOfSample(17280000ull - 1, 48000, 72001), 71999u);
    // The plain result would be frame 4166; with 10 frames it is held at the last index, 9.
    EXPECT_EQ(frameOfSample(1000000, 48000, 10), 9u);
}

}  // namespace
}  // namespace orv
