// An analysed take kept between renders, so that note edits are heard
// without measuring the take again: the worker analyses a take once, keeps
// its TakeAnalysis while the take and the settings stay, and renders it again
// with each new edit list. A render resynthesises only the blocks whose
// target pitch changed.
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
    std::vector<float> voice;       // joined and blended output before cleaning, n samples; empty when unprocessed
    std::vector<int> bands;         // resonance bands chosen by the analysis
    BandDepthTable depthTable;      // cut depths measured by the analysis
    double outputGain = 1.0;        // linear, of the last render
    F0Track resultTrack;            // F0 of the last render's output
    NoteEdits edits;                // of the last render
};

// [worker] The job of correctTake with note edits on top of the automatic
// targets. When kept is not null it receives what rendering again needs, and
// the take's mid signal stays in it instead of being freed. stats may be null.
EngineResult correctTakeWithEdits(StereoAudio take, const EngineOptions& options, const NoteEdits& edits,
                                  const WorldCalls& world, std::atomic<float>* progress,
                                  const std::atomic<bool>* cancel, EngineJobStats* stats, TakeAnalysis* kept);

// [worker] Renders the analysed take again with another edit list, on the
// analysis's threads, and returns the new revision; previous must be the
// result of analysis's last render (its comparison copy and the samples no
// change reaches are carried over). Only the blocks whose target F0 changed
// are analysed and resynthesised, joined with the kept edges of their
// neighbours exactly as the full job joins them. The whole-take steps are
// treated so:
// - resonance cleaning keeps the analysis's bands and depth table (they come
//   from the take's own envelope, which edits do not change) and filters the
//   changed spans again from half a second before to half a second after,
//   where the cuts' filters have long forgotten any difference;
// - level matching keeps the analysis's output gain and the comparison copy,
//   unless that gain would lift a changed span above the output's peak
//   ceiling: then the level is matched again over the whole take;
// - the result's pitch is measured again only around the changed spans
//   (whole seconds, one more on each side), the rest is kept.
// When the edits switch resynthesis on or off for the whole take (every
// block changes then) all blocks are rendered and the output gain is
// matched again; a render that leaves a processed take unprocessed (no pitch
// change, no cleaning) plays the mid signal in both channels, where the full
// job would play the take as read. On failure (cancel, invalid audio) analysis is left as it was.
// stats may be null; its blockCount is the number of blocks rendered.
EngineResult renderTakeAgain(TakeAnalysis* analysis, const NoteEdits& edits, const EngineResult& previous,
                             const WorldCalls& world, std::atomic<float>* progress,
                             const std::atomic<bool>* cancel, EngineJobStats* stats);

// [worker] renderTakeAgain with the product's vocoder.
EngineResult renderTakeAgain(TakeAnalysis* analysis, const NoteEdits& edits, const EngineResult& previous,
                             std::atomic<float>* progress, const std::atomic<bool>* cancel);

}  // namespace orv
