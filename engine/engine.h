// The engine's one entry point: a new analysis and correction of a take, or
// a render of a kept analysis with other note edits. Both run the same
// pipeline over a set of spans: a new analysis renders every span and
// matches the level over the whole take; a render, only the spans its
// edits change.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "audio_files/stereo_audio.h"
#include "engine/engine_result.h"
#include "engine/note_edits.h"
#include "engine/take_session.h"
#include "engine/world_adapter.h"

namespace orv {

// What one job is asked to do.
struct EngineRequest {
    std::string sourcePath;  // the take's WAV file, read when take holds no samples
    StereoAudio take;        // a take already read, at most kMaxEngineRate Hz
    // Must lie in the ranges EngineOptions states; a render uses its analysis's own.
    EngineOptions options;
    NoteEdits edits;  // on top of the automatic targets (engine/note_edits.h)
    // A render: the kept analysis (only read) and the result its last render
    // published (its comparison copy and the samples no change reaches are
    // carried over). Null: a new analysis of the take.
    const TakeAnalysis* analysis = nullptr;
    const EngineResult* previous = nullptr;
    bool notesOnly = false;     // a new analysis stops once the notes and their targets are known
    bool keepAnalysis = false;  // a new analysis is returned to be rendered again
    const WorldCalls* world = nullptr;       // null: the product's vocoder
    std::atomic<float>* progress = nullptr;  // fraction 0..1, overwritten atomically; may be null
    const std::atomic<bool>* cancel = nullptr;  // read at fixed checkpoints; may be null
    EngineJobStats* stats = nullptr;            // may be null
};

// What one job gives.
struct EngineOutcome {
    // A notes-only job fills only the notes and the key.
    EngineResult result;
    // A render: what it changes in its analysis, to apply (applyTakeRevision)
    // when the result is published, or drop with it.
    TakeRevision revision;
    // A new analysis asked to be kept: what rendering again needs, already
    // the analysis of this result.
    std::unique_ptr<TakeAnalysis> analysis;
};

// [worker] Runs the job the request describes. Fails with
// std::runtime_error carrying the user message (the WAV reader's own, or one
// of engine/job.h), with kMessageCancelled when cancel is set at a
// checkpoint, and with std::invalid_argument when previous does not belong
// to analysis.
EngineOutcome analyzeAndCorrect(EngineRequest request);

}  // namespace orv
