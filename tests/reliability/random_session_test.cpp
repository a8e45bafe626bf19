// A long random session: a model of the user drives the plug-in through its
// state keys and parameters while an audio thread plays host blocks at twice
// real time. Afterwards every file the session wrote is whole or was never
// created, failed re-exports left the earlier file byte for byte, and the
// audio callback always fitted inside its block.
//
// ORV_SESSION_SECONDS sets the length (default 12 s), ORV_SESSION_SEED the
// random seed.
#include <gtest/gtest.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "audio_files/wav_read.h"
#include "audio_files/wav_write.h"
#include "plugin/state_text.h"
#include "tests/audio_files/wav_fixtures.h"
#include "tests/plugin/realtime/plugin_host.h"
#include "tests/reliability/reliability_support.h"

namespace orv::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kHostRate = 48000.0;  // Hz
constexpr uint32_t kBlockFrames = 256;
// One block lasts 256 / 48000 s, about 5.33 ms. This is the limit the longest callback is held
// against at the end.
constexpr double kBlockSeconds = kBlockFrames / kHostRate;

// Reads a positive number from the environment. Unset, empty, unparsable, non-finite, zero and
// negative values all give the fallback. Text after a leading number is ignored, so "30s" reads as
// 30.
double envNumber(const char* name, double fallback)
{
    const char* text = std::getenv(name);
    if (text == nullptr || text[0] == '\0')
        return fallback;
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    return end != text && std::isfinite(value) && value > 0.0 ? value : fallback;
}

// Counts only the calling thread's CPU time, so both readings of a difference must be taken on the
// thread being measured.
double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// A status added to the plug-in must be listed here too, or checkTexts() fails as soon as it is
// published.
bool isPublishedStatus(int32_t status)
{
    for (PluginStatus s : {PluginStatus::Idle, PluginStatus::SourceReady, PluginStatus::Analysing,
                           PluginStatus::ResultReady, PluginStatus::Exported, PluginStatus::Failed,
                           PluginStatus::Capturing, PluginStatus::Cancelled})
        if (status == static_cast<int32_t>(s))
            return true;
    return false;
}

// The host's audio thread: blocks of a sung tone (with the odd non-finite
// sample) at twice real time, each timed in wall-clock and thread CPU time.
class AudioThread {
public:
    explicit AudioThread(PluginHost& host) : host_(host), thread_([this] { loop(); }) {}
    ~AudioThread() { stop(); }

    // May be called twice: the test calls it, then the destructor finds nothing left to join. The
    // join also makes the loop's last writes visible to the caller.
    void stop()
    {
        running_.store(false);
        if (thread_.joinable())
            thread_.join();
    }

    // These results are plain fields written by the audio thread, so read them only after stop().
    uint64_t blocks = 0;
    double maxWallSeconds = 0.0;
    double maxCpuSeconds = 0.0;
    // A block is too slow only when both clocks say so: preemption stretches
    // the wall clock, coarse accounting the CPU clock, but not both at once.
    double maxSlowSeconds = 0.0;
    bool outputAlwaysFinite = true;

private:
    void loop()
    {
        std::vector<float> inL(kBlockFrames), inR(kBlockFrames), outL(kBlockFrames), outR(kBlockFrames);
        uint64_t frame = 0;
        auto next = Clock::now();
        // Half a block's length, about 2.67 ms, which gives roughly 375 callbacks per second.
        const auto period = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(kBlockSeconds / 2.0));
        while (running_.load()) {
            for (uint32_t i = 0; i < kBlockFrames; ++i)
                inL[i] = inR[i] = vibratoSample(frame + i, static_cast<uint32_t>(kHostRate));
            // Blocks 0, 997, 1994 and so on carry one NaN in the right channel only. Its position
            // moves with the block number: block 997 puts it at sample 997 % 256 = 229. The next
            // block overwrites it.
            if (blocks % 997 == 0)
                inR[blocks % kBlockFrames] = std::numeric_limits<float>::quiet_NaN();
            frame += kBlockFrames;

            const double cpuStart = threadCpuSeconds();
            const auto wallStart = Clock::now();
            host_.run({inL.data(), inR.data()}, {outL.data(), outR.data()}, kBlockFrames);
            const double wall = std::chrono::duration<double>(Clock::now() - wallStart).count();
            const double cpu = threadCpuSeconds() - cpuStart;
            maxWallSeconds = std::max(maxWallSeconds, wall);
            maxCpuSeconds = std::max(maxCpuSeconds, cpu);
            // The smaller clock is taken per block, before the maximum. A block with 9 ms wall and
            // 0.4 ms CPU counts as 0.4 ms, even if another block had a high CPU reading.
            maxSlowSeconds = std::max(maxSlowSeconds, std::min(wall, cpu));
            // Once false this stays false, so a single bad sample anywhere in the session is
            // remembered.
            for (uint32_t i = 0; i < kBlockFrames; ++i)
                outputAlwaysFinite = outputAlwaysFinite && std::isfinite(outL[i]) && std::isfinite(outR[i]);
            ++blocks;

            next += period;
            std::this_thread::sleep_until(next);
            // After a short delay sleep_until returns at once and the loop catches up. When it is
            // more than ten periods behind, about 27 ms, the schedule restarts from now instead of
            // sending a long burst of blocks.
            if (Clock::now() > next + 10 * period)
                next = Clock::now();
        }
    }

    PluginHost& host_;
    std::atomic<bool> running_{true};
    // Declared last on purpose: members are initialised in this order, so the counters, host_ and
    // running_ are ready before loop() starts using them.
    std::thread thread_;
};

// Analyses in flight, so the model can tell when the worker is idle.
std::atomic<int> analysesRunning{0};

// Stands in for the engine so that runs can be counted. The guard's destructor lowers the count on
// a normal return and on an exception alike, so a throwing analysis cannot leave waitForIdle()
// stuck.
EngineOutcome countedAnalysis(EngineRequest request)
{
    struct Count {
        Count() { analysesRunning.fetch_add(1); }
        ~Count() { analysesRunning.fetch_sub(1); }
    } count;
    return analyzeAndCorrect(std::move(request));
}

// Plays the user and remembers what the files must look like: validLengths_ holds the frame counts
// an export may have, exportedTargets_ the paths to check again at the end. Its ASSERTs leave only
// the current method, so the caller has to look at HasFatalFailure() to end the session.
class Session {
public:
    Session(const TempDir& dir, const std::string& dataFolder, uint32_t seed)
        : dir_(dir), dataFolder_(dataFolder), random_(seed), host_(kHostRate, kBlockFrames)
    {
        fs::create_directory(outFolder());
        // The takes differ in rate and length, 1.0 s at 16000 Hz and 0.75 s at 44100 Hz, so their
        // exports can be told apart by frame count.
        writeStereoWav(takeA(), vibratoTake(1.0, 16000), 1.0f);
        writeStereoWav(takeB(), vibratoTake(0.75, 44100), 1.0f);
        validLengths_.insert(loadWavTake(takeA()).frameCount());
        validLengths_.insert(loadWavTake(takeB()).frameCount());
        // Installed before any command is sent, so no analysis escapes the count.
        host_.access().setAnalysisEngine(&countedAnalysis);
    }

    std::string takeA() const { return dir_.file("toma-a.wav"); }
    std::string takeB() const { return dir_.file("toma-b.wav"); }
    std::string outFolder() const { return dir_.file("salidas"); }
    std::string target(int i) const { return outFolder() + "/voz-" + std::to_string(i) + ".wav"; }

    PluginHost& host() { return host_; }

    // One random user action followed by a short pause.
    void step()
    {
        // The limits below are cumulative percentages: an action under 10 is a source change (10
        // %), 10 to 21 a generate (12 %), 22 to 25 a cancel (4 %), and so on up to 99.
        const int action = pick(0, 99);
        if (action < 10) {
            // Five in ten pick the first take, four the second, and one a file that does not
            // exist.
            const int which = pick(0, 9);
            const std::string path = which < 5 ? takeA() : which < 9 ? takeB() : dir_.file("no-existe.wav");
            host_.setState("source", path.c_str());
        } else if (action < 22) {
            host_.setState("generate", "1");
            ++counts["generate"];
        } else if (action < 26) {
            host_.setState("cancel", "1");
        } else if (action < 36) {
            // Draws from the first kAnalysisParamCount entries of kParameters, so the analysis
            // parameters have to stay at the front of that table. The value is spread evenly over
            // the parameter's own range.
            const uint32_t index = static_cast<uint32_t>(pick(0, kAnalysisParamCount - 1));
            const ParameterSpec& spec = kParameters[index];
            host_.setParameter(index, static_cast<float>(spec.minimum + (spec.maximum - spec.minimum) * uniform()));
        } else if (action < 50) {
            host_.setParameter(kParamPlay, pick(0, 3) == 0 ? 0.0f : 1.0f);
        } else if (action < 56) {
            // Positions run from -0.1 to 1.1, so some seeks fall before the start or past the end.
            host_.setState("seek", std::to_string(uniform() * 1.2 - 0.1).c_str());
        } else if (action < 60) {
            host_.setParameter(kParamLoop, static_cast<float>(pick(0, 1)));
        } else if (action < 64) {
            host_.setParameter(kParamCompare, static_cast<float>(pick(0, 1)));
        } else if (action < 68) {
            host_.setParameter(kParamBypass, static_cast<float>(pick(0, 1)));
        } else if (action < 72) {
            host_.setParameter(kParamOutput, static_cast<float>(-24.0 + 36.0 * uniform()));
        } else if (action < 80) {
            capture();
        } else if (action < 92) {
            // One export in ten goes to a folder the test never creates. The others share three
            // names, so exports over an earlier file come up often.
            exportTo(pick(0, 9) == 0 ? dir_.file("sin-carpeta/voz.wav") : target(pick(0, 2)));
        } else if (action < 96) {
            editNote();
        } else {
            waitForIdle();
        }
        // Runs after every action, often while the worker is still busy, so the texts are also
        // read in the middle of a job.
        checkTexts();
        std::this_thread::sleep_for(std::chrono::milliseconds(pick(0, 30)));
    }

    // A capture of the audio thread's tone, stopped after a random time,
    // sometimes with commands in between that must wait for it.
    void capture()
    {
        // The same key and value both start and stop a capture; the second send below is the stop.
        host_.setState("capture", "1");
        ++counts["capture"];
        const SessionTestAccess plugin = host_.access();
        // Refused silently while an analysis is requested or running. The
        // worker starts a capture under the lock, so both flags are read there.
        bool started = false;
        ASSERT_TRUE(waitFor([&] {
            const std::lock_guard<std::mutex> lock(plugin.stateMutex());
            started = plugin.capture().capturing.load();
            return !plugin.capture().captureStartRequested.load();
        }));
        if (!started)
            return;
        // The tone arrives at twice real time, so 600 ms of waiting records up to about 1.2 s of
        // audio.
        const auto until = Clock::now() + std::chrono::milliseconds(pick(20, 600));
        while (Clock::now() < until) {
            if (pick(0, 9) == 0)
                host_.setState("source", takeA().c_str());
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        host_.setState("capture", "1");
        ASSERT_TRUE(waitFor([&] {
            return !plugin.capture().capturing.load() && !plugin.capture().captureStopPending.load();
        }));
        InfoValues info;
        ASSERT_TRUE(readInfoText(host_.state("info"), info));
        if (info.message == kMessageCaptureSaved) {
            // The imports sent while recording were ignored.
            const std::string source = host_.state("source");
            // rfind with position 0 tests for a prefix. The take imported during the recording
            // lies outside the data folder, so its path here would mean an import got through.
            EXPECT_EQ(source.rfind(dataFolder_, 0), 0u) << source;
            const ExportCheck saved = checkExport(source);
            EXPECT_TRUE(saved.pcm24Stereo && saved.sizeMatches) << source;
            // A capture's length is known only now. It has to be added, because a later export of
            // this source is checked against the set.
            validLengths_.insert(static_cast<size_t>(saved.frames));
            ++counts["capture saved"];
        } else {
            EXPECT_EQ(info.statusCode, static_cast<int32_t>(PluginStatus::Failed)) << info.message;
            ++counts["capture failed: " + info.message];
        }
    }

    // Moves a random span of the take to a random note, or drops the edits.
    void editNote()
    {
        // One time in five the document stays empty, which drops the edits.
        std::string document;
        if (pick(0, 4) != 0) {
            const double start = uniform();
            // The end may pass 1: a start of 0.9 with a span of 0.4 gives 1.3.
            document = "{\"notes\": [{\"start\": " + std::to_string(start) + ", \"end\": " +
                       std::to_string(start + 0.5 * uniform()) + ", \"target\": " + std::to_string(pick(45, 75)) +
                       "}]}";
        }
        host_.setState("noteEdits", document.c_str());
        ++counts["note edits"];
    }

    // Waits until no job is requested, running or being captured. An analysis
    // is over once the worker has published or dropped its result, which it
    // does after the engine returns: until then the status stays Analysing.
    void waitForIdle()
    {
        // The predicate must not hold the state mutex, because requested() locks it itself.
        const SessionTestAccess plugin = host_.access();
        ASSERT_TRUE(waitFor([&] {
            return !requested() && analysesRunning.load() == 0 && !plugin.capture().capturing.load() &&
                   !plugin.capture().captureStopPending.load() &&
                   host_.status() != static_cast<int32_t>(PluginStatus::Analysing);
        }, std::chrono::milliseconds(60000)))
            << "requested " << requested() << ", analyses " << analysesRunning.load() << ", capturing "
            << plugin.capture().capturing.load() << ", stop pending " << plugin.capture().captureStopPending.load()
            << ", start requested " << plugin.capture().captureStartRequested.load() << ", info "
            << host_.state("info");
    }

    // An export whose outcome is awaited and checked against the file before it.
    void exportTo(const std::string& path)
    {
        // Without this wait an earlier job could still change the file, the status or the message,
        // and its outcome would be taken for this export's.
        waitForIdle();
        const SessionTestAccess plugin = host_.access();
        const bool existed = fs::exists(path);
        const std::string before = existed ? fileBytes(path) : std::string();
        {
            // Only the export's own outcome may fill the line again.
            const std::lock_guard<std::mutex> lock(plugin.stateMutex());
            plugin.setStatusMessage("");
        }
        // Sent only after the line was cleared, so a non-empty message together with a dropped
        // request marks the end of this export.
        host_.setState("export", path.c_str());
        ASSERT_TRUE(waitFor([&] {
            const std::lock_guard<std::mutex> lock(plugin.stateMutex());
            return !plugin.exportRequested() && !plugin.statusMessage().empty();
        }));
        if (host_.status() == static_cast<int32_t>(PluginStatus::Exported)) {
            const ExportCheck check = checkExport(path);
            EXPECT_TRUE(check.pcm24Stereo && check.broadcast && check.sizeMatches) << path;
            EXPECT_EQ(validLengths_.count(static_cast<size_t>(check.frames)), 1u) << check.frames;
            ++counts["export written"];
        } else {
            // A refused export may neither create the file nor remove an earlier one, and the
            // bytes must be unchanged.
            EXPECT_EQ(fs::exists(path), existed) << path;
            EXPECT_EQ(existed ? fileBytes(path) : std::string(), before) << path;
            ++counts[existed ? "export refused over an earlier file" : "export refused"];
        }
        EXPECT_TRUE(temporaryFiles(outFolder()).empty());
        // Refused paths are recorded too; the final check skips those where no file exists.
        exportedTargets_.insert(path);
    }

    // The texts the editor reads are always readable.
    void checkTexts()
    {
        const int32_t status = host_.status();
        EXPECT_TRUE(isPublishedStatus(status)) << status;
        InfoValues info;
        EXPECT_TRUE(readInfoText(host_.state("info"), info));
        // The status and the info text are read at different moments and may differ while the
        // worker runs, so each is checked alone.
        EXPECT_TRUE(isPublishedStatus(info.statusCode)) << info.statusCode;
        const std::string plot = host_.state("plot");
        if (!plot.empty()) {
            const PlotReading reading = readPlotText(plot);
            EXPECT_TRUE(reading.headerRead);
            EXPECT_EQ(reading.bandPoints.size(), kPlotBandCount);
        }
    }

    const std::set<std::string>& exportedTargets() const { return exportedTargets_; }
    const std::set<size_t>& validLengths() const { return validLengths_; }
    std::map<std::string, int> counts;

private:
    // Takes the state mutex so that the flags are read as one consistent set. Never call it with
    // that mutex held.
    bool requested()
    {
        const SessionTestAccess plugin = host_.access();
        const std::lock_guard<std::mutex> lock(plugin.stateMutex());
        return plugin.generateRequested() || plugin.exportRequested() ||
               plugin.capture().captureStartRequested.load() || plugin.renderRunning() ||
               host_.session().renderDueLocked();
    }

    // Both ends are included: pick(0, 3) has four outcomes.
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
    double uniform() { return std::uniform_real_distribution<double>(0.0, 1.0)(random_); }

    const TempDir& dir_;
    const std::string dataFolder_;
    // The seed fixes the sequence of draws, not the whole session: capture() draws as often as its
    // time allows, so timing shifts which action gets which number.
    std::mt19937 random_;
    PluginHost host_;
    std::set<std::string> exportedTargets_;
    std::set<size_t> validLengths_;
};

TEST(RandomSession, NothingIsLostAndTheAudioThreadKeepsUp)
{
    const double seconds = envNumber("ORV_SESSION_SECONDS", 12.0);
    const auto seed = static_cast<uint32_t>(envNumber("ORV_SESSION_SEED", 20261216.0));
    const TempDir dir;
    // The order of these locals matters. Destruction runs backwards: the audio thread is joined
    // before the session's host goes, and the environment is restored after that.
    const ScopedDataHome dataHome(dir.file("datos"));
    std::printf("session: %.0f s, seed %u\n", seconds, seed);

    Session session(dir, dir.file("datos"), seed);
    AudioThread audio(session.host());
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end && !::testing::Test::HasFatalFailure())
        session.step();
    ASSERT_FALSE(::testing::Test::HasFatalFailure());

    // A closing round that always re-exports over an earlier file and fails.
    session.host().setState("source", session.takeA().c_str());
    session.host().setState("generate", "1");
    session.waitForIdle();
    ASSERT_EQ(session.host().status(), static_cast<int32_t>(PluginStatus::ResultReady));
    session.exportTo(session.target(0));
    ASSERT_EQ(session.host().status(), static_cast<int32_t>(PluginStatus::Exported));
    // Moves the parameter by at least 40, for example from 50 to 90 or from 60 to 10, so the
    // finished result no longer fits the settings. The export that follows is expected to be
    // refused, and exportTo() compares the earlier file's bytes.
    session.host().setParameter(kParamTune, session.host().parameter(kParamTune) > 50.0f ? 10.0f : 90.0f);
    session.exportTo(session.target(0));
    EXPECT_NE(session.host().status(), static_cast<int32_t>(PluginStatus::Exported));

    // The audio thread has to end before the host it calls is destroyed.
    audio.stop();
    session.host().destroy();

    for (const std::string& path : session.exportedTargets()) {
        const ExportCheck check = checkExport(path);
        if (!check.exists)
            continue;
        EXPECT_TRUE(check.pcm24Stereo && check.broadcast && check.sizeMatches) << path;
        EXPECT_EQ(session.validLengths().count(static_cast<size_t>(check.frames)), 1u) << path;
    }
    for (const std::string& folder : {dir.path(), session.outFolder()})
        EXPECT_TRUE(temporaryFiles(folder).empty()) << folder;
    // Every file under the data folder must be a 24-bit stereo WAV, so storing any other kind of
    // file there would fail this check.
    for (const std::string& path : filesBelow(dir.file("datos"))) {
        EXPECT_TRUE(temporaryFiles(fs::path(path).parent_path().string()).empty());
        const ExportCheck capture = checkExport(path);
        EXPECT_TRUE(capture.pcm24Stereo && capture.sizeMatches) << path;
    }

    EXPECT_TRUE(audio.outputAlwaysFinite);
    // The limit is the full block length of 5.33 ms, not the 2.67 ms between callbacks.
    EXPECT_LT(audio.maxSlowSeconds, kBlockSeconds);
    std::printf("blocks: %llu (%.1f s of host audio), block %.2f ms, longest callback %.3f ms wall, %.3f ms CPU, "
                "%.3f ms on both clocks\n",
                static_cast<unsigned long long>(audio.blocks), static_cast<double>(audio.blocks) * kBlockSeconds,
                1e3 * kBlockSeconds, 1e3 * audio.maxWallSeconds, 1e3 * audio.maxCpuSeconds,
                1e3 * audio.maxSlowSeconds);
    for (const auto& [what, n] : session.counts)
        std::printf("%s: %d\n", what.c_str(), n);
    RecordProperty("blocks", std::to_string(audio.blocks));
    RecordProperty("longest_callback_wall_ms", std::to_string(1e3 * audio.maxWallSeconds));
    RecordProperty("longest_callback_cpu_ms", std::to_string(1e3 * audio.maxCpuSeconds));
    RecordProperty("longest_callback_both_clocks_ms", std::to_string(1e3 * audio.maxSlowSeconds));
}

}  // namespace
}  // namespace orv::test
