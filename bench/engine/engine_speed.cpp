// Speed of the whole job: a 60-second stereo take at 48 kHz with default
// settings, on one and two threads, reported as a fraction of real time;
// per-stage times as counters.
#include <benchmark/benchmark.h>

#include <map>

#include "bench_takes.h"
#include "engine/job.h"
#include "engine/testing/engine_jobs.h"

namespace orv {
namespace {

void wholeJob(benchmark::State& state)
{
    const double seconds = static_cast<double>(state.range(0));
    const StereoAudio take = syntheticStereoTake(seconds, 48000);
    EngineOptions options;
    options.threads = static_cast<unsigned>(state.range(1));
    std::map<std::string, double> stageTotals;
    for (auto _ : state) {
        EngineJobStats stats;
        EngineResult result = testing::correctTake(take, options, NoteEdits{}, worldLibraryCalls(), nullptr,
                                                   nullptr, &stats);
        benchmark::DoNotOptimize(result.correctedAudio.samples.data());
        for (const StageTiming& stage : stats.stages)
            stageTotals[stage.name] += stage.seconds;
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["take_s"] = seconds;
    state.counters["threads"] = static_cast<double>(options.threads);
    double jobSeconds = 0.0;
    for (const auto& [name, total] : stageTotals) {
        state.counters[name + "_s"] = total / iterations;
        jobSeconds += total / iterations;
    }
    // Job time over take time: 0.25 means four times faster than real time.
    state.counters["realtime_fraction"] = jobSeconds / seconds;
}

// A 60 s take on one thread and on two; UseRealTime because the job's own
// threads do the work, not only the calling one.
BENCHMARK(wholeJob)->Args({60, 1})->Args({60, 2})->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

}  // namespace
}  // namespace orv

BENCHMARK_MAIN();
