// An analysed take kept between renders, so that note edits are heard
// without measuring the take again: the worker analyses a take once, keeps
// its TakeAnalysis while the take and the settings stay, and renders it again
// with each new edit list (analyzeAndCorrect, engine/engine.h). A render
// resynthesises only the blocks whose target pitch or formant shift changed.
#pragma once

#include <atomic>
#include <vector>

#include "audio_files/stereo_audio.h"
#include "engine/engine_result.h"
#include "engine/job.h"
#include "engine/note_edits.h"
#include "engine/pitch_correction.h"
#include "engine/pitch_tracking.h"
#include "engine/processing_blocks.h"
#include "engine/resonance_cleaning.h"
#include "engine/world_adapter.h"

namespace orv {

// What rendering a take again needs from its analysis and its last render.
// Block envelopes and aperiodicities are not kept (about 2.5 GB for a 360 s
// take); a render computes them again for the blocks it resynthesises.
struct TakeAnalysis {
    EngineOptions options;          // of the analysis; other settings need a new analysis
    int fs = 0;                     // Hz, engine rate
    size_t n = 0;                   // samples per channel
    std::vector<float> mid;         // the take's mid signal, n samples
    F0Track track;                  // measured F0
    PitchPlan plan;                 // key, segments, and the targets of the last render
    JobFlags flags;                 // of the last render
    std::vector<ProcessingBlock> blocks;
    std::vector<BlockEdges> edges;  // one per block, of the last render; empty when unprocessed
    std::vector<float> voice;       // joined and blended output before cleaning and note gains, n samples; empty when unprocessed
    std::vector<int> bands;         // resonance bands chosen by the analysis
    BandDepthTable depthTable;      // cut depths measured by the analysis
    double outputGain = 1.0;        // linear, of the last render
    double comparisonScale = 1.0;   // linear, of the last render's comparison copy against the take
    F0Track resultTrack;            // F0 of the last render's output
    NoteEdits edits;                // of the last render
};

// What a render changes in the analysis it read: the analysis becomes the
// one of the render's result only when that result is published
// (applyTakeRevision), so a render dropped on the way leaves nothing behind.
struct TakeRevision {
    PitchPlan plan;
    JobFlags flags;
    double outputGain = 1.0;
    double comparisonScale = 1.0;
    F0Track resultTrack;
    NoteEdits edits;
    // The voice before cleaning and the block edges: replaced whole
    // (wholeVoice, every block's edges in edges), cleared (unprocessed), or
    // changed in spans (voiceSpans, and the edges of the rendered blocks).
    enum class Voice { Whole, Cleared, Spans } voiceChange = Voice::Spans;
    std::vector<float> wholeVoice;
    std::vector<JoinedSpan> voiceSpans;
    std::vector<size_t> renderedBlocks;  // block index of each entry of edges when voiceChange is Spans
    std::vector<BlockEdges> edges;
};

// [worker] Makes analysis the analysis of the render that gave revision,
// once its result is published. Moves only: never throws.
void applyTakeRevision(TakeAnalysis* analysis, TakeRevision&& revision) noexcept;

}  // namespace orv
