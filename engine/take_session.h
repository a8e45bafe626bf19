// An analysed take kept between renders, so that note edits are heard
// without measuring the take again: the worker analyses a take once, keeps
// its TakeAnalysis while the take and the settings stay, and renders it again
// with each new edit list. A render resynthesises only the blocks whose
// target pitch or formant shift changed.
#pragma once

#include <atomic>
#include <vector>

#include "audio_files/stereo_audio.h"
#include "engine/engine.h"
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

// A render's result with the change it makes to the analysis.
struct RenderOutcome {
    EngineResult result;
    TakeRevision revision;
};

// [worker] The job of correctTake with note edits on top of the automatic
// targets. When kept is not null it receives what rendering again needs, and
// the take's mid signal stays in it instead of being freed. stats may be null.
EngineResult correctTakeWithEdits(StereoAudio take, const EngineOptions& options, const NoteEdits& edits,
                                  const WorldCalls& world, std::atomic<float>* progress,
                                  const std::atomic<bool>* cancel, EngineJobStats* stats, TakeAnalysis* kept);

// [worker] Renders the analysed take again with another edit list, on the
// analysis's threads, and returns the new revision with the change it makes
// to the analysis, which it only reads; previous must be the result of
// analysis's last render (its comparison copy and the samples no change
// reaches are carried over). Only the blocks whose target F0 or formant
// shift changed are analysed and resynthesised, joined with the kept edges
// of their neighbours exactly as the full job joins them; a block where only
// a note's gain changed takes its kept voice. The whole-take steps are
// treated so:
// - resonance cleaning keeps the analysis's bands and depth table (they come
//   from the take's own envelope, which edits do not change) and filters the
//   changed spans again from half a second before to half a second after,
//   where the cuts' filters have long forgotten any difference;
// - the notes' own gains are applied to the cleaned changed spans, and level
//   matching keeps the analysis's output gain and the comparison copy,
//   unless that gain would lift a changed span above the output's peak
//   ceiling: then the level is matched again over the whole take, and the
//   comparison copy with it;
// - the result's pitch is measured again only around the changed spans
//   (whole seconds, one more on each side), the rest is kept.
// When the edits switch resynthesis on or off for the whole take (every
// block changes then, and a note's formant shift switches it on as a pitch
// change does) all blocks are rendered and the level is matched
// again; a render that leaves a processed take unprocessed (no pitch
// change, no cleaning) plays the mid signal in both channels, where the full
// job would play the take as read. stats may be null; its blockCount is the
// number of blocks rendered.
RenderOutcome renderTakeAgain(const TakeAnalysis& analysis, const NoteEdits& edits, const EngineResult& previous,
                              const WorldCalls& world, std::atomic<float>* progress,
                              const std::atomic<bool>* cancel, EngineJobStats* stats);

// [worker] renderTakeAgain with the product's vocoder.
RenderOutcome renderTakeAgain(const TakeAnalysis& analysis, const NoteEdits& edits, const EngineResult& previous,
                              std::atomic<float>* progress, const std::atomic<bool>* cancel);

// [worker] Makes analysis the analysis of the render that gave revision,
// once its result is published. Moves only: never throws.
void applyTakeRevision(TakeAnalysis* analysis, TakeRevision&& revision) noexcept;

}  // namespace orv
