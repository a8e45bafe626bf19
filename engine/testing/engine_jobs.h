// Shorthand for tests and benchmarks: the engine's jobs as one call each,
// every one a request to analyzeAndCorrect.
#pragma once

#include <atomic>
#include <string>
#include <utility>

#include "engine/engine.h"

namespace orv::testing {

// [worker] Runs a new analysis and correction; kept, when not null,
// receives what rendering again needs.
inline EngineResult runAnalysis(EngineRequest request, const WorldCalls& world, std::atomic<float>* progress,
                                const std::atomic<bool>* cancel, EngineJobStats* stats, TakeAnalysis* kept)
{
    request.keepAnalysis = kept != nullptr;
    request.world = &world;
    request.progress = progress;
    request.cancel = cancel;
    request.stats = stats;
    EngineOutcome outcome = analyzeAndCorrect(std::move(request));
    if (kept != nullptr)
        *kept = std::move(*outcome.analysis);
    return std::move(outcome.result);
}

// [worker] A new analysis and correction of a take already read.
inline EngineResult correctTake(StereoAudio take, const EngineOptions& options, const NoteEdits& edits = {},
                                const WorldCalls& world = worldLibraryCalls(), std::atomic<float>* progress = nullptr,
                                const std::atomic<bool>* cancel = nullptr, EngineJobStats* stats = nullptr,
                                TakeAnalysis* kept = nullptr)
{
    EngineRequest request;
    request.take = std::move(take);
    request.options = options;
    request.edits = edits;
    return runAnalysis(std::move(request), world, progress, cancel, stats, kept);
}

// [worker] correctTake on the WAV file at path.
inline EngineResult correctFile(const std::string& path, const EngineOptions& options, const NoteEdits& edits = {},
                                const WorldCalls& world = worldLibraryCalls(), std::atomic<float>* progress = nullptr,
                                const std::atomic<bool>* cancel = nullptr, EngineJobStats* stats = nullptr,
                                TakeAnalysis* kept = nullptr)
{
    EngineRequest request;
    request.sourcePath = path;
    request.options = options;
    request.edits = edits;
    return runAnalysis(std::move(request), world, progress, cancel, stats, kept);
}

// [worker] A render of a kept analysis with other edits; previous is the
// result of its last render. The revision is the caller's to apply.
inline EngineOutcome renderAgain(const TakeAnalysis& analysis, const NoteEdits& edits, const EngineResult& previous,
                                 const WorldCalls& world = worldLibraryCalls(), std::atomic<float>* progress = nullptr,
                                 const std::atomic<bool>* cancel = nullptr, EngineJobStats* stats = nullptr)
{
    EngineRequest request;
    request.edits = edits;
    request.analysis = &analysis;
    request.previous = &previous;
    request.world = &world;
    request.progress = progress;
    request.cancel = cancel;
    request.stats = stats;
    return analyzeAndCorrect(std::move(request));
}

}  // namespace orv::testing
