// An in-process host for the plug-in: the framework's own exporter around one
// ORVPlugin, driven the way a host drives it (parameters, state keys, audio
// blocks), recording what the plug-in asks the host to change.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "plugin/ORVPlugin.hpp"
#include "tests/support/session_test_access.h"

namespace orv::test {

class PluginHost {
public:
    // hostRate in Hz, blockSize in frames.
    explicit PluginHost(double hostRate = 48000.0, uint32_t blockSize = 512);
    ~PluginHost();
    PluginHost(const PluginHost&) = delete;
    PluginHost& operator=(const PluginHost&) = delete;

    ORVPlugin& plugin() { return *plugin_; }
    Session& session() { return plugin_->session(); }
    // The session's fields, through its test interface.
    SessionTestAccess access() { return SessionTestAccess(plugin_->session()); }

    void setParameter(uint32_t index, float value);
    float parameter(uint32_t index) const;
    void setState(const char* key, const char* value);
    std::string state(const char* key) const;
    int32_t status() const;

    // The time position the next blocks report, as a host with a timeline
    // reports it: whether the transport plays, the timeline position of the
    // block's first sample (host samples), whether bars and beats are known
    // and, with them, the tempo (beats per minute, 0 = none) and beats per bar.
    void setTimePosition(bool playing, uint64_t frame, bool barsAndBeats = true, double beatsPerMinute = 0.0,
                         float beatsPerBar = 0.0f);

    // Processes one block in place of a host; the vectors hold one channel each.
    void run(const std::vector<const float*>& inputs, const std::vector<float*>& outputs, uint32_t frames);
    // Processes one stereo block of constant input (left, right) into outL/outR.
    void runConstant(float left, float right, std::vector<float>& outL, std::vector<float>& outR, uint32_t frames);

    // Number of parameter-change requests for index and the last value requested.
    int requestCount(uint32_t index) const { return requestCounts_[index].load(); }
    float lastRequest(uint32_t index) const { return lastRequests_[index].load(); }

    // Destroys the plug-in now (as a host closing it); returns the time it took.
    std::chrono::steady_clock::duration destroy();

private:
    static bool onParameterChangeRequest(void* self, uint32_t index, float value);

    struct Exporter;
    std::unique_ptr<Exporter> exporter_;
    ORVPlugin* plugin_ = nullptr;
    std::array<std::atomic<int>, kParamCount> requestCounts_{};
    std::array<std::atomic<float>, kParamCount> lastRequests_{};
};

// A result of frames frames at rate Hz whose corrected and original samples
// come from the two functions (frame, channel 0 = left / 1 = right).
EngineResult makeResult(uint32_t rate, size_t frames, const std::function<float(size_t, int)>& corrected,
                        const std::function<float(size_t, int)>& original);

// Publishes a copy of result the way a finished analysis is published: the
// plug-in's analysis call is replaced by one returning the copy, `generate`
// is sent and the worker's publication is awaited. False on time-out.
bool publishThroughWorker(PluginHost& host, const EngineResult& result);

// Waits (polling, up to timeout) until predicate holds; returns its last value.
bool waitFor(const std::function<bool()>& predicate,
             std::chrono::milliseconds timeout = std::chrono::milliseconds(20000));

}  // namespace orv::test
