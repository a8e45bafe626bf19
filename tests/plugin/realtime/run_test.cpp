// The audio callback block by block: pass-through, preview fades, transport,
// resampling, seek, compare, output gain, mono layout and bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <random>
#include <utility>
#include <vector>

#include "plugin/state_text.h"
#include "tests/plugin/realtime/plugin_host.h"

namespace orv::test {
namespace {

// Drives the plugin's audio callback through a PluginHost and compares what comes out with a
// formula or with the take's own samples. A typical test publishes an EngineResult, sets
// parameters or state keys, runs blocks of constant input and then reads the output, `play` and
// the position. Playhead, fades and gain carry over from one block to the next, so the calls
// within a test cannot be reordered. The first tests let the preview run from its own playhead;
// the later ones also report a host transport, which places the take on a timeline.
constexpr double kHostRate = 48000.0;
constexpr double kFadeFrames = 0.008 * 48000.0;  // cross-fade at 48000 Hz: 384 host frames
constexpr double kEdgeFrames = 0.003 * 48000.0;  // edge fade of a 48000 Hz result: 144 frames
constexpr float kTolerance = 2e-5f;              // float accumulation over a few hundred frames

int size(const std::vector<float>& v) { return static_cast<int>(v.size()); }

// The two lambdas give makeResult the value of a (frame, channel) pair, channel 0 being left. A
// constant take makes the output independent of the playhead, so fades and gains can be checked on
// their own.
EngineResult constantResult(size_t frames, float correctedLeft, float correctedRight, float originalLeft = 0.0f,
                            float originalRight = 0.0f, uint32_t rate = 48000)
{
    return makeResult(
        rate, frames, [&](size_t, int c) { return c == 0 ? correctedLeft : correctedRight; },
        [&](size_t, int c) { return c == 0 ? originalLeft : originalRight; });
}

// A host with a published result, `play` on and the preview already fully
// faded in (one settling block run).
struct Previewing {
    // The result has to be there before a block runs with `play` on: without one, that block
    // switches `play` off again. The check is an EXPECT because gtest's ASSERT macros cannot be
    // used in a constructor.
    explicit Previewing(const EngineResult& result, double hostRate = kHostRate)
        : host(hostRate)
    {
        EXPECT_TRUE(publishThroughWorker(host, result));
        host.setParameter(kParamPlay, 1.0f);
    }
    // 512 frames outlast the 384-frame cross-fade, so the last samples are pure preview. It also
    // leaves the playhead at frame 512, past the 144-frame edge fade, so later blocks can leave
    // the edge out of their formulas.
    void settle() { host.runConstant(0.0f, 0.0f, left, right, 512); }

    PluginHost host;
    std::vector<float> left, right;
};

// Noise from a fixed seed is compared with exact equality, so even a gain of almost 1 on the input
// path would fail. Three blocks run because the request to switch `play` off must be sent once,
// not again with every block.
TEST(RunWithoutResult, OutputEqualsInputExactlyAndPlayIsSwitchedOffInTheSameBlock)
{
    PluginHost host;
    host.setParameter(kParamPlay, 1.0f);
    std::mt19937 random(7);
    std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
    for (int block = 0; block < 3; ++block) {
        std::vector<float> inL(300), inR(300), outL(300), outR(300);
        for (int t = 0; t < size(inL); ++t) {
            inL[t] = sample(random);
            inR[t] = sample(random);
        }
        host.run({inL.data(), inR.data()}, {outL.data(), outR.data()}, 300);
        EXPECT_EQ(outL, inL);
        EXPECT_EQ(outR, inR);
        // Checked right after the first block, so the switch-off cannot come a block late.
        if (block == 0) {
            EXPECT_EQ(host.parameter(kParamPlay), 0.0f);
            EXPECT_EQ(host.requestCount(kParamPlay), 1);
            EXPECT_EQ(host.lastRequest(kParamPlay), 0.0f);
        }
    }
    EXPECT_EQ(host.requestCount(kParamPlay), 1);
    EXPECT_EQ(host.parameter(kParamPosition), 0.0f);
    EXPECT_EQ(host.parameter(kParamDuration), 0.0f);
}

// Each sample is judged by itself: in the last frame the right channel's -inf becomes 0 while the
// left 0.5 passes unchanged, and the finite right samples next to a bad left one survive too.
TEST(RunWithoutResult, NonFiniteInputPassesAsSilence)
{
    PluginHost host;
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> inL{std::nanf(""), inf, -inf, 0.5f};
    std::vector<float> inR{0.25f, std::nanf(""), -0.75f, -inf};
    std::vector<float> outL(4), outR(4);
    host.run({inL.data(), inR.data()}, {outL.data(), outR.data()}, 4);
    EXPECT_EQ(outL, (std::vector<float>{0.0f, 0.0f, 0.0f, 0.5f}));
    EXPECT_EQ(outR, (std::vector<float>{0.25f, 0.0f, -0.75f, 0.0f}));
}

// Two ramps multiply here. The cross-fade counts from 1/384 at frame 0 and weighs preview against
// input, while the edge fade starts at 0/144 and scales the take alone. At frame 0 the left output
// is therefore 0.25 * 383/384, about 0.2493, with nothing of the take in it yet.
TEST(RunPreview, FadesFromInputToPreviewOver8MsWithTheEdgeFadeAtTheStart)
{
    PluginHost host;
    ASSERT_TRUE(publishThroughWorker(host, constantResult(48000, 0.5f, -0.5f)));
    host.setParameter(kParamPlay, 1.0f);
    std::vector<float> left, right;
    host.runConstant(0.25f, 0.125f, left, right, 512);
    for (int t = 0; t < size(left); ++t) {
        // At frame 143 the mix is 144/384 = 0.375 and the edge 143/144, which gives 0.5 * 0.993 *
        // 0.375 + 0.25 * 0.625, about 0.342 on the left.
        const double mix = std::min((t + 1) / kFadeFrames, 1.0);
        const double edge = std::min(t / kEdgeFrames, 1.0);
        EXPECT_NEAR(left[t], 0.5 * edge * mix + 0.25 * (1.0 - mix), kTolerance) << "frame " << t;
        EXPECT_NEAR(right[t], -0.5 * edge * mix + 0.125 * (1.0 - mix), kTolerance) << "frame " << t;
    }
    // The position is a percentage of the take and counts the frames already played: 512 of 48000
    // is about 1.07 %. The duration is in seconds.
    EXPECT_FLOAT_EQ(host.parameter(kParamPosition), 512.0f * 100.0f / 48000.0f);
    EXPECT_FLOAT_EQ(host.parameter(kParamDuration), 1.0f);
}

// Bypass, or a result that became stale, fades back to the input over 8 ms
// and leaves `play` on.
struct FadeOutCase {
    const char* name;
    // A plain function pointer is enough because the lambdas in the list below capture nothing.
    void (*cause)(PluginHost&);
};

// gtest finds this overload by argument-dependent lookup and prints the case's name in its
// messages instead of the raw bytes of the struct.
void PrintTo(const FadeOutCase& c, std::ostream* os)
{
    *os << c.name;
}

class RunFadeOut : public ::testing::TestWithParam<FadeOutCase> {};

TEST_P(RunFadeOut, FadesBackToTheInputAndKeepsPlayOn)
{
    Previewing preview(constantResult(48000, 0.5f, -0.5f));
    preview.settle();
    // Taken after the settling block and compared again after the fade: the reported position must
    // stay where it was although the take is still audible for 383 frames of the next block.
    const float positionBefore = preview.host.parameter(kParamPosition);
    GetParam().cause(preview.host);
    preview.host.runConstant(0.25f, 0.125f, preview.left, preview.right, 512);
    for (int t = 0; t < size(preview.left); ++t) {
        // Mirror image of the fade-in: frame 0 still has 383/384 of the preview, frame 383 has
        // none, and frames 384 to 511 must be the plain input.
        const double mix = std::max(1.0 - (t + 1) / kFadeFrames, 0.0);
        EXPECT_NEAR(preview.left[t], 0.5 * mix + 0.25 * (1.0 - mix), kTolerance) << "frame " << t;
        EXPECT_NEAR(preview.right[t], -0.5 * mix + 0.125 * (1.0 - mix), kTolerance) << "frame " << t;
    }
    EXPECT_EQ(preview.host.parameter(kParamPlay), 1.0f);
    EXPECT_EQ(preview.host.parameter(kParamPosition), positionBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Causes, RunFadeOut,
    ::testing::Values(FadeOutCase{"bypass", [](PluginHost& h) { h.setParameter(kParamBypass, 1.0f); }},
                      FadeOutCase{"cancel", [](PluginHost& h) { h.setState("cancel", "1"); }}),
    [](const ::testing::TestParamInfo<FadeOutCase>& param) { return std::string(param.param.name); });

struct EndOfTakeCase {
    bool loop;
    float playAfter;
    float positionAfter;  // %
    // Counts only the requests the plugin sends to change `play` itself, not the values the test
    // sets.
    int playRequests;
};

void PrintTo(const EndOfTakeCase& c, std::ostream* os)
{
    *os << (c.loop ? "loop on" : "loop off");
}

class RunEndOfTake : public ::testing::TestWithParam<EndOfTakeCase> {};

// The first block plays frames 0 to 511, so the position is 51.2 %. In the second, 488 frames
// reach the end and 24 are left over: with the loop on they are played from the start, giving
// 24/1000 = 2.4 %; with it off the position stays at 100 % and one request switches `play` off.
TEST_P(RunEndOfTake, StopsOrLoopsAtTheLastFrame)
{
    const EndOfTakeCase c = GetParam();
    PluginHost host;
    ASSERT_TRUE(publishThroughWorker(host, constantResult(1000, 0.5f, 0.5f)));
    // A baseline, so that requests sent while the result was being published do not count towards
    // the case.
    const int requestsBefore = host.requestCount(kParamPlay);
    host.setParameter(kParamLoop, c.loop ? 1.0f : 0.0f);
    host.setParameter(kParamPlay, 1.0f);
    std::vector<float> left, right;
    host.runConstant(0.0f, 0.0f, left, right, 512);
    EXPECT_EQ(host.parameter(kParamPlay), 1.0f);
    EXPECT_FLOAT_EQ(host.parameter(kParamPosition), 51.2f);
    // The end (frame 1000) comes 488 frames into the second block.
    host.runConstant(0.0f, 0.0f, left, right, 512);
    EXPECT_EQ(host.parameter(kParamPlay), c.playAfter);
    EXPECT_FLOAT_EQ(host.parameter(kParamPosition), c.positionAfter);
    EXPECT_EQ(host.requestCount(kParamPlay) - requestsBefore, c.playRequests);
    if (c.playRequests > 0) {
        EXPECT_EQ(host.lastRequest(kParamPlay), 0.0f);
    }
}

INSTANTIATE_TEST_SUITE_P(Loop, RunEndOfTake,
                         ::testing::Values(EndOfTakeCase{false, 0.0f, 100.0f, 1},
                                           EndOfTakeCase{true, 1.0f, 2.4f, 0}));

// One block of 441 host frames covers 441 * 48000 / 44100 = 480 result frames, 1 % of the take.
// Host frame t reads result frame t * 48000 / 44100, whose value on the ramp is that frame over
// 48000, which comes down to t / 44100.
TEST(RunPreview, A48kHzResultInA44100HzHostAdvances48000Over44100FramesPerHostFrame)
{
    // Left rises by one 48000th per result frame, so the output reads the playhead back.
    const EngineResult ramp = makeResult(
        48000, 48000, [](size_t i, int c) { return (c == 0 ? 1.0f : -1.0f) * static_cast<float>(i) / 48000.0f; },
        [](size_t, int) { return 0.0f; });
    PluginHost host(44100.0, 441);
    ASSERT_TRUE(publishThroughWorker(host, ramp));
    host.setParameter(kParamPlay, 1.0f);
    std::vector<float> left, right;
    host.runConstant(0.0f, 0.0f, left, right, 441);
    EXPECT_NEAR(host.parameter(kParamPosition), 1.0f, 1e-5f);  // 480 of 48000 frames
    EXPECT_FLOAT_EQ(host.parameter(kParamDuration), 1.0f);
    // Past the 8 ms cross-fade (353 host frames) and the 3 ms edge fade.
    for (int t = 360; t < size(left); ++t) {
        EXPECT_NEAR(left[t], t / 44100.0, 1e-6) << "frame " << t;
        EXPECT_NEAR(right[t], -(t / 44100.0), 1e-6) << "frame " << t;
    }
}

// `play` stays off, so the block applies the seek without moving the playhead on. The target is
// exactly 500, half of the last index 1000, and not 500.5, half of the length. The percentage,
// however, is taken over all 1001 frames, about 49.95 %.
TEST(RunPreview, SeekHalfOn1001FramesMovesThePlayheadTo500)
{
    PluginHost host;
    ASSERT_TRUE(publishThroughWorker(host, constantResult(1001, 0.5f, 0.5f)));
    host.setState("seek", "0.5");
    std::vector<float> left, right;
    host.runConstant(0.0f, 0.0f, left, right, 64);
    EXPECT_EQ(host.access().playhead(), 500.0);
    EXPECT_FLOAT_EQ(host.parameter(kParamPosition), 500.0f * 100.0f / 1001.0f);
}

// The block is as long as the take, so its last sample is the take's last frame, where the edge is
// 0, and the next block opens on frame 0. The input is silent, which lets both points be compared
// with an exact 0.
TEST(RunPreview, EdgeFadesFallToSilenceAtTheLastFrameAndRiseAgainAfterTheLoop)
{
    constexpr int kFrames = 2000;
    PluginHost host;
    ASSERT_TRUE(publishThroughWorker(host, constantResult(kFrames, 0.5f, 0.5f)));
    host.setParameter(kParamLoop, 1.0f);
    host.setParameter(kParamPlay, 1.0f);
    std::vector<float> left, right;
    host.runConstant(0.0f, 0.0f, left, right, kFrames);
    // Starts after the 384-frame cross-fade, leaving only the closing edge: at t = 1927 there are
    // 72 frames to go, so half of 0.5 is expected.
    for (int t = 400; t < kFrames; ++t)
        EXPECT_NEAR(left[t], 0.5 * std::min((kFrames - 1 - t) / kEdgeFrames, 1.0), kTolerance) << "frame " << t;
    EXPECT_EQ(left[kFrames - 1], 0.0f);
    host.runConstant(0.0f, 0.0f, left, right, 300);
    EXPECT_EQ(left[0], 0.0f);
    // Only the edge ramp appears here. If the loop restarted the 8 ms cross-fade as well, these
    // samples would come out lower.
    for (int t = 0; t < size(left); ++t)
        EXPECT_NEAR(left[t], 0.5 * std::min(t / kEdgeFrames, 1.0), kTolerance) << "frame " << t;
    EXPECT_EQ(host.parameter(kParamPlay), 1.0f);
}

// The switch happens inside a running preview: both versions are mixed at the same playhead, which
// goes on from 512 to 1024 without a rewind. At frame 0 the left is 0.5 * 383/384 - 0.3/384, about
// 0.498.
TEST(RunPreview, CompareCrossFadesToTheOriginalOver8Ms)
{
    Previewing preview(constantResult(48000, 0.5f, 0.25f, -0.3f, -0.1f));
    preview.settle();
    EXPECT_NEAR(preview.left.back(), 0.5f, kTolerance);
    preview.host.setParameter(kParamCompare, 1.0f);
    preview.host.runConstant(0.0f, 0.0f, preview.left, preview.right, 512);
    for (int t = 0; t < size(preview.left); ++t) {
        const double m = std::min((t + 1) / kFadeFrames, 1.0);
        EXPECT_NEAR(preview.left[t], 0.5 * (1.0 - m) - 0.3 * m, kTolerance) << "frame " << t;
        EXPECT_NEAR(preview.right[t], 0.25 * (1.0 - m) - 0.1 * m, kTolerance) << "frame " << t;
    }
    EXPECT_FLOAT_EQ(preview.host.parameter(kParamPosition), 1024.0f * 100.0f / 48000.0f);
}

// The gain covers 0.002 of the remaining distance to its target on each frame, the first included,
// hence the exponent t + 1. From 1 towards 0.063 it is still about 0.184 after 1024 frames.
TEST(RunPreview, OutputGainGlidesWithATimeConstantOfAbout500Frames)
{
    Previewing preview(constantResult(48000, 0.5f, 0.5f));
    preview.settle();
    preview.host.setParameter(kParamOutput, -24.0f);
    preview.host.runConstant(0.0f, 0.0f, preview.left, preview.right, 1024);
    // Decibels to a linear factor: -24 * 0.05 = -1.2, and 10 to that power is about 0.063.
    const double target = std::pow(10.0, -24.0 * 0.05);
    for (int t = 0; t < size(preview.left); ++t) {
        const double gain = target + (1.0 - target) * std::pow(1.0 - 0.002, t + 1.0);
        EXPECT_NEAR(preview.left[t], 0.5 * gain, kTolerance) << "frame " << t;
    }
    // Sample 499 has had 500 steps. Dividing by the take's 0.5 leaves the gain, and the rest
    // rescales it to the share of the way still to go: 0.998 to the 500th is about 0.3675, against
    // 0.3679 for exp(-1).
    const double remaining = (preview.left[499] / 0.5 - target) / (1.0 - target);
    EXPECT_NEAR(remaining, std::exp(-1.0), 0.01);
}

// The corrected take gives (0.6 + 0.2) / 2 = 0.4 and the original (-0.2 - 0.4) / 2 = -0.3. Neither
// equals a single channel, so a layout that merely drops one side fails.
TEST(RunPreview, MonoLayoutHearsTheMeanOfLeftAndRight)
{
    PluginHost host;
    ASSERT_TRUE(publishThroughWorker(host, constantResult(48000, 0.6f, 0.2f, -0.2f, -0.4f)));
    host.plugin().ioChanged(1, 1);
    host.setParameter(kParamPlay, 1.0f);
    std::vector<float> left, right;
    host.runConstant(0.1f, 0.1f, left, right, 512);
    for (int t = 400; t < size(left); ++t)
        EXPECT_NEAR(left[t], 0.4f, kTolerance) << "frame " << t;
    host.setParameter(kParamCompare, 1.0f);
    host.runConstant(0.1f, 0.1f, left, right, 512);
    EXPECT_NEAR(left.back(), -0.3f, kTolerance);
}

TEST(RunPreview, ANewResultRestartsTheFadedPreviewFromTheStart)
{
    Previewing preview(constantResult(48000, 0.5f, 0.5f));
    preview.settle();
    ASSERT_TRUE(publishThroughWorker(preview.host, constantResult(48000, -0.5f, -0.5f)));
    // Read before another block runs: publishing alone must already put the reported position back
    // to 0.
    EXPECT_EQ(preview.host.parameter(kParamPosition), 0.0f);
    preview.host.setParameter(kParamPlay, 1.0f);
    preview.host.runConstant(0.25f, 0.25f, preview.left, preview.right, 512);
    // Shows that the cross-fade itself starts over. Frame 0 of the take is silent at its edge, so
    // a preview that had stayed fully faded in would give 0 here instead of about 0.2493.
    EXPECT_NEAR(preview.left[0], 0.25 * (1.0 - 1.0 / kFadeFrames), kTolerance);
    EXPECT_NEAR(preview.left.back(), -0.5f, kTolerance);
}

// In sync: the host's transport places the take on its timeline.

// A take whose every frame has its own value, so the output says which frame
// it plays: left 0.1 + 0.8 i / F, right minus that; the original is silent.
EngineResult rampResult(size_t frames, uint32_t rate = 48000)
{
    // Captures `frames` by value, and the generators below copy `value` in turn, so none of them
    // refers to a local of this function.
    const auto value = [frames](size_t i) { return 0.1f + 0.8f * static_cast<float>(i) / static_cast<float>(frames); };
    return makeResult(
        rate, frames, [value](size_t i, int c) { return c == 0 ? value(i) : -value(i); },
        [](size_t, int) { return 0.0f; });
}

constexpr size_t kRampFrames = 4800;       // 0.1 s at 48000 Hz
constexpr uint64_t kTakeStartFrame = 9600;  // takeStart 0.2 s at 48000 Hz
constexpr float kInput = 0.25f;

// Plays the host's transport from each (frame, blocks) in turn, blocks of
// 256, and returns what the host heard on the left, with the timeline
// position of every sample.
struct Heard {
    // Both vectors grow together: left[n] was heard at timeline position frame[n].
    std::vector<float> left;
    std::vector<uint64_t> frame;
};
// The position is reported before every block, as the block is rendered against it. Blocks of one
// stretch follow on without a gap; only the change to the next stretch is a jump in the timeline.
Heard playTransport(PluginHost& host, const std::vector<std::pair<uint64_t, int>>& stretches)
{
    Heard heard;
    std::vector<float> left, right;
    for (const auto& [start, blocks] : stretches) {
        for (int b = 0; b < blocks; ++b) {
            const uint64_t frame = start + static_cast<uint64_t>(b) * 256;
            host.setTimePosition(true, frame);
            host.runConstant(kInput, kInput, left, right, 256);
            for (size_t t = 0; t < left.size(); ++t) {
                heard.left.push_back(left[t]);
                heard.frame.push_back(frame + t);
            }
        }
    }
    return heard;
}

// A host previewing the ramp take placed at kTakeStartFrame, `play` on.
struct InPlace {
    InPlace() : InPlace(kHostRate) {}
    // kParamSync is left untouched, so the in-sync tests rely on its default being on. The take
    // starts at 0.2 s and therefore fills timeline frames 9600 to 14399 of a 48000 Hz host.
    explicit InPlace(double hostRate)
        : host(hostRate)
    {
        EXPECT_TRUE(publishThroughWorker(host, rampResult(kRampFrames)));
        host.setState("takeStart", "0.2");
        host.setParameter(kParamPlay, 1.0f);
    }
    PluginHost host;
};

// Every sample past the start's 8 ms cross-fade: the input, exactly, outside
// the take; the take's own sample, exactly, inside it away from its 3 ms edges.
void expectPlacedTake(const Heard& heard, size_t settled)
{
    const EngineResult ramp = rampResult(kRampFrames);
    int insideChecked = 0;
    for (size_t n = settled; n < heard.left.size(); ++n) {
        // Signed on purpose: before the take starts, an unsigned difference would wrap round to a
        // huge index instead of going negative.
        const int64_t i = static_cast<int64_t>(heard.frame[n]) - static_cast<int64_t>(kTakeStartFrame);
        if (i < 0 || i >= static_cast<int64_t>(kRampFrames)) {
            ASSERT_EQ(heard.left[n], kInput) << "timeline frame " << heard.frame[n];
        } else if (static_cast<double>(i) >= kEdgeFrames &&
                   static_cast<double>(i) < static_cast<double>(kRampFrames) - 1.0 - kEdgeFrames) {
            // Samples are interleaved, so the left of frame i is at 2 * i. Equality is exact
            // because host and take run at the same rate and no fade acts here. The edge frames
            // themselves, 0 to 143 and 4655 to 4799, are passed over.
            ASSERT_EQ(heard.left[n], ramp.correctedAudio.samples[2 * static_cast<size_t>(i)])
                << "timeline frame " << heard.frame[n];
            ++insideChecked;
        }
    }
    // Keeps the check from passing on input alone. A run across the whole take checks 4511 frames,
    // 144 to 4654.
    EXPECT_GT(insideChecked, 1000);
}

TEST(RunInSync, TheTakePlaysAtItsPlaceOnTheTimelineAndTheInputAroundIt)
{
    InPlace preview;
    // From 0.1 s: 0.1 s of input, the whole take, then input again.
    const Heard heard = playTransport(preview.host, {{4800, 60}});
    expectPlacedTake(heard, 384);
    // In sync the end of the take does not switch `play` off.
    EXPECT_EQ(preview.host.parameter(kParamPlay), 1.0f);
    EXPECT_EQ(preview.host.requestCount(kParamPlay), 0);
    EXPECT_EQ(preview.host.parameter(kParamPosition), 100.0f);
}

// Only the first 384 samples are left out, so every later jump has to hit its exact sample at
// once, with no fade. The second stretch, for example, must open on take frame 12800 - 9600 =
// 3200.
TEST(RunInSync, StartingJumpingAndLoopingLandOnTheRightSample)
{
    InPlace preview;
    // Starts inside the take, jumps ahead, loops back before it, starts past it.
    const Heard heard =
        playTransport(preview.host, {{11000, 4}, {12800, 3}, {8000, 12}, {20000, 2}, {10240, 5}});
    expectPlacedTake(heard, 384);
    // The position follows the host, to the last sample heard.
    EXPECT_FLOAT_EQ(preview.host.parameter(kParamPosition),
                    static_cast<float>((10240.0 + 5 * 256 - 1 - kTakeStartFrame) * 100.0 / kRampFrames));
}

// In sync the edge blends with the input, whereas a free preview fades to silence. At take frame
// 72 the edge is 0.5 and the take 0.112, so 0.056 + 0.125 = 0.181 is expected.
TEST(RunInSync, EdgesCrossFadeFromTheInputToTheTakeAndBackOver3Ms)
{
    InPlace preview;
    const Heard heard = playTransport(preview.host, {{8192, 80}});
    const EngineResult ramp = rampResult(kRampFrames);
    for (size_t n = 384; n < heard.left.size(); ++n) {
        const double i = static_cast<double>(heard.frame[n]) - static_cast<double>(kTakeStartFrame);
        if (i < 0.0 || i >= kRampFrames - 1.0)
            continue;
        const double edge = std::min(std::min(i, kRampFrames - 1.0 - i) / kEdgeFrames, 1.0);
        const double take = ramp.correctedAudio.samples[2 * static_cast<size_t>(i)];
        ASSERT_NEAR(heard.left[n], take * edge + kInput * (1.0 - edge), 1e-6) << "timeline frame " << heard.frame[n];
    }
}

// The first block only lets the cross-fade of about 353 frames pass; the second overwrites `left`
// and is the one checked. It starts 0.02 s into the take, at take frame 960, where the ramp reads
// 0.1 + 0.8 * 960 / 4800 = 0.26.
TEST(RunInSync, A48kHzTakeInA44100HzHostIsResampledAtItsPlace)
{
    InPlace preview(44100.0);
    std::vector<float> left, right;
    const uint64_t start = 8820 + 441;  // 0.21 s: 0.01 s into the take
    preview.host.setTimePosition(true, start);
    preview.host.runConstant(kInput, kInput, left, right, 441);
    preview.host.setTimePosition(true, start + 441);
    preview.host.runConstant(kInput, kInput, left, right, 441);
    for (size_t t = 0; t < left.size(); ++t) {
        const double seconds = static_cast<double>(start + 441 + t) / 44100.0 - 0.2;
        const double frame = seconds * 48000.0;
        ASSERT_NEAR(left[t], 0.1 + 0.8 * frame / kRampFrames, 1e-5) << "host frame " << t;
    }
}

// Without a transport to follow, ESCUCHAR previews from the playhead as it
// always did: the take from its first frame, whatever the timeline says.
struct FreeCase {
    const char* name;
    bool reported;
    bool playing;
    float sync;
};

void PrintTo(const FreeCase& c, std::ostream* os)
{
    *os << c.name;
}

class RunFree : public ::testing::TestWithParam<FreeCase> {};

TEST_P(RunFree, PreviewsFromThePlayheadAsBefore)
{
    const FreeCase c = GetParam();
    PluginHost host;
    ASSERT_TRUE(publishThroughWorker(host, rampResult(kRampFrames)));
    host.setState("takeStart", "0.2");
    host.setParameter(kParamSync, c.sync);
    // Frame 30000 lies far beyond the take's end at 14400, so a preview that followed the timeline
    // would give the input and fail the comparison below.
    host.setTimePosition(c.playing, 30000, c.reported);
    host.setParameter(kParamPlay, 1.0f);
    std::vector<float> left, right;
    host.runConstant(kInput, kInput, left, right, 512);
    const EngineResult ramp = rampResult(kRampFrames);
    for (size_t t = 400; t < left.size(); ++t)
        ASSERT_EQ(left[t], ramp.correctedAudio.samples[2 * t]) << "frame " << t;
    // The code expected in the info text: 0 with no position from the host, 1 when stopped, 2 when
    // playing.
    const auto transport = static_cast<HostTransport>(c.reported ? (c.playing ? 2 : 1) : 0);
    InfoValues info;
    ASSERT_TRUE(readInfoText(host.state("info"), info));
    EXPECT_EQ(info.transport, static_cast<int32_t>(transport));
}

INSTANTIATE_TEST_SUITE_P(
    Transports, RunFree,
    ::testing::Values(FreeCase{"noPositionFromTheHost", false, false, 1.0f},
                      FreeCase{"transportStopped", true, false, 1.0f},
                      FreeCase{"syncOff", true, true, 0.0f}),
    [](const ::testing::TestParamInfo<FreeCase>& param) { return std::string(param.param.name); });

// The editor reads the tempo and beats per bar of the last block, 0 when the
// host gives none.
TEST(RunTempo, InfoCarriesTheLastBlocksTempo)
{
    struct Case {
        const char* name;
        bool barsAndBeats;
        double beatsPerMinute;
        float beatsPerBar;
        double readBeatsPerMinute;
        float readBeatsPerBar;
    };
    // One host runs all the cases in turn, so a value kept from an earlier block shows up. The
    // third case repeats the 90 and 3 of the second but marks them as not valid, and must read 0.
    const Case cases[] = {
        {"120 bpm in 4/4", true, 120.0, 4.0f, 120.0, 4.0f},
        {"90 bpm in 3/4", true, 90.0, 3.0f, 90.0, 3.0f},
        {"bars and beats not valid", false, 90.0, 3.0f, 0.0, 0.0f},
        {"92.5 bpm in 7/8", true, 92.5, 7.0f, 92.5, 7.0f},
        {"valid without a tempo", true, 0.0, 0.0f, 0.0, 0.0f},
    };
    PluginHost host;
    std::vector<float> left, right;
    for (const Case& c : cases) {
        host.setTimePosition(true, 4800, c.barsAndBeats, c.beatsPerMinute, c.beatsPerBar);
        host.runConstant(kInput, kInput, left, right, 256);
        InfoValues info;
        ASSERT_TRUE(readInfoText(host.state("info"), info)) << c.name;
        EXPECT_EQ(info.beatsPerMinute, c.readBeatsPerMinute) << c.name;
        EXPECT_EQ(info.beatsPerBar, c.readBeatsPerBar) << c.name;
    }
}

TEST(RunInSync, StoppingTheSongFadesToTheInputAndLeavesPlayOnForTheNextPass)
{
    InPlace preview;
    playTransport(preview.host, {{9600 + 1000, 4}});
    std::vector<float> left, right;
    // Stopped: back to the input over 8 ms, and no free preview starts by itself.
    for (int b = 0; b < 3; ++b) {
        // The same frame is reported for all three blocks, as a stopped transport does not move.
        // The fade ends 384 frames in, halfway through the second block, so the third is input
        // throughout.
        preview.host.setTimePosition(false, 9600 + 2024);
        preview.host.runConstant(kInput, kInput, left, right, 256);
    }
    EXPECT_EQ(left, std::vector<float>(256, kInput));
    EXPECT_EQ(preview.host.parameter(kParamPlay), 1.0f);
    // The next pass plays in place again; the song runs past the take's end.
    expectPlacedTake(playTransport(preview.host, {{7000, 40}}), 384);
    // 7000 + 40 * 256 = 17240, the frame right after the last one played.
    preview.host.setTimePosition(false, 17240);
    preview.host.runConstant(kInput, kInput, left, right, 512);
    EXPECT_EQ(preview.host.parameter(kParamPlay), 1.0f);
    EXPECT_EQ(preview.host.parameter(kParamPosition), 100.0f);
    // ESCUCHAR pressed again with the song stopped previews the take from its start.
    preview.host.setParameter(kParamPlay, 0.0f);
    // A block has to run with `play` off so that the plugin sees it go from off to on. Merely
    // leaving it on while the transport stops starts no preview, as checked above.
    preview.host.runConstant(kInput, kInput, left, right, 256);
    preview.host.setParameter(kParamPlay, 1.0f);
    preview.host.runConstant(kInput, kInput, left, right, 512);
    const EngineResult ramp = rampResult(kRampFrames);
    for (size_t t = 400; t < left.size(); ++t)
        ASSERT_EQ(left[t], ramp.correctedAudio.samples[2 * t]) << "frame " << t;
}

}  // namespace
}  // namespace orv::test
