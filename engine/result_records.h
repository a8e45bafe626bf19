// What a finished job reports: the result's pitch, the plot points and the summary.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "engine/engine_result.h"
#include "engine/pitch_correction.h"
#include "engine/pitch_tracking.h"
#include "engine/world_adapter.h"

namespace orv {

constexpr size_t kMaxPitchPlotPoints = 1200;

// [any thread] The two channels of audio added, frames from..to-1: what the
// result's pitch is measured on, since Harvest gives the mid signal's track
// for it (it is blind to a power of two).
std::vector<float> channelSum(const StereoAudio& audio, size_t from, size_t to);

// [worker] F0 of the output (at fs Hz) in the take's frames: re-measured in a
// processed job on `threads` threads (then checkpoint G), else a copy of the
// take's track.
F0Track measureResultPitch(const WorldCalls& world, const StereoAudio& output, int fs,
                           const F0Track& take, bool processed, const std::atomic<bool>* cancel,
                           unsigned threads = 1);

// [worker] At most 1200 points (time s, original and result note numbers) in
// frame order, where both pitches lie in 55..1100 Hz.
std::vector<PitchPlotPoint> buildPitchPlotPoints(const F0Track& take, const F0Track& result);

// [worker] One note per segment of the plan, with its target and the RMS
// level (dBFS) of mid (n samples at fs Hz) over its frames.
std::vector<ResultNote> buildResultNotes(const PitchPlan& plan, const float* mid, size_t n, int fs);

// [worker] The one-line summary; maxAdjustmentCents is truncated toward zero.
std::string buildSummary(double maxAdjustmentCents, bool rumbleDetected, bool cleaningOn,
                         bool autoKey, double keyConfidence);

}  // namespace orv
