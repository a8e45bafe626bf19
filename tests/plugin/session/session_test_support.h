// A session driven directly, without the plug-in framework: a small host,
// stand-ins for the analysis call and the WAV writer that can hold the worker
// at a chosen moment, and the helpers the lifecycle tests share.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "plugin/session.h"
#include "tests/support/session_test_access.h"

namespace orv::test {

constexpr double kSessionHostRate = 48000.0;  // Hz
constexpr uint32_t kSessionBlock = 512;       // frames

class TestSessionHost : public SessionHost {
public:
    double hostSampleRate() const override { return rate; }
    void requestParameterChange(uint32_t, float) override {}

    double rate = kSessionHostRate;
};

// Holds the worker inside the next stand-in call until the test releases it.
class Hold {
public:
    // [test] The next call waits in pass() until release().
    void armOnce();
    // [worker] Counts the call and waits when armed.
    void pass();
    // [test] Lets a held call go on.
    void release();
    // [test] Waits up to 30 s until count calls have reached pass().
    bool waitEntered(int count);
    // [any thread] Calls that reached pass().
    int entered();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool armed_ = false;
    bool released_ = false;
    int entered_ = 0;
};

// What the stand-ins do and what they saw.
struct StandIns {
    Hold analysis;
    Hold render;
    Hold write;
    std::mutex mutex;
    std::vector<EngineOptions> options;  // per analysis call
    std::vector<NoteEdits> analysisEdits;  // per analysis call
    std::vector<NoteEdits> renderEdits;    // per render call
    std::optional<EngineResult> canned;    // returned instead of running the engine
    std::optional<EngineResult> cannedRender;  // returned instead of rendering again
    void (*fail)() = nullptr;              // called inside the analysis, after the hold
    void (*failRender)() = nullptr;        // called inside the render, after the hold
    std::function<void()> afterRender;     // called once the real render has returned, before the worker goes on

    static StandIns*& current();
};

// [worker] Records the options, passes the hold, then fails, returns the
// canned result or runs the real engine.
EngineOutcome standInAnalysis(EngineRequest request);
// [worker] Records the edits, passes the hold, then fails, returns the
// canned revision or renders with the real vocoder.
EngineOutcome standInRender(EngineRequest request);
// [worker] Passes the hold, then writes with writeStereoWav.
void standInWriter(const std::string& path, const StereoAudio& audio, float gain);
// [worker] Passes the same hold, then writes with writeStereoWav and its bext chunk.
void standInExportWriter(const std::string& path, const StereoAudio& audio, float gain, const BroadcastInfo& broadcast);

// Sample i of a centred harmonic tone at 220 Hz, peak about 0.4.
float toneSample(size_t i, uint32_t rate);

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    Session& session() { return *session_; }
    SessionTestAccess access() { return SessionTestAccess(*session_); }
    std::string message();
    int32_t status() { return access().statusCode(); }
    bool waitStatus(PluginStatus status);
    float parameter(uint32_t index) { return session_->getParameterValue(index); }
    // The options of the last analysis call.
    EngineOptions lastOptions();

    // Runs blocks of the tone (continuing where the last call stopped).
    void runTone(int blocks);
    // A tone take of seconds at rate, written into the test folder.
    std::string writeTake(const std::string& name, double seconds, uint32_t rate = 16000);
    // Imports path and analyses it to a published result.
    void analyse(const std::string& path);
    // Publishes a copy of result through the worker, as an analysis would.
    bool publish(const EngineResult& result);
    // Sends `capture` and runs blocks until the worker records.
    bool startCapture();

    std::filesystem::path folder_;
    StandIns standIns_;
    TestSessionHost host_;
    std::unique_ptr<Session> session_;
    size_t toneFrame_ = 0;
};

}  // namespace orv::test
