// The audio callback block by block: pass-through, preview fades, transport,
// resampling, seek, compare, output gain, mono layout and bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <random>
#include <vector>

#include "tests/plugin/realtime/plugin_host.h"

namespace orv::test {
namespace {

constexpr double kHostRate = 48000.0;
constexpr double kFadeFrames = 0.008 * 48000.0;  // cross-fade at 48000 Hz: 384 host frames
constexpr double kEdgeFrames = 0.003 * 48000.0;  // edge fade of a 48000 Hz result: 144 frames
constexpr float kTolerance = 2e-5f;              // float accumulation over a few hundred frames

int size(const std::vector<float>& v) { return static_cast<int>(v.size()); }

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
    explicit Previewing(const EngineResult& result, double hostRate = kHostRate)
        : host(hostRate)
    {
        EXPECT_TRUE(publishThroughWorker(host, result));
        host.setParameter(kParamPlay, 1.0f);
    }
    void settle() { host.runConstant(0.0f, 0.0f, left, right, 512); }

    PluginHost host;
    std::vector<float> left, right;
};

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

TEST(RunPreview, FadesFromInputToPreviewOver8MsWithTheEdgeFadeAtTheStart)
{
    PluginHost host;
    ASSERT_TRUE(publishThroughWorker(host, constantResult(48000, 0.5f, -0.5f)));
    host.setParameter(kParamPlay, 1.0f);
    std::vector<float> left, right;
    host.runConstant(0.25f, 0.125f, left, right, 512);
    for (int t = 0; t < size(left); ++t) {
        const double mix = std::min((t + 1) / kFadeFrames, 1.0);
        const double edge = std::min(t / kEdgeFrames, 1.0);
        EXPECT_NEAR(left[t], 0.5 * edge * mix + 0.25 * (1.0 - mix), kTolerance) << "frame " << t;
        EXPECT_NEAR(right[t], -0.5 * edge * mix + 0.125 * (1.0 - mix), kTolerance) << "frame " << t;
    }
    EXPECT_FLOAT_EQ(host.parameter(kParamPosition), 512.0f * 100.0f / 48000.0f);
    EXPECT_FLOAT_EQ(host.parameter(kParamDuration), 1.0f);
}

// Bypass, or a result that became stale, fades back to the input over 8 ms
// and leaves `play` on.
struct FadeOutCase {
    const char* name;
    void (*cause)(PluginHost&);
};

void PrintTo(const FadeOutCase& c, std::ostream* os)
{
    *os << c.name;
}

class RunFadeOut : public ::testing::TestWithParam<FadeOutCase> {};

TEST_P(RunFadeOut, FadesBackToTheInputAndKeepsPlayOn)
{
    Previewing preview(constantResult(48000, 0.5f, -0.5f));
    preview.settle();
    const float positionBefore = preview.host.parameter(kParamPosition);
    GetParam().cause(preview.host);
    preview.host.runConstant(0.25f, 0.125f, preview.left, preview.right, 512);
    for (int t = 0; t < size(preview.left); ++t) {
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
    int playRequests;
};

void PrintTo(const EndOfTakeCase& c, std::ostream* os)
{
    *os << (c.loop ? "loop on" : "loop off");
}

class RunEndOfTake : public ::testing::TestWithParam<EndOfTakeCase> {};

TEST_P(RunEndOfTake, StopsOrLoopsAtTheLastFrame)
{
    const EndOfTakeCase c = GetParam();
    PluginHost host;
    ASSERT_TRUE(publishThroughWorker(host, constantResult(1000, 0.5f, 0.5f)));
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

TEST(RunPreview, SeekHalfOn1001FramesMovesThePlayheadTo500)
{
    PluginHost host;
    ASSERT_TRUE(publishThroughWorker(host, constantResult(1001, 0.5f, 0.5f)));
    host.setState("seek", "0.5");
    std::vector<float> left, right;
    host.runConstant(0.0f, 0.0f, left, right, 64);
    EXPECT_EQ(host.session().playhead, 500.0);
    EXPECT_FLOAT_EQ(host.parameter(kParamPosition), 500.0f * 100.0f / 1001.0f);
}

TEST(RunPreview, EdgeFadesFallToSilenceAtTheLastFrameAndRiseAgainAfterTheLoop)
{
    constexpr int kFrames = 2000;
    PluginHost host;
    ASSERT_TRUE(publishThroughWorker(host, constantResult(kFrames, 0.5f, 0.5f)));
    host.setParameter(kParamLoop, 1.0f);
    host.setParameter(kParamPlay, 1.0f);
    std::vector<float> left, right;
    host.runConstant(0.0f, 0.0f, left, right, kFrames);
    for (int t = 400; t < kFrames; ++t)
        EXPECT_NEAR(left[t], 0.5 * std::min((kFrames - 1 - t) / kEdgeFrames, 1.0), kTolerance) << "frame " << t;
    EXPECT_EQ(left[kFrames - 1], 0.0f);
    host.runConstant(0.0f, 0.0f, left, right, 300);
    EXPECT_EQ(left[0], 0.0f);
    for (int t = 0; t < size(left); ++t)
        EXPECT_NEAR(left[t], 0.5 * std::min(t / kEdgeFrames, 1.0), kTolerance) << "frame " << t;
    EXPECT_EQ(host.parameter(kParamPlay), 1.0f);
}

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

TEST(RunPreview, OutputGainGlidesWithATimeConstantOfAbout500Frames)
{
    Previewing preview(constantResult(48000, 0.5f, 0.5f));
    preview.settle();
    preview.host.setParameter(kParamOutput, -24.0f);
    preview.host.runConstant(0.0f, 0.0f, preview.left, preview.right, 1024);
    const double target = std::pow(10.0, -24.0 * 0.05);
    for (int t = 0; t < size(preview.left); ++t) {
        const double gain = target + (1.0 - target) * std::pow(1.0 - 0.002, t + 1.0);
        EXPECT_NEAR(preview.left[t], 0.5 * gain, kTolerance) << "frame " << t;
    }
    const double remaining = (preview.left[499] / 0.5 - target) / (1.0 - target);
    EXPECT_NEAR(remaining, std::exp(-1.0), 0.01);
}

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
    EXPECT_EQ(preview.host.parameter(kParamPosition), 0.0f);
    preview.host.setParameter(kParamPlay, 1.0f);
    preview.host.runConstant(0.25f, 0.25f, preview.left, preview.right, 512);
    EXPECT_NEAR(preview.left[0], 0.25 * (1.0 - 1.0 / kFadeFrames), kTolerance);
    EXPECT_NEAR(preview.left.back(), -0.5f, kTolerance);
}

}  // namespace
}  // namespace orv::test
