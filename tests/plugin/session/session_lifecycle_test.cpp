// The job lifecycle of a session driven directly through its commands and
// parameters, with the real engine on short takes: what a request waiting
// for the worker uses, what a new result does to the preview, which lines a
// failure shows, how a capture is saved and what a failed capture leaves.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <new>
#include <ostream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "plugin/state_text.h"
#include "tests/plugin/session/session_test_support.h"

namespace orv::test {
namespace {

namespace fs = std::filesystem;

constexpr int32_t code(PluginStatus status) { return static_cast<int32_t>(status); }

// Interleaved stereo, hence two samples per frame. The original is silent and both signals have
// the same length and rate.
EngineResult constantResult(size_t frames, float value)
{
    EngineResult result;
    result.correctedAudio.sampleRate = 48000;
    result.originalAudio.sampleRate = 48000;
    result.correctedAudio.samples.assign(2 * frames, value);
    result.originalAudio.samples.assign(2 * frames, 0.0f);
    result.summary = "resultado de prueba";
    return result;
}

// What an analysis request waits behind before the worker starts it.
enum class Wait { Capture, Export, CancelledJob };

struct WaitCase {
    const char* name;
    Wait wait;
};

void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }

// SessionTest is already a gtest fixture, so the parameter comes from WithParamInterface;
// TestWithParam would add a second Test base.
class SettingChangedWhileAnAnalysisWaits : public SessionTest, public ::testing::WithParamInterface<WaitCase> {};

// In every case `generate` is sent while the worker is busy and the tune is set to 0 afterwards,
// before the worker is free. The job must read the settings when it starts, not when it was
// requested, and so the finished result is not marked dirty.
TEST_P(SettingChangedWhileAnAnalysisWaits, IsTheSettingTheJobUses)
{
    const std::string take = writeTake("take.wav", 0.5);
    session().setState("source", take.c_str());
    switch (GetParam().wait) {
    case Wait::Capture:
        ASSERT_TRUE(startCapture());
        runTone(40);  // 0.43 s
        session().setState("generate", "1");
        session().setParameterValue(kParamTune, 0.0f);
        session().setState("capture", "1");
        break;
    case Wait::Export:
        analyse(take);
        standIns_.write.armOnce();
        session().setState("export", (folder_ / "corregida.wav").c_str());
        // The change below only counts as made during the wait if the worker is already inside the
        // write when `generate` arrives.
        ASSERT_TRUE(standIns_.write.waitEntered(1));
        session().setState("generate", "1");
        session().setParameterValue(kParamTune, 0.0f);
        standIns_.write.release();
        break;
    case Wait::CancelledJob:
        standIns_.analysis.armOnce();
        session().setState("generate", "1");
        ASSERT_TRUE(standIns_.analysis.waitEntered(1));
        session().setState("cancel", "1");
        // This second request queues behind the cancelled analysis, which is still held. Releasing
        // the hold lets the cancelled job end and the new one run.
        session().setState("generate", "1");
        session().setParameterValue(kParamTune, 0.0f);
        standIns_.analysis.release();
        break;
    }
    ASSERT_TRUE(waitStatus(PluginStatus::ResultReady)) << message();
    EXPECT_EQ(lastOptions().tunePercent, 0.0);
    EXPECT_EQ(parameter(kParamDirty), 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Waits, SettingChangedWhileAnAnalysisWaits,
                         ::testing::Values(WaitCase{"behind_a_capture", Wait::Capture},
                                           WaitCase{"behind_an_export", Wait::Export},
                                           WaitCase{"behind_a_cancelled_job", Wait::CancelledJob}),
                         [](const ::testing::TestParamInfo<WaitCase>& param) {
                             return std::string(param.param.name);
                         });

TEST_F(SessionTest, EveryNewResultRestartsThePreviewFromItsStart)
{
    ASSERT_TRUE(publish(constantResult(48000, 0.25f)));
    session().setParameterValue(kParamPlay, 1.0f);
    runTone(40);
    ASSERT_GT(parameter(kParamPosition), 40.0f);

    // Two publications with no audio block between them: the allocator may
    // give the second the address of the first, which the audio thread saw last.
    ASSERT_TRUE(publish(constantResult(48000, 0.5f)));
    ASSERT_TRUE(publish(constantResult(4800, -0.5f)));
    session().setParameterValue(kParamPlay, 1.0f);
    runTone(1);
    // The old playhead was past 40 % of 48000 frames, beyond the end of a 4800-frame take. Had it
    // been kept, the preview would have reached the end and switched `play` off.
    EXPECT_EQ(parameter(kParamPlay), 1.0f);
    EXPECT_FLOAT_EQ(parameter(kParamPosition), 100.0f * kSessionBlock / 4800.0f);
}

// A failure raised inside a job, and the line the user reads.
struct FailureCase {
    const char* name;
    void (*raise)();
    const char* message;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class JobFailure : public SessionTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(JobFailure, ShowsASpanishLineAndKeepsTheTakeAndTheResult)
{
    const std::string take = writeTake("take.wav", 0.5);
    analyse(take);
    // Kept as a pointer: a failed job must leave the very same published object in place, not an
    // equal copy.
    const PublishedResult* const result = access().publishedResult();
    const std::string plot = session().getState("plot");

    standIns_.fail = GetParam().raise;
    session().setState("generate", "1");
    ASSERT_TRUE(waitStatus(PluginStatus::Failed)) << message();
    EXPECT_EQ(message(), GetParam().message);
    EXPECT_EQ(access().publishedResult(), result);
    EXPECT_EQ(session().getState("plot"), plot);
    EXPECT_EQ(session().getState("source"), take);

    // The worker lives on.
    standIns_.fail = nullptr;
    session().setState("generate", "1");
    ASSERT_TRUE(waitStatus(PluginStatus::ResultReady)) << message();
}

// The order in which a job's exceptions are told apart matters: std::system_error derives from
// std::runtime_error, yet only a plain runtime_error may show its own text. The thrown int is no
// std::exception at all, so it needs a catch-all for the worker to survive.
INSTANTIATE_TEST_SUITE_P(
    Failures, JobFailure,
    ::testing::Values(
        FailureCase{"memory_exhausted", [] { throw std::bad_alloc(); }, kMessageOutOfMemory},
        FailureCase{"library_length_error", [] { throw std::length_error("vector::_M_realloc_insert"); },
                    kMessageUnexpectedFailure},
        FailureCase{"system_error",
                    [] { throw std::system_error(std::make_error_code(std::errc::io_error), "read"); },
                    kMessageUnexpectedFailure},
        FailureCase{"not_a_standard_exception", [] { throw 42; }, kMessageUnexpectedFailure},
        FailureCase{"user_message", [] { throw std::runtime_error("No se pudo abrir el WAV."); },
                    "No se pudo abrir el WAV."}),
    [](const ::testing::TestParamInfo<FailureCase>& param) { return std::string(param.param.name); });

TEST_F(SessionTest, TheStateIsReadableWhileACaptureIsBeingWritten)
{
    const std::string take = writeTake("take.wav", 0.5);
    session().setState("source", take.c_str());
    ASSERT_TRUE(startCapture());
    runTone(20);
    standIns_.write.armOnce();
    session().setState("capture", "1");
    ASSERT_TRUE(standIns_.write.waitEntered(1));

    // The disk is slow: the write is held. The host's and the editor's
    // calls must neither wait for it nor see a half-made take.
    auto calls = std::async(std::launch::async, [&] {
        session().setState("source", (folder_ / "otra.wav").c_str());
        return std::make_pair(session().getState("info"), session().getState("source"));
    });
    const bool answered = calls.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    // Released before the assertion, because the destructor of a future from std::async waits for
    // its task: returning early with the write still held could block for good.
    standIns_.write.release();
    ASSERT_TRUE(answered) << "getState waited for the capture file";
    const auto [info, source] = calls.get();
    InfoValues values;
    ASSERT_TRUE(readInfoText(info, values)) << info;
    EXPECT_EQ(values.statusCode, code(PluginStatus::Capturing));
    EXPECT_EQ(values.message, kMessageCapturing);
    // The source set during the write is not taken over; until the file is saved the session still
    // names the old take.
    EXPECT_EQ(source, take);

    ASSERT_TRUE(waitStatus(PluginStatus::SourceReady)) << message();
    EXPECT_EQ(message(), kMessageCaptureSaved);
    EXPECT_EQ(fs::path(session().getState("source")).parent_path(), folder_ / "data" / "Vantrel");
    EXPECT_EQ(parameter(kParamDirty), 1.0f);
}

// A capture that fails while an analysis waits for it.
struct CaptureFailureCase {
    const char* name;
    bool starveTheWorker;  // hold the worker off the ring until it overflows
    const char* message;
};

void PrintTo(const CaptureFailureCase& c, std::ostream* os) { *os << c.name; }

class FailedCaptureWithAWaitingAnalysis : public SessionTest,
                                          public ::testing::WithParamInterface<CaptureFailureCase> {};

TEST_P(FailedCaptureWithAWaitingAnalysis, DropsTheAnalysisAndKeepsTheCapturesMessage)
{
    const std::string take = writeTake("take.wav", 0.5);
    session().setState("source", take.c_str());
    ASSERT_TRUE(startCapture());
    session().setState("generate", "1");
    if (GetParam().starveTheWorker) {
        // The worker needs this mutex to empty the ring. The audio blocks run on the thread that
        // holds it, so they must never lock it themselves. It is released at the closing brace,
        // before the capture is stopped.
        const std::lock_guard<std::mutex> starve(access().stateMutex());
        runTone(150);  // 1.6 s, more than the ring's 65535 frames
    } else {
        runTone(2);
    }
    session().setState("capture", "1");
    ASSERT_TRUE(waitStatus(PluginStatus::Failed)) << message();
    EXPECT_EQ(message(), GetParam().message);

    // That something does not happen can only be seen by giving the worker time to do it. An
    // analysis still waiting would start in this pause, raise the count and replace the failure
    // message.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // ten worker iterations
    EXPECT_EQ(standIns_.analysis.entered(), 0);
    EXPECT_EQ(status(), code(PluginStatus::Failed));
    EXPECT_EQ(message(), GetParam().message);
    EXPECT_EQ(session().getState("source"), take);
}

INSTANTIATE_TEST_SUITE_P(Failures, FailedCaptureWithAWaitingAnalysis,
                         ::testing::Values(CaptureFailureCase{"ring_overflow", true, kMessageCaptureOverflow},
                                           CaptureFailureCase{"too_short", false, kMessageCaptureTooShort}),
                         [](const ::testing::TestParamInfo<CaptureFailureCase>& param) {
                             return std::string(param.param.name);
                         });

}  // namespace
}  // namespace orv::test
