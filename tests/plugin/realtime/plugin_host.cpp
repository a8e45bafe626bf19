/*
 * Runs one plug-in inside the test process by forwarding calls to the framework's exporter, and
 * publishes made-up analysis results through the plug-in's own worker. The constructor passes its
 * start values through framework globals, then builds and activates the plug-in. Change requests
 * from the plug-in come back through a static callback and are kept in atomics. To publish,
 * publishThroughWorker stores a copy behind a mutex, installs an engine function that returns it,
 * sends the generate state and polls with waitFor.
 */
#include "tests/plugin/realtime/plugin_host.h"

// The framework's own exporter, as every format wrapper uses it.
#include "DistrhoPluginInternal.hpp"

#include <mutex>
#include <thread>

namespace orv::test {

struct PluginHost::Exporter {
    DISTRHO::PluginExporter exporter;
    Exporter(void* host, DISTRHO::requestParameterValueChangeFunc request)
        : exporter(host, nullptr, request, nullptr)
    {
    }
};

PluginHost::PluginHost(double hostRate, uint32_t blockSize)
{
    for (auto& v : lastRequests_)
        v.store(0.0f);
    // The plug-in reads these globals while it is being constructed, so they must be set before
    // make_unique below.
    DISTRHO::d_nextSampleRate = hostRate;
    DISTRHO::d_nextBufferSize = blockSize;
    DISTRHO::d_nextCanRequestParameterValueChanges = true;
    exporter_ = std::make_unique<Exporter>(this, &PluginHost::onParameterChangeRequest);
    // Borrowed pointer: the exporter owns the plug-in, so this is valid only as long as exporter_
    // is.
    plugin_ = static_cast<ORVPlugin*>(exporter_->exporter.getInstancePointer());
    exporter_->exporter.activate();
}

// Defaulted here because unique_ptr needs the complete Exporter type to delete it.
PluginHost::~PluginHost() = default;

void PluginHost::setParameter(uint32_t index, float value)
{
    exporter_->exporter.setParameterValue(index, value);
}

float PluginHost::parameter(uint32_t index) const
{
    return exporter_->exporter.getParameterValue(index);
}

void PluginHost::setState(const char* key, const char* value)
{
    exporter_->exporter.setState(key, value);
}

std::string PluginHost::state(const char* key) const
{
    return exporter_->exporter.getStateValue(key).buffer();
}

int32_t PluginHost::status() const
{
    return static_cast<int32_t>(parameter(kParamStatus));
}

void PluginHost::setTimePosition(bool playing, uint64_t frame, bool barsAndBeats, double beatsPerMinute,
                                 float beatsPerBar)
{
    DISTRHO::TimePosition position;
    position.playing = playing;
    position.frame = frame;
    position.bbt.valid = barsAndBeats;
    position.bbt.beatsPerMinute = beatsPerMinute;
    position.bbt.beatsPerBar = beatsPerBar;
    exporter_->exporter.setTimePosition(position);
}

void PluginHost::run(const std::vector<const float*>& inputs, const std::vector<float*>& outputs,
                     uint32_t frames)
{
    // The casts only adapt pointer types; nothing is copied or allocated, which the
    // allocation-counting test depends on.
    exporter_->exporter.run(const_cast<const float**>(inputs.data()), const_cast<float**>(outputs.data()),
                            frames);
}

void PluginHost::runConstant(float left, float right, std::vector<float>& outL, std::vector<float>& outR,
                             uint32_t frames)
{
    std::vector<float> inL(frames, left);
    std::vector<float> inR(frames, right);
    // Sized before data() is taken below, because assign may reallocate.
    outL.assign(frames, 0.0f);
    outR.assign(frames, 0.0f);
    run({inL.data(), inR.data()}, {outL.data(), outR.data()}, frames);
}

std::chrono::steady_clock::duration PluginHost::destroy()
{
    const auto start = std::chrono::steady_clock::now();
    exporter_.reset();
    // Cleared with its owner. From here on only requestCount and lastRequest may still be called,
    // since the other methods go through exporter_ or plugin_.
    plugin_ = nullptr;
    return std::chrono::steady_clock::now() - start;
}

bool PluginHost::onParameterChangeRequest(void* self, uint32_t index, float value)
{
    auto* host = static_cast<PluginHost*>(self);
    if (index >= kParamCount)
        return false;
    // Value first, count second: a thread that sees the new count also finds this value or a later
    // one.
    host->lastRequests_[index].store(value);
    host->requestCounts_[index].fetch_add(1);
    return true;
}

namespace {

std::mutex standInMutex;
EngineResult standInResult;

EngineOutcome returnStandInResult(EngineRequest request)
{
    request.progress->store(1.0f);
    const std::lock_guard<std::mutex> lock(standInMutex);
    EngineOutcome outcome;
    outcome.result = standInResult;
    return outcome;
}

}  // namespace

EngineResult makeResult(uint32_t rate, size_t frames, const std::function<float(size_t, int)>& corrected,
                        const std::function<float(size_t, int)>& original)
{
    EngineResult result;
    result.correctedAudio.sampleRate = rate;
    result.originalAudio.sampleRate = rate;
    result.correctedAudio.samples.resize(2 * frames);
    result.originalAudio.samples.resize(2 * frames);
    for (size_t i = 0; i < frames; ++i) {
        for (int c = 0; c < 2; ++c) {
            // Interleaved stereo: frame 3, right channel (c = 1), lands at index 7.
            result.correctedAudio.samples[2 * i + c] = corrected(i, c);
            result.originalAudio.samples[2 * i + c] = original(i, c);
        }
    }
    result.summary = "resultado de prueba";
    return result;
}

bool publishThroughWorker(PluginHost& host, const EngineResult& result)
{
    {
        const std::lock_guard<std::mutex> lock(standInMutex);
        standInResult = result;
    }
    const SessionTestAccess plugin = host.access();
    // Taken before generate is sent and used only for comparison. The status alone is not enough:
    // after an earlier publication it may already be ResultReady, so the pointer must change too.
    const EngineResult* const before = plugin.publishedResult();
    plugin.setAnalysisEngine(&returnStandInResult);
    host.setState("generate", "1");
    return waitFor([&] {
        return plugin.publishedResult() != before && host.status() == static_cast<int32_t>(PluginStatus::ResultReady);
    });
}

bool waitFor(const std::function<bool()>& predicate, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!predicate()) {
        // The predicate runs once more after the deadline, so a condition met during the last
        // sleep still counts. Predicates with side effects must allow for that extra call.
        if (std::chrono::steady_clock::now() >= deadline)
            return predicate();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace orv::test
