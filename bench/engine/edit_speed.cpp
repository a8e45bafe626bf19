// How soon one edited note can be heard: a 3-minute stereo take at 48 kHz,
// analysed once on one thread, then rendered again with one note moved two
// semitones (and back, alternately), beside the time of the full analysis.
// Per-stage times as counters.
#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <memory>

#include "bench_takes.h"
#include "engine/job.h"
#include "engine/take_session.h"
#include "engine/testing/engine_jobs.h"

namespace orv {
namespace {

constexpr double kTakeSeconds = 180.0;

EngineOptions oneThread()
{
    EngineOptions options;
    options.threads = 1;
    return options;
}

void addStages(const EngineJobStats& stats, std::map<std::string, double>* totals)
{
    for (const StageTiming& stage : stats.stages)
        (*totals)[stage.name] += stage.seconds;
}

void reportStages(benchmark::State& state, const std::map<std::string, double>& totals)
{
    const double iterations = static_cast<double>(state.iterations());
    for (const auto& [name, total] : totals)
        state.counters[name + "_s"] = total / iterations;
    state.counters["take_s"] = kTakeSeconds;
}

// The analysis a render starts from, made once for every benchmark.
struct Analysed {
    StereoAudio take;
    TakeAnalysis analysis;
    EngineResult result;
    NoteEdit edit;  // a held note in the middle of a block, moved up two semitones
};

Analysed& analysed()
{
    static const std::unique_ptr<Analysed> kept = [] {
        auto a = std::make_unique<Analysed>();
        a->take = syntheticStereoTake(kTakeSeconds, 48000);
        a->result = testing::correctTake(a->take, oneThread(), NoteEdits{}, worldLibraryCalls(), nullptr, nullptr,
                                         nullptr, &a->analysis);
        // The longest note that lies within the own part of one block, away
        // from its crossfades.
        double longest = 0.0;
        for (const ResultNote& note : a->result.notes) {
            const double block = std::floor(note.start / 8.0);
            const bool inside = note.start > block * 8.0 + 0.5 && note.end < block * 8.0 + 7.5;
            if (inside && note.target && note.end - note.start > longest) {
                longest = note.end - note.start;
                a->edit = {note.start, note.end, *note.target + 2.0};
            }
        }
        return a;
    }();
    return *kept;
}

// The whole job on the take, as a first analysis runs it.
void fullAnalysis(benchmark::State& state)
{
    const Analysed& a = analysed();
    std::map<std::string, double> totals;
    for (auto _ : state) {
        EngineJobStats stats;
        TakeAnalysis analysis;
        EngineResult result = testing::correctTake(a.take, oneThread(), NoteEdits{}, worldLibraryCalls(), nullptr,
                                                   nullptr, &stats, &analysis);
        benchmark::DoNotOptimize(result.correctedAudio.samples.data());
        addStages(stats, &totals);
    }
    reportStages(state, totals);
}

// One note edited: the render with the note moved, then the render that
// puts it back, each resynthesising the span from the note to the rest
// after it.
void oneNoteEdited(benchmark::State& state)
{
    Analysed& a = analysed();
    NoteEdits moved;
    moved.notes = {a.edit};
    std::map<std::string, double> totals;
    double blocks = 0.0;
    double renderedSamples = 0.0;
    bool edited = false;
    EngineResult previous = a.result;
    for (auto _ : state) {
        edited = !edited;
        EngineJobStats stats;
        EngineOutcome outcome = testing::renderAgain(a.analysis, edited ? moved : NoteEdits{}, previous,
                                                     worldLibraryCalls(), nullptr, nullptr, &stats);
        state.PauseTiming();
        for (const JoinedSpan& span : outcome.revision.voiceSpans)
            renderedSamples += static_cast<double>(span.samples.size());
        state.ResumeTiming();
        applyTakeRevision(&a.analysis, std::move(outcome.revision));
        state.PauseTiming();
        previous = std::move(outcome.result);
        state.ResumeTiming();
        addStages(stats, &totals);
        blocks += static_cast<double>(stats.blockCount);
    }
    reportStages(state, totals);
    state.counters["blocks_rendered"] = blocks / static_cast<double>(state.iterations());
    state.counters["note_s"] = a.edit.end - a.edit.start;
    state.counters["voice_rendered_s"] =
        renderedSamples / static_cast<double>(state.iterations()) / a.take.sampleRate;
}

BENCHMARK(fullAnalysis)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(oneNoteEdited)->Unit(benchmark::kMillisecond)->Iterations(6)->UseRealTime();

}  // namespace
}  // namespace orv

BENCHMARK_MAIN();
