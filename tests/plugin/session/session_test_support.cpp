#include "tests/plugin/session/session_test_support.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "audio_files/wav_write.h"

namespace orv::test {

namespace fs = std::filesystem;

// Arm before triggering the call to be held. Clearing `released_` matters because an earlier
// `release()` leaves it true, and the next held call would then go straight through.
void Hold::armOnce()
{
    const std::lock_guard<std::mutex> lock(mutex_);
    armed_ = true;
    released_ = false;
}

void Hold::pass()
{
    std::unique_lock<std::mutex> lock(mutex_);
    // Counted before the armed check, so `waitEntered()` also sees calls that are not held.
    ++entered_;
    changed_.notify_all();
    if (!armed_)
        return;
    // Disarmed before waiting, so one `armOnce()` holds one call and a second call passes freely.
    // The wait gives up the mutex, which `release()` needs.
    armed_ = false;
    changed_.wait(lock, [&] { return released_; });
}

void Hold::release()
{
    const std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
}

// `count` is a total since construction, not since `armOnce()`: after one analysis that ran
// through, the next one is awaited with 2.
bool Hold::waitEntered(int count)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return entered_ >= count; });
}

int Hold::entered()
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return entered_;
}

// The engine and writer hooks are plain functions with no fixture argument, so they reach the
// running test through this pointer. The reference lets SetUp and TearDown assign it.
StandIns*& StandIns::current()
{
    static StandIns* standIns = nullptr;
    return standIns;
}

EngineOutcome standInAnalysis(EngineRequest request)
{
    StandIns& s = *StandIns::current();
    {
        // Recorded before the hold, so a test can inspect the request of a call that is still
        // held.
        const std::lock_guard<std::mutex> lock(s.mutex);
        s.options.push_back(request.options);
        s.analysisEdits.push_back(request.edits);
    }
    // Passed without `s.mutex`; a held worker that kept it would block any test that locks it to
    // read records or set a canned result.
    s.analysis.pass();
    if (s.fail != nullptr)
        s.fail();
    {
        const std::lock_guard<std::mutex> lock(s.mutex);
        if (s.canned) {
            // Enough of an analysis for the canned revisions of standInRender.
            EngineOutcome outcome;
            outcome.result = *s.canned;
            outcome.analysis = std::make_unique<TakeAnalysis>();
            outcome.analysis->n = s.canned->correctedAudio.frameCount();
            request.progress->store(1.0f);
            return outcome;
        }
    }
    return analyzeAndCorrect(std::move(request));
}

EngineOutcome standInRender(EngineRequest request)
{
    const TakeAnalysis& analysis = *request.analysis;
    const NoteEdits& edits = request.edits;
    StandIns& s = *StandIns::current();
    {
        const std::lock_guard<std::mutex> lock(s.mutex);
        s.renderEdits.push_back(edits);
    }
    s.render.pass();
    if (s.failRender != nullptr)
        s.failRender();
    {
        const std::lock_guard<std::mutex> lock(s.mutex);
        if (s.cannedRender) {
            // The analysis stays as it is but for the edits.
            EngineOutcome outcome;
            outcome.result = *s.cannedRender;
            outcome.revision.plan = analysis.plan;
            outcome.revision.flags = analysis.flags;
            outcome.revision.outputGain = analysis.outputGain;
            outcome.revision.comparisonScale = analysis.comparisonScale;
            outcome.revision.resultTrack = analysis.resultTrack;
            outcome.revision.edits = edits;
            return outcome;
        }
    }
    // `edits` refers into `request`, so it must not be read after this move.
    EngineOutcome outcome = analyzeAndCorrect(std::move(request));
    // Runs on the worker without `s.mutex`, so the callback may call back into the session. A
    // canned revision returns earlier and skips it.
    if (s.afterRender)
        s.afterRender();
    return outcome;
}

void standInWriter(const std::string& path, const StereoAudio& audio, float gain)
{
    StandIns::current()->write.pass();
    writeStereoWav(path, audio, gain);
}

void standInExportWriter(const std::string& path, const StereoAudio& audio, float gain, const BroadcastInfo& broadcast)
{
    StandIns::current()->write.pass();
    writeStereoWav(path, audio, gain, broadcast);
}

float toneSample(size_t i, uint32_t rate)
{
    const double t = static_cast<double>(i) / rate;
    double x = 0.0;
    for (int h = 1; h <= 6; ++h)
        x += std::sin(6.283185307179586 * 220.0 * h * t) / h;
    return static_cast<float>(0.2 * x);
}

void SessionTest::SetUp()
{
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Parameterised tests have a slash in their name, which would otherwise turn into a nested
    // folder.
    std::replace(name.begin(), name.end(), '/', '-');
    folder_ = fs::temp_directory_path() / ("orv-session-" + std::to_string(::getpid()) + "-" + name);
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    setenv("XDG_DATA_HOME", (folder_ / "data").c_str(), 1);
    StandIns::current() = &standIns_;
    session_ = std::make_unique<Session>(host_);
    access().setAnalysisEngine(&standInAnalysis);
    access().setRenderEngine(&standInRender);
    access().setWavWriter(&standInWriter);
    access().setExportWriter(&standInExportWriter);
    // Both corrections off: the real engine is quick and returns the take.
    session_->setParameterValue(kParamPitchOn, 0.0f);
    session_->setParameterValue(kParamCleanOn, 0.0f);
}

void SessionTest::TearDown()
{
    // A test that ended early on a failed assertion may leave the worker held, so all holds open
    // before the session is destroyed. The pointer is cleared only after that.
    standIns_.analysis.release();
    standIns_.render.release();
    standIns_.write.release();
    session_.reset();
    StandIns::current() = nullptr;
    fs::remove_all(folder_);
}

std::string SessionTest::message()
{
    const std::lock_guard<std::mutex> lock(access().stateMutex());
    return access().statusMessage();
}

// Returns at once if the status already matches, so it does not prove that a new result was
// published.
bool SessionTest::waitStatus(PluginStatus wanted)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (status() != static_cast<int32_t>(wanted)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

EngineOptions SessionTest::lastOptions()
{
    const std::lock_guard<std::mutex> lock(standIns_.mutex);
    return standIns_.options.empty() ? EngineOptions{} : standIns_.options.back();
}

// 40 blocks of 512 frames are about 0.43 s at 48 kHz.
void SessionTest::runTone(int blocks)
{
    std::vector<float> in(kSessionBlock), outL(kSessionBlock), outR(kSessionBlock);
    for (int b = 0; b < blocks; ++b) {
        for (float& x : in)
            x = toneSample(toneFrame_++, static_cast<uint32_t>(host_.rate));
        const float* inputs[2] = {in.data(), in.data()};
        float* outputs[2] = {outL.data(), outR.data()};
        session_->run(inputs, outputs, kSessionBlock);
    }
}

std::string SessionTest::writeTake(const std::string& name, double seconds, uint32_t rate)
{
    StereoAudio take;
    take.sampleRate = rate;
    // Interleaved stereo: 0.5 s at 16000 Hz gives 8000 frames and 16000 samples.
    take.samples.resize(2 * static_cast<size_t>(seconds * rate));
    for (size_t i = 0; i < take.frameCount(); ++i)
        take.samples[2 * i] = take.samples[2 * i + 1] = toneSample(i, rate);
    const std::string path = (folder_ / name).string();
    writeStereoWav(path, take, 1.0f);
    return path;
}

void SessionTest::analyse(const std::string& path)
{
    session_->setState("source", path.c_str());
    session_->setState("generate", "1");
    // A failed assertion leaves only this helper; the calling test carries on.
    ASSERT_TRUE(waitStatus(PluginStatus::ResultReady)) << message();
}

bool SessionTest::publish(const EngineResult& result)
{
    {
        const std::lock_guard<std::mutex> lock(standIns_.mutex);
        standIns_.canned = result;
    }
    session_->setState("generate", "1");
    const bool published = waitStatus(PluginStatus::ResultReady);
    const std::lock_guard<std::mutex> lock(standIns_.mutex);
    // Cleared even after a timeout, so later analyses run the real engine.
    standIns_.canned.reset();
    return published;
}

// Feeds silence and leaves `toneFrame_` alone, so the tone starts where it stopped. Sending
// `capture` again ends the recording.
bool SessionTest::startCapture()
{
    session_->setState("capture", "1");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (status() != static_cast<int32_t>(PluginStatus::Capturing)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::vector<float> in(kSessionBlock, 0.0f), out(kSessionBlock);
        const float* inputs[2] = {in.data(), in.data()};
        float* outputs[2] = {out.data(), out.data()};
        session_->run(inputs, outputs, kSessionBlock);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace orv::test
