// The processing half of Vantrel ORV: what the host and the editor talk to.
// The commands and parameter rules live in ORVPlugin.cpp, the real-time path
// in audio_callback.cpp and the background jobs in worker.cpp.
#pragma once

#include "DistrhoPlugin.hpp"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio_files/capture.h"
#include "audio_files/stereo_audio.h"
#include "engine/engine.h"
#include "plugin/parameters.h"
#include "plugin/plugin_status.h"

namespace orv {

static_assert(kHintAutomatable == DISTRHO::kParameterIsAutomatable, "hint bits must match DPF's");
static_assert(kHintInteger == DISTRHO::kParameterIsInteger, "hint bits must match DPF's");
static_assert(kHintOutput == DISTRHO::kParameterIsOutput, "hint bits must match DPF's");

// State keys in declaration order; the index is the DPF state index.
enum StateIndex : uint32_t {
    kStateSource = 0,
    kStateGenerate,
    kStateExport,
    kStateInfo,
    kStatePlot,
    kStateSeek,
    kStateCancel,
    kStateCapture,
    kStateCount
};

// Bit of hostNotifyMask that asks run() to tell the host about a changed `play`.
constexpr uint32_t kNotifyPlayBit = 1u << kParamPlay;

// The analysis call of a job: source path, settings, progress (0..1) written,
// cancel flag read. analyzeAndCorrect in the product.
using AnalysisFunction = EngineResult (*)(const std::string& sourcePath, EngineSettings settings,
                                          std::atomic<float>* progress, const std::atomic<bool>* cancel);

// The private copies a worker job takes under stateMutex when it is picked up.
struct WorkerJob {
    enum class Kind { None, Analysis, Export };
    Kind kind = Kind::None;
    std::string takePath;
    std::string targetPath;
    float exportGain = 1.0f;  // linear
    ParameterValues settings = defaultParameterValues();
    int32_t generation = 0;
    AnalysisFunction analyze = analyzeAndCorrect;
};

class ORVPlugin : public DISTRHO::Plugin {
public:
    // [main] Starts the worker thread; throws std::system_error if it cannot.
    ORVPlugin();
    // [main] Stops and joins the worker (an export or capture save finishes
    // first), then frees every result.
    ~ORVPlugin() override;

    // [any thread] Current value of a parameter in its own unit (%, dB, s,
    // index); indices 13, 14 and 17 are computed from the live fields.
    float getParameterValue(uint32_t index) const override;
    // [any thread, including audio] Clamps, rounds integer parameters halves
    // away from zero and applies the dirty/stop-play side effects. Lock-free.
    void setParameterValue(uint32_t index, float value) override;

    // [main] Runs one command (source, generate, export, seek, cancel,
    // capture) under stateMutex; other keys and null values are ignored.
    void setState(const char* key, const char* value) override;
    // [main] Live value of a state key under stateMutex (info and plot are
    // built at the moment of the request).
    DISTRHO::String getState(const char* key) const override;
    // [main, editor] getState copied into a standard string; called by the
    // editor through direct access on every idle tick.
    virtual std::string getStateForUI(const char* key) const;

    // [main] Resets the preview so the next block starts a fresh, faded-in one.
    void activate() override;
    // [audio] Preview, capture feed and output parameters; frames per channel.
    void run(const float** inputs, float** outputs, uint32_t frames) override;
    // [main] Number of host input channels processed by run (1 or 2).
    virtual void ioChanged(uint16_t numInputs, uint16_t numOutputs);

    // [worker] The background loop: capture, analysis and export jobs.
    void workerLoop();
    // [worker] Frees every retired result except the one the audio thread
    // has announced in resultInUse.
    void freeRetiredResults();
    // [worker, stateMutex held] Starts recording the host input.
    void startCapture();
    // [worker] Moves captured samples out of the ring and saves the take
    // once the stop is complete.
    void serviceCapture();
    // [worker] Runs one analysis job and publishes its result when it is still current.
    void runAnalysisJob(const WorkerJob& job);
    // [worker] Writes the published result to the job's target path.
    void runExportJob(const WorkerJob& job);
    // [audio] Copies one block of host input (frames per channel) into the capture ring.
    void writeCaptureBlock(const float** inputs, uint32_t frames);

    // [any thread] Switches `play` off and, when it was on, asks the next
    // audio block to tell the host.
    void stopPlay();

    // Fields shared between the host threads, the audio thread and the
    // worker; the comment on each says how it is guarded.
    std::array<std::atomic<float>, kParamCount> parameterValues;  // atomic per value
    std::atomic<float> progress{0.0f};         // analysis progress 0..1
    std::atomic<float> seekRequest{-1.0f};     // preview seek, fraction 0..1; -1 = none
    std::atomic<bool> shuttingDown{false};
    std::atomic<bool> cancelRequested{false};
    std::atomic<bool> dirty{true};
    std::atomic<int32_t> statusCode{static_cast<int32_t>(PluginStatus::Idle)};
    std::atomic<uint32_t> hostNotifyMask{0};   // bit i: tell the host about input parameter i
    std::atomic<int32_t> sourceGeneration{0};
    std::atomic<EngineResult*> publishedResult{nullptr};
    std::atomic<EngineResult*> resultInUse{nullptr};
    std::vector<EngineResult*> retiredResults;  // worker thread only
    mutable std::mutex stateMutex;
    std::condition_variable workerWake;         // with stateMutex
    std::thread workerThread;
    std::string sourcePath;                     // stateMutex
    std::string exportPath;                     // stateMutex
    std::string statusMessage;                  // stateMutex
    bool generateRequested = false;             // stateMutex
    bool exportRequested = false;               // stateMutex
    float exportGain = 1.0f;                    // stateMutex, linear
    ParameterValues settingsSnapshot = defaultParameterValues();  // stateMutex
    AnalysisFunction analysisEngine = analyzeAndCorrect;  // stateMutex; tests put a stand-in here
    double playhead = 0.0;                      // audio thread, frames of the published result
    float previewMix = 0.0f;                    // audio thread, 0 = input, 1 = preview
    float compareMix = 0.0f;                    // audio thread, 0 = corrected, 1 = original
    float smoothedGain = 1.0f;                  // audio thread, linear
    uint32_t channelCount = 2;                  // audio thread
    EngineResult* lastSeenResult = nullptr;     // audio thread
    // The capture ring, its counters and flags, the host rate noted at the
    // request and the recording; the audio thread is its single producer and
    // the worker its single consumer.
    CaptureState capture;

protected:
    const char* getName() const override;
    const char* getLabel() const override;
    const char* getDescription() const override;
    const char* getMaker() const override;
    const char* getHomePage() const override;
    const char* getLicense() const override;
    uint32_t getVersion() const override;
    int64_t getUniqueId() const override;

    void initAudioPort(bool input, uint32_t index, DISTRHO::AudioPort& port) override;
    void initParameter(uint32_t index, DISTRHO::Parameter& parameter) override;
    void initState(uint32_t index, DISTRHO::State& state) override;

private:
    // stateMutex held: the info text of the live fields.
    std::string infoTextLocked() const;
    // stateMutex held: the plot text of the published result, or empty.
    std::string plotTextLocked() const;

    DISTRHO_DECLARE_NON_COPYABLE(ORVPlugin)
};

}  // namespace orv
