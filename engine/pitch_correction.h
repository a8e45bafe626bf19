// Natural pitch correction: the target F0 curve, the block-wise
// resynthesis and the blend of the resynthesised voice into voiced regions.
#pragma once

#include <atomic>
#include <cstddef>
#include <optional>
#include <vector>

#include "engine/engine.h"
#include "engine/job.h"
#include "engine/key_suggestion.h"
#include "engine/pitch_tracking.h"
#include "engine/resonance_cleaning.h"
#include "engine/world_adapter.h"

namespace orv {

constexpr size_t kShortestCorrectedSegment = 16;  // frames

struct PitchPlan {
    std::vector<double> targetF0;  // Hz per frame of the F0 track, 0 = unvoiced
    KeyResult key;
    std::vector<NoteSegment> segments;            // time order
    std::vector<std::optional<int>> noteTargets;  // MIDI note per segment; empty = left as sung
};

// [worker] Suggests the key, cuts note segments and builds the target curve
// as the options ask.
PitchPlan planPitchCorrection(const F0Track& track, const EngineOptions& options);

// [any thread] The MIDI note a segment is pulled to, or nothing when it is
// left as sung (shorter than 16 frames, pitchOn off, tune 0). tune in
// percent; snappingScale 0 chromatic, 1 major, 2 minor.
std::optional<int> segmentTarget(const NoteSegment& segment, int tonic, int snappingScale,
                                 double tune, bool pitchOn);

// [worker] Target F0 (Hz per frame). tune and natural in percent;
// snappingScale 0 chromatic, 1 major, 2 minor.
std::vector<double> buildTargetCurve(const F0Track& track, const std::vector<NoteSegment>& segments,
                                     int tonic, int snappingScale, double tune, double natural,
                                     bool pitchOn);

// [any thread] True when a voiced frame's target differs from its measured
// pitch by more than 0.001 semitone.
bool needsPitchChange(const F0Track& track, const std::vector<double>& targetF0);

// [any thread] Largest |target - measured| over voiced frames, in cents (not
// truncated); 0 when no frame is voiced.
double maxRequestedAdjustmentCents(const F0Track& track, const std::vector<double>& targetF0);

// One processing block: samples start..end-1 analysed, own part ownStart..ownEnd-1.
struct ProcessingBlock {
    size_t index = 0;
    size_t start = 0;
    size_t end = 0;
    size_t ownStart = 0;
    size_t ownEnd = 0;
    bool fadesIn = false;   // does not begin at the take's first sample
    bool fadesOut = false;  // does not reach the take's end
    // [any thread] Samples analysed.
    size_t length() const { return end - start; }
};

// [any thread] The blocks of an n-sample take at fs Hz: 8 s hops, fs / 4 margins.
std::vector<ProcessingBlock> planProcessingBlocks(size_t n, int fs);

// [any thread] Overlap-add weight of sample j of the block (margin in samples).
double blockWeight(const ProcessingBlock& block, size_t j, size_t margin);

// Weighted sum of the block outputs, n samples each.
struct BlockSums {
    std::vector<double> output;
    std::vector<double> weight;
};

// Where the resonance measurement goes; null members when cleaning is off.
struct ResonanceMeasurement {
    BandDepthTable* table = nullptr;
    BandTotals* totals = nullptr;
    double cleanPercent = 0.0;
};

// [worker] Analyses (and, when pitch changes, resynthesises) mid (n samples at
// fs Hz) block by block into sums; measures resonances when flags.cleaningOn.
// Reports progress 0.25..0.93 and stops at checkpoints C, D and E.
// Returns the number of blocks run.
size_t runProcessingBlocks(const WorldCalls& world, const double* mid, size_t n, int fs,
                           const F0Track& track, const std::vector<double>& targetF0,
                           const JobFlags& flags, const ResonanceMeasurement& resonance,
                           BlockSums* sums, std::atomic<float>* progress,
                           const std::atomic<bool>* cancel);

// [worker] Writes the blend of the block output (where voiced) and mid (where
// not) into both channels of output (n frames at fs Hz); fails with the
// invalid-audio message on a non-finite sample.
void blendVoiced(const BlockSums& sums, const double* mid, size_t n, const F0Track& track, int fs,
                 StereoAudio* output);

}  // namespace orv
