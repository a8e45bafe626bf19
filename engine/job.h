// Job-wide pieces shared by every stage: progress,
// cancellation checkpoints, the frame clock and the job flags.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <future>
#include <string>
#include <system_error>
#include <type_traits>
#include <vector>

#include "engine/engine_result.h"
#include "engine/note_edits.h"
#include "engine/world_adapter.h"

namespace orv {

constexpr int kFramesPerSecond = 200;  // 5 ms frames
constexpr double kFramePeriodMs = 5.0;
constexpr double kFramePeriodSeconds = 0.005;
constexpr uint32_t kMaxEngineRate = 48000;  // Hz

// The user messages the job can fail with, besides the WAV reader's own.
extern const char* const kMessageInvalidSetting;
extern const char* const kMessageCancelled;
extern const char* const kMessageNoVoice;
extern const char* const kMessageNotCentred;
extern const char* const kMessageNotEnoughVoice;
extern const char* const kMessageInvalidEngineAudio;
extern const char* const kMessageInvalidCleaning;

// [worker] Fails with kMessageCancelled when cancel is set (null: never).
void checkpoint(const std::atomic<bool>* cancel);

// [worker] Publishes a progress fraction 0..1 (null: ignored).
void reportProgress(std::atomic<float>* progress, float fraction);

// Where a job's progress stands (fractions 0..1) as its stages end; its
// processing blocks move it from blocksFrom to blocksTo one block at a time,
// and it ends at 1.
struct ProgressPlan {
    float started;        // the take is read, or the edits are planned
    float pitchMeasured;  // the take's pitch is measured
    float blocksFrom;
    float blocksTo;
    float finishing;      // cleaned and level-matched, or the result's pitch measured again
};

// A new analysis: reading the take and measuring its pitch take a quarter.
constexpr ProgressPlan kAnalysisProgress{0.01f, 0.22f, 0.25f, 0.93f, 0.95f};
// A render of note edits: the pitch is kept, the blocks are most of it.
constexpr ProgressPlan kRenderProgress{0.05f, 0.05f, 0.05f, 0.8f, 0.95f};

// [any thread] The 5 ms frame (0..frameCount-1) that sample i (samples at fs
// Hz) belongs to, in 64-bit integer arithmetic; 0 when frameCount is 0.
size_t frameOfSample(uint64_t i, uint32_t fs, size_t frameCount);

// [any thread] The first sample (samples at fs Hz) whose 5 ms frame is
// `frame` or later: frameOfSample's inverse, before any clamping.
uint64_t firstSampleOfFrame(uint64_t frame, uint32_t fs);

// [worker, job threads] The future of f(): begun on a thread of its own,
// or, when no thread can be had, run by the first wait for it. Either way
// the result is the same.
template <typename F>
std::future<std::invoke_result_t<F>> startBeside(F f)
{
    try {
        return std::async(std::launch::async, f);
    } catch (const std::system_error&) {
        return std::async(std::launch::deferred, std::move(f));
    }
}

// Which stages of a job do work.
struct JobFlags {
    bool needsPitchChange = false;
    bool shiftsFormants = false;    // some note's spectral envelope is shifted
    bool changesNoteLevel = false;  // some note's level changes
    bool cleaningOn = false;
    bool rumbleDetected = false;
    // [any thread] The voice is rendered again by the vocoder.
    bool resynthesises() const { return needsPitchChange || shiftsFormants; }
    // [any thread] A processed job resynthesises, cleans or changes the
    // level of notes of the take, and matches the output's level.
    bool processed() const { return resynthesises() || cleaningOn || changesNoteLevel; }
};

// Wall-clock time one stage of a job took.
struct StageTiming {
    std::string name;
    double seconds = 0.0;
};

// Facts about a finished job that the result itself does not carry.
struct EngineJobStats {
    uint32_t engineRate = 0;       // Hz
    size_t frameCount = 0;         // samples per channel at the engine rate
    size_t pitchFrameCount = 0;    // 5 ms frames
    size_t blockCount = 0;         // processing blocks run (0 when not processed)
    JobFlags flags;
    double maxRequestedAdjustmentCents = 0.0;
    double outputGain = 1.0;       // linear gain level matching applied to the output
    size_t noteEdits = 0;          // edits asked for
    size_t ignoredNoteEdits = 0;   // edits that overlap no detected note
    std::vector<StageTiming> stages;  // in job order
};

// Times consecutive stages into the job statistics.
class StageClock {
public:
    // [worker] stats may be null.
    explicit StageClock(EngineJobStats* stats) : stats_(stats), last_(now()) {}
    // [worker] Records the time since the last lap (s) under name.
    void lap(const char* name)
    {
        const auto t = now();
        if (stats_ != nullptr)
            stats_->stages.push_back({name, std::chrono::duration<double>(t - last_).count()});
        last_ = t;
    }

private:
    static std::chrono::steady_clock::time_point now() { return std::chrono::steady_clock::now(); }
    EngineJobStats* stats_;
    std::chrono::steady_clock::time_point last_;
};

// [worker] take, converted to 48000 Hz when its rate is higher.
StereoAudio takeAtEngineRate(StereoAudio take);

// [worker] The WAV take at sourcePath, converted to 48000 Hz when its rate is
// higher. Fails with the WAV reader's messages.
StereoAudio loadTakeAtEngineRate(const std::string& sourcePath);

}  // namespace orv
