// The worker's job lifecycle, driven only through state keys and parameters
// as the editor and the host drive it, with the real engine on short
// synthetic takes. A gate around the engine call holds a job at a chosen
// moment so that races the user can cause are reproduced deterministically.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <unistd.h>

#include "audio_files/broadcast_wave.h"
#include "audio_files/wav_read.h"
#include "audio_files/wav_write.h"
#include "tests/plugin/realtime/plugin_host.h"

namespace orv::test {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kTakeRate = 16000;  // Hz
constexpr double kTwoPi = 6.283185307179586;

// Sample i of a centred harmonic tone at 220 Hz, peak about 0.4.
float toneSample(size_t i, uint32_t rate)
{
    const double t = static_cast<double>(i) / rate;
    double x = 0.0;
    for (int h = 1; h <= 6; ++h)
        x += std::sin(kTwoPi * 220.0 * h * t) / h;
    return static_cast<float>(0.2 * x);
}

StereoAudio toneTake(double seconds, uint32_t rate = kTakeRate)
{
    StereoAudio take;
    take.sampleRate = rate;
    const auto frames = static_cast<size_t>(seconds * rate);
    take.samples.resize(2 * frames);
    for (size_t i = 0; i < frames; ++i)
        take.samples[2 * i] = take.samples[2 * i + 1] = toneSample(i, rate);
    return take;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What the tests hold the engine call to, and what it saw.
struct EngineGate {
    enum class Mode { PassThrough, HoldUntilReleased, HoldUntilCancelled };

    std::mutex mutex;
    std::condition_variable changed;
    Mode mode = Mode::PassThrough;
    bool released = false;
    int entered = 0;   // calls that reached the gate
    int finished = 0;  // calls that returned or threw
    std::vector<std::string> paths;
    std::vector<EngineOptions> settings;
    std::vector<std::string> outcomes;  // "ok" or the failure text
    std::vector<int32_t> statusAtEntry;
    std::vector<std::string> messageAtEntry;
    bool cancelSeenWhileHeld = false;
    Session* plugin = nullptr;
    void (*afterEngine)(Session&) = nullptr;  // runs on the worker before the result is handed back

    static EngineGate*& current()
    {
        static EngineGate* gate = nullptr;
        return gate;
    }

    void release()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }

    int enteredCount()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return entered;
    }

    bool waitEntered(int count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return entered >= count; });
    }

    bool waitFinished(int count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(60), [&] { return finished >= count; });
    }
};

// [worker] The engine call the tests install: records the call, holds it as
// the gate says, then runs the real engine.
EngineOutcome gatedEngine(EngineRequest request)
{
    const std::atomic<bool>* cancel = request.cancel;
    EngineGate& gate = *EngineGate::current();
    {
        const SessionTestAccess plugin(*gate.plugin);
        std::string message;
        {
            const std::lock_guard<std::mutex> pluginLock(plugin.stateMutex());
            message = plugin.statusMessage();
        }
        std::unique_lock<std::mutex> lock(gate.mutex);
        ++gate.entered;
        gate.paths.push_back(request.sourcePath);
        gate.settings.push_back(request.options);
        gate.statusAtEntry.push_back(plugin.statusCode());
        gate.messageAtEntry.push_back(message);
        gate.changed.notify_all();
        if (gate.mode == EngineGate::Mode::HoldUntilReleased) {
            gate.changed.wait(lock, [&] { return gate.released; });
        } else if (gate.mode == EngineGate::Mode::HoldUntilCancelled) {
            // Stands for a long analysis; gives up after a while so a missing
            // cancel fails the test instead of hanging it.
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!cancel->load() && std::chrono::steady_clock::now() < giveUp)
                gate.changed.wait_for(lock, std::chrono::milliseconds(1));
            gate.cancelSeenWhileHeld = cancel->load();
        }
    }
    try {
        // Without its edits, and keeping nothing to render again.
        request.edits = NoteEdits{};
        request.keepAnalysis = false;
        EngineOutcome result = analyzeAndCorrect(std::move(request));
        if (gate.afterEngine != nullptr)
            gate.afterEngine(*gate.plugin);
        const std::lock_guard<std::mutex> lock(gate.mutex);
        gate.outcomes.push_back("ok");
        ++gate.finished;
        gate.changed.notify_all();
        return result;
    } catch (const std::exception& e) {
        const std::lock_guard<std::mutex> lock(gate.mutex);
        gate.outcomes.push_back(e.what());
        ++gate.finished;
        gate.changed.notify_all();
        throw;
    }
}

class WorkerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '-');
        folder_ = fs::temp_directory_path() / ("orv-worker-" + std::to_string(::getpid()) + "-" + name);
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        setenv("XDG_DATA_HOME", (folder_ / "data").c_str(), 1);
        EngineGate::current() = &gate_;
    }

    void TearDown() override
    {
        host_.reset();
        EngineGate::current() = nullptr;
        fs::remove_all(folder_);
    }

    // A host whose plug-in runs every analysis through the gate, with both
    // corrections off (unless asked to keep the defaults) so the real engine
    // is quick and returns the take.
    PluginHost& makeHost(double hostRate = 48000.0, uint32_t block = 512, bool correctionsOff = true)
    {
        host_ = std::make_unique<PluginHost>(hostRate, block);
        gate_.plugin = &host_->session();
        host_->access().setAnalysisEngine(&gatedEngine);
        if (correctionsOff) {
            host_->setParameter(kParamPitchOn, 0.0f);
            host_->setParameter(kParamCleanOn, 0.0f);
        }
        return *host_;
    }

    std::string writeTake(const std::string& name, const StereoAudio& take)
    {
        const std::string path = (folder_ / name).string();
        writeStereoWav(path, take, 1.0f);
        return path;
    }

    std::string message() const
    {
        const std::lock_guard<std::mutex> lock(host_->access().stateMutex());
        return host_->access().statusMessage();
    }

    bool waitStatus(PluginStatus status)
    {
        return waitFor([&] { return host_->status() == static_cast<int32_t>(status); },
                       std::chrono::milliseconds(60000));
    }

    // Imports a take and analyses it to a published result.
    void analyse(PluginHost& host, const std::string& takePath)
    {
        host.setState("source", takePath.c_str());
        int before = 0;
        {
            const std::lock_guard<std::mutex> lock(gate_.mutex);
            before = gate_.finished;
        }
        host.setState("generate", "1");
        ASSERT_TRUE(gate_.waitFinished(before + 1));
        ASSERT_TRUE(waitStatus(PluginStatus::ResultReady)) << message();
    }

    fs::path folder_;
    EngineGate gate_;
    std::unique_ptr<PluginHost> host_;
};

TEST_F(WorkerTest, GenerateAndExportSentTogetherAnalyseFirstAndExportTheNewResult)
{
    PluginHost& host = makeHost();
    const StereoAudio take = toneTake(0.6);
    const std::string takePath = writeTake("take.wav", take);
    const std::string target = (folder_ / "corregida.wav").string();
    host.setState("source", takePath.c_str());
    host.setState("generate", "1");
    host.setState("export", target.c_str());

    ASSERT_TRUE(waitStatus(PluginStatus::Exported)) << message();
    EXPECT_EQ(message(), kMessageExported);
    EXPECT_EQ(host.parameter(kParamDirty), 0.0f);
    EXPECT_EQ(gate_.paths, std::vector<std::string>{takePath});

    const EngineResult* published = host.access().publishedResult();
    ASSERT_NE(published, nullptr);
    const std::string bytes = readFile(target);
    ASSERT_GE(bytes.size(), 44u);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(static_cast<uint8_t>(bytes[22]), 2);   // channels
    EXPECT_EQ(static_cast<uint8_t>(bytes[34]), 24);  // bits per sample
    const StereoAudio written = loadWavTake(target);
    EXPECT_EQ(written.sampleRate, kTakeRate);
    ASSERT_EQ(written.frameCount(), take.frameCount());
    ASSERT_EQ(written.samples.size(), published->correctedAudio.samples.size());
    for (size_t i = 0; i < written.samples.size(); ++i)
        ASSERT_NEAR(written.samples[i], published->correctedAudio.samples[i], 1.5 / 8388607.0) << "sample " << i;
    EXPECT_NEAR(host.parameter(kParamDuration), 0.6f, 1e-6f);
}

TEST_F(WorkerTest, ChangingTuneDuringAnAnalysisCancelsItAndKeepsTheOldResultDirty)
{
    PluginHost& host = makeHost();
    const std::string takePath = writeTake("take.wav", toneTake(0.5));
    analyse(host, takePath);
    const EngineResult* old = host.access().publishedResult();
    const std::string oldPlot = host.state("plot");
    ASSERT_FALSE(oldPlot.empty());

    gate_.mode = EngineGate::Mode::HoldUntilReleased;
    host.setState("generate", "1");
    ASSERT_TRUE(gate_.waitEntered(2));
    host.setParameter(kParamTune, 50.0f);
    gate_.release();
    ASSERT_TRUE(gate_.waitFinished(2));
    ASSERT_TRUE(waitStatus(PluginStatus::Cancelled));
    EXPECT_EQ(message(), "Cancelado.");
    EXPECT_EQ(gate_.outcomes.back(), "Cancelado.");
    EXPECT_EQ(host.access().publishedResult(), old);
    EXPECT_EQ(host.state("plot"), oldPlot);
    EXPECT_EQ(host.parameter(kParamDirty), 1.0f);

    // Stale: it neither plays nor exports.
    host.setParameter(kParamPlay, 1.0f);
    std::vector<float> left, right;
    host.runConstant(0.25f, -0.25f, left, right, 512);
    EXPECT_EQ(left, std::vector<float>(512, 0.25f));
    const std::string target = (folder_ / "corregida.wav").string();
    host.setState("export", target.c_str());
    ASSERT_TRUE(waitFor([&] { return message() == kMessageExportStale; }));
    EXPECT_EQ(host.status(), static_cast<int32_t>(PluginStatus::Cancelled));
    EXPECT_FALSE(fs::exists(target));
}

TEST_F(WorkerTest, AResultFinishingJustAsASettingChangesIsDroppedAndLeftPending)
{
    PluginHost& host = makeHost(kTakeRate, 256);
    const std::string takePath = writeTake("take.wav", toneTake(0.5));
    gate_.afterEngine = [](Session& session) { session.setParameterValue(kParamTune, 40.0f); };
    host.setState("source", takePath.c_str());
    host.setState("generate", "1");
    ASSERT_TRUE(gate_.waitFinished(1));
    EXPECT_EQ(gate_.outcomes.back(), "ok");
    ASSERT_TRUE(waitStatus(PluginStatus::SourceReady)) << message();
    EXPECT_EQ(message(), kMessageResultPending);
    EXPECT_EQ(host.access().publishedResult(), nullptr);
    EXPECT_EQ(host.parameter(kParamDirty), 1.0f);
    EXPECT_EQ(host.state("plot"), "");

    // Nothing is left running: a capture can start, and stop again.
    std::vector<float> in(256, 0.1f), outL(256), outR(256);
    host.setState("capture", "1");
    ASSERT_TRUE(waitFor([&] {
        host.run({in.data(), in.data()}, {outL.data(), outR.data()}, 256);
        return host.status() == static_cast<int32_t>(PluginStatus::Capturing);
    }));
    host.setState("capture", "1");
    ASSERT_TRUE(waitStatus(PluginStatus::Failed));
    EXPECT_EQ(message(), kMessageCaptureTooShort);

    // And a new request starts over and succeeds, with the changed setting.
    gate_.afterEngine = nullptr;
    host.setState("generate", "1");
    ASSERT_TRUE(waitStatus(PluginStatus::ResultReady)) << message();
    EXPECT_EQ(gate_.settings.back().tunePercent, 40.0);
}

TEST_F(WorkerTest, ASecondGenerateCancelsTheRunningJobAndRunsWithTheNewSnapshot)
{
    PluginHost& host = makeHost();
    const std::string takePath = writeTake("take.wav", toneTake(0.5));
    host.setState("source", takePath.c_str());
    gate_.mode = EngineGate::Mode::HoldUntilReleased;
    host.setState("generate", "1");
    ASSERT_TRUE(gate_.waitEntered(1));
    host.setParameter(kParamTune, 50.0f);
    host.setState("generate", "1");
    gate_.release();
    ASSERT_TRUE(gate_.waitFinished(2));
    ASSERT_TRUE(waitStatus(PluginStatus::ResultReady)) << message();

    ASSERT_EQ(gate_.outcomes.size(), 2u);
    EXPECT_EQ(gate_.outcomes[0], "Cancelado.");
    EXPECT_EQ(gate_.outcomes[1], "ok");
    EXPECT_EQ(gate_.settings[0].tunePercent, 85.0);
    EXPECT_EQ(gate_.settings[1].tunePercent, 50.0);
    // While the second job runs the editor reads "analysing", not the first job's cancel.
    EXPECT_EQ(gate_.statusAtEntry[1], static_cast<int32_t>(PluginStatus::Analysing));
    EXPECT_EQ(gate_.messageAtEntry[1], kMessageAnalysing);
    EXPECT_EQ(host.parameter(kParamDirty), 0.0f);
    EXPECT_EQ(message(), host.access().publishedResult()->summary);
}

TEST_F(WorkerTest, ExportBeforeAnyAnalysisIsRefused)
{
    PluginHost& host = makeHost(48000.0, 512, false);
    const std::string target = (folder_ / "corregida.wav").string();
    host.setState("export", target.c_str());
    ASSERT_TRUE(waitStatus(PluginStatus::Failed));
    EXPECT_EQ(message(), kMessageExportStale);
    EXPECT_FALSE(fs::exists(target));

    // After a changed setting the cancel flag is up, and the refusal reads as a cancel.
    host.setParameter(kParamTune, 10.0f);
    host.setState("export", target.c_str());
    ASSERT_TRUE(waitStatus(PluginStatus::Cancelled));
    EXPECT_EQ(message(), kMessageExportStale);
}

TEST_F(WorkerTest, ExportOntoTheTakeItselfIsRefusedAndLeavesItUntouched)
{
    PluginHost& host = makeHost();
    const std::string takePath = writeTake("take.wav", toneTake(0.5));
    analyse(host, takePath);
    const std::string before = readFile(takePath);
    host.setParameter(kParamOutput, -12.0f);
    host.setState("export", takePath.c_str());
    ASSERT_TRUE(waitStatus(PluginStatus::Failed));
    EXPECT_EQ(message(), kMessageExportOntoTake);
    EXPECT_EQ(readFile(takePath), before);
}

TEST_F(WorkerTest, AFailedAnalysisShowsTheReadersMessageAndKeepsNothing)
{
    PluginHost& host = makeHost();
    const std::string missing = (folder_ / "no-existe.wav").string();
    std::string expected;
    try {
        loadWavTake(missing);
    } catch (const std::exception& e) {
        expected = e.what();
    }
    ASSERT_FALSE(expected.empty());
    host.setState("source", missing.c_str());
    host.setState("generate", "1");
    ASSERT_TRUE(waitStatus(PluginStatus::Failed));
    EXPECT_EQ(message(), expected);
    EXPECT_EQ(host.access().publishedResult(), nullptr);
    EXPECT_EQ(host.parameter(kParamDirty), 1.0f);
}

TEST_F(WorkerTest, AGenerateSentDuringACaptureRunsOnTheSavedCapture)
{
    constexpr uint32_t kBlock = 256;
    PluginHost& host = makeHost(kTakeRate, kBlock);
    size_t frame = 0;
    auto feed = [&] {
        std::vector<float> in(kBlock), outL(kBlock), outR(kBlock);
        for (uint32_t t = 0; t < kBlock; ++t)
            in[t] = toneSample(frame++, kTakeRate);
        host.run({in.data(), in.data()}, {outL.data(), outR.data()}, kBlock);
    };

    host.setState("capture", "1");
    ASSERT_TRUE(waitFor([&] {
        feed();
        return host.status() == static_cast<int32_t>(PluginStatus::Capturing);
    }));
    host.setState("generate", "1");
    for (int i = 0; i < 40; ++i) {  // 0.64 s of voice
        feed();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(gate_.enteredCount(), 0);
    host.setState("capture", "1");
    ASSERT_TRUE(waitFor([&] {
        feed();
        return gate_.enteredCount() >= 1;
    }));
    ASSERT_TRUE(gate_.waitFinished(1));
    ASSERT_TRUE(waitStatus(PluginStatus::ResultReady)) << message();

    const std::string saved = host.state("source");
    EXPECT_EQ(gate_.paths, std::vector<std::string>{saved});
    EXPECT_EQ(fs::path(saved).parent_path(), folder_ / "data" / "Vantrel");
    EXPECT_EQ(fs::path(saved).extension(), ".wav");
    const StereoAudio captured = loadWavTake(saved);
    EXPECT_EQ(captured.sampleRate, kTakeRate);
    EXPECT_GE(captured.frameCount(), 40u * kBlock);
    EXPECT_EQ(host.parameter(kParamDirty), 0.0f);
}

// A capture records exactly what the host feeds run, with a mono layout
// heard on both sides and non-finite samples as silence.
struct CaptureCase {
    const char* name;
    bool mono;
};

void PrintTo(const CaptureCase& c, std::ostream* os)
{
    *os << c.name;
}

class CaptureThroughRun : public WorkerTest, public ::testing::WithParamInterface<CaptureCase> {};

TEST_P(CaptureThroughRun, SavesTheHostInputAsTheNewTake)
{
    const CaptureCase c = GetParam();
    constexpr uint32_t kBlock = 256;
    constexpr int kBlocks = 12;
    PluginHost& host = makeHost(kTakeRate, kBlock);
    if (c.mono)
        host.plugin().ioChanged(1, 1);
    host.setState("capture", "1");
    ASSERT_TRUE(waitStatus(PluginStatus::Capturing));

    std::vector<float> expectedLeft, expectedRight;
    for (int b = 0; b < kBlocks; ++b) {
        std::vector<float> left(kBlock), right(kBlock), outL(kBlock), outR(kBlock);
        for (uint32_t t = 0; t < kBlock; ++t) {
            const size_t i = static_cast<size_t>(b) * kBlock + t;
            left[t] = toneSample(i, kTakeRate);
            right[t] = -0.5f * toneSample(i + 7, kTakeRate);
        }
        left[5] = std::nanf("");
        right[9] = std::numeric_limits<float>::infinity();
        for (uint32_t t = 0; t < kBlock; ++t) {
            const float l = std::isfinite(left[t]) ? left[t] : 0.0f;
            const float r = std::isfinite(right[t]) ? right[t] : 0.0f;
            expectedLeft.push_back(l);
            expectedRight.push_back(c.mono ? l : r);
        }
        host.run({left.data(), right.data()}, {outL.data(), outR.data()}, kBlock);
    }
    host.setState("capture", "1");
    ASSERT_TRUE(waitStatus(PluginStatus::SourceReady)) << message();
    EXPECT_EQ(message(), kMessageCaptureSaved);

    const StereoAudio saved = loadWavTake(host.state("source"));
    EXPECT_EQ(saved.sampleRate, kTakeRate);
    ASSERT_EQ(saved.frameCount(), expectedLeft.size());
    for (size_t i = 0; i < expectedLeft.size(); ++i) {
        ASSERT_NEAR(saved.samples[2 * i], expectedLeft[i], 1.5 / 8388607.0) << "frame " << i;
        ASSERT_NEAR(saved.samples[2 * i + 1], expectedRight[i], 1.5 / 8388607.0) << "frame " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, CaptureThroughRun,
                         ::testing::Values(CaptureCase{"stereo", false}, CaptureCase{"mono", true}),
                         [](const ::testing::TestParamInfo<CaptureCase>& param) {
                             return std::string(param.param.name);
                         });

TEST_F(WorkerTest, ARetiredResultTheAudioThreadStillAnnouncesIsNotFreed)
{
    PluginHost& host = makeHost();
    const auto constant = [](float value) {
        return makeResult(48000, 256, [value](size_t, int) { return value; }, [](size_t, int) { return 0.0f; });
    };
    ASSERT_TRUE(publishThroughWorker(host, constant(0.25f)));
    PublishedResult* const first = host.access().publishedResult();
    // This thread stands for an audio block that is still reading the first result.
    host.access().setResultInUse(first);
    ASSERT_TRUE(publishThroughWorker(host, constant(-0.5f)));
    ASSERT_NE(host.access().publishedResult(), first);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // ten worker iterations
    // Freeing would hand the buffer back to the allocator, which overwrites its start.
    for (size_t i = 0; i < 8; ++i)
        EXPECT_EQ(first->correctedAudio.samples[i], 0.25f) << "sample " << i;
    EXPECT_EQ(first->summary, "resultado de prueba");
    host.access().setResultInUse(nullptr);
}

// CPU time the plug-in's worker thread has used, in seconds.
double workerCpuSeconds(SessionTestAccess plugin)
{
    clockid_t clock{};
    if (pthread_getcpuclockid(plugin.workerHandle(), &clock) != 0)
        return -1.0;
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

TEST_F(WorkerTest, AnAnalysisWaitingForACaptureLeavesTheWorkerIdle)
{
    PluginHost& host = makeHost(kTakeRate, 256);
    std::vector<float> in(256, 0.1f), outL(256), outR(256);
    host.setState("capture", "1");
    ASSERT_TRUE(waitFor([&] {
        host.run({in.data(), in.data()}, {outL.data(), outR.data()}, 256);
        return host.status() == static_cast<int32_t>(PluginStatus::Capturing);
    }));
    host.setState("generate", "1");
    host.setState("export", (folder_ / "corregida.wav").c_str());
    const double cpuBefore = workerCpuSeconds(host.access());
    ASSERT_GE(cpuBefore, 0.0);
    const auto wallBefore = std::chrono::steady_clock::now();
    for (int i = 0; i < 30; ++i) {
        host.run({in.data(), in.data()}, {outL.data(), outR.data()}, 256);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const double cpu = workerCpuSeconds(host.access()) - cpuBefore;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    // The worker drains every 10 ms; a worker spinning on the waiting
    // requests would burn a whole core for the length of the recording.
    EXPECT_LT(cpu, 0.1 * wall) << cpu << " s of worker CPU in " << wall << " s";
    EXPECT_EQ(gate_.enteredCount(), 0);
}

TEST_F(WorkerTest, DestroyingDuringAnAnalysisCancelsItAndReturns)
{
    PluginHost& host = makeHost();
    const std::string takePath = writeTake("take.wav", toneTake(0.5));
    gate_.mode = EngineGate::Mode::HoldUntilCancelled;
    host.setState("source", takePath.c_str());
    host.setState("generate", "1");
    ASSERT_TRUE(gate_.waitEntered(1));
    const auto took = host.destroy();
    EXPECT_TRUE(gate_.cancelSeenWhileHeld);
    ASSERT_EQ(gate_.outcomes.size(), 1u);
    EXPECT_EQ(gate_.outcomes[0], "Cancelado.");
    // A hang guard, not a speed goal: the job stops at its next checkpoint.
    EXPECT_LT(took, std::chrono::seconds(10));
}

TEST_F(WorkerTest, DestroyingDuringAnExportReturnsOnceTheFileIsWritten)
{
    PluginHost& host = makeHost();
    constexpr size_t kFrames = 48000 * 30;
    ASSERT_TRUE(publishThroughWorker(
        host, makeResult(48000, kFrames, [](size_t i, int) { return toneSample(i, 48000); },
                         [](size_t, int) { return 0.0f; })));
    const fs::path exports = folder_ / "exports";
    fs::create_directories(exports);
    const fs::path target = exports / "corregida.wav";
    host.setState("export", target.c_str());
    // The writer's temporary file shows the export has begun.
    ASSERT_TRUE(waitFor([&] { return !fs::is_empty(exports); }));
    host.destroy();
    ASSERT_TRUE(fs::exists(target));
    EXPECT_EQ(fs::file_size(target), 44u + 8u + kBextFixedBytes + kFrames * 6u);
    EXPECT_EQ(std::distance(fs::directory_iterator(exports), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace orv::test
