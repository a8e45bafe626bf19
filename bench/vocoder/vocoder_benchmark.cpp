// Speed of the four vocoder operations on 60 s of a mid-range synthetic take
// at 48 kHz, single thread. The counter "rtf" is the real-time factor:
// processing seconds per second of audio.
#include <benchmark/benchmark.h>

#include <vector>

#include "vocoder/testing/evaluation.h"
#include "vocoder/testing/synthetic_take.h"
#include "vocoder/world.h"

namespace {

constexpr int kFs = 48000;
constexpr double kSeconds = 60.0;

// The inputs and results the benchmarks share. Envelope and aperiodicity are flat arrays of frames
// times bins, and the row vectors point into them, so neither array may be resized once the rows
// are set. Moving a Material keeps these pointers good because a moved vector keeps its buffer; a
// copy's rows would still point into the source.
struct Material {
    orv::testing::SyntheticTake take;
    std::vector<double> times, f0;
    orv::CheapTrickOption cheapTrick;
    int bins = 0;
    std::vector<double> envelope, aperiodicity;
    std::vector<double*> envelopeRows, aperiodicityRows;
};

// Built once: the take, its F0, envelope and aperiodicity.
Material& material() {
    // Built on the first call. Each benchmark calls material() before its timed loop, so the cost
    // of the preparation is not measured.
    static Material m = [] {
        Material x;
        orv::testing::SyntheticTakeOptions options;
        options.fs = kFs;
        options.seconds = kSeconds;
        options.range = orv::testing::VoiceRange::Mid;
        options.snrDb = 30.0;
        x.take = orv::testing::makeSyntheticTake(options);
        x.f0 = orv::testing::trackF0(x.take.samples, kFs);
        const int frames = static_cast<int>(x.f0.size());
        x.times.resize(frames);
        // Frame times in seconds, 5 ms apart: frame 200 lies at 1.0 s. BM_Synthesis passes the
        // same spacing as 5.0 ms, and the two must change together.
        for (int k = 0; k < frames; ++k) x.times[k] = k * 0.005;
        orv::InitializeCheapTrickOption(kFs, &x.cheapTrick);
        // The floor has to be set before the FFT size is asked for, because the size is worked out
        // from this option.
        x.cheapTrick.f0_floor = 55.0;
        x.cheapTrick.fft_size = orv::GetFFTSizeForCheapTrick(kFs, &x.cheapTrick);
        x.bins = x.cheapTrick.fft_size / 2 + 1;
        x.envelope.resize(static_cast<size_t>(frames) * x.bins);
        x.aperiodicity.resize(x.envelope.size());
        // The row pointers are taken only now that both arrays have their final size; a later
        // resize could move the data from under them.
        for (int k = 0; k < frames; ++k) {
            x.envelopeRows.push_back(x.envelope.data() + static_cast<size_t>(k) * x.bins);
            x.aperiodicityRows.push_back(x.aperiodicity.data() + static_cast<size_t>(k) * x.bins);
        }
        const int n = static_cast<int>(x.take.samples.size());
        orv::CheapTrick(x.take.samples.data(), n, kFs, x.times.data(), x.f0.data(), frames,
                        &x.cheapTrick, x.envelopeRows.data());
        orv::D4COption d4c;
        orv::InitializeD4COption(&d4c);
        orv::D4C(x.take.samples.data(), n, kFs, x.times.data(), x.f0.data(), frames,
                 x.cheapTrick.fft_size, &d4c, x.aperiodicityRows.data());
        return x;
    }();
    return m;
}

// The rate flag multiplies the 60 s by the iterations and divides by the elapsed time; the
// inversion turns that into time per second of audio. Three iterations in 18 s give 18 / 180 =
// 0.1.
void reportRealTimeFactor(benchmark::State& state) {
    state.counters["rtf"] = benchmark::Counter(
        kSeconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Harvest(benchmark::State& state) {
    Material& m = material();
    orv::HarvestOption option;
    orv::InitializeHarvestOption(&option);
    option.f0_floor = 55.0;
    option.f0_ceil = 1100.0;
    // Harvest writes to buffers of its own, so the F0 the other benchmarks read stays as it was.
    // They hold as many frames as trackF0 gave; a shorter frame period in the option would need
    // larger ones.
    std::vector<double> times(m.f0.size()), f0(m.f0.size());
    for (auto _ : state) {
        orv::Harvest(m.take.samples.data(), static_cast<int>(m.take.samples.size()), kFs, &option,
                     times.data(), f0.data());
        benchmark::DoNotOptimize(f0.data());
    }
    reportRealTimeFactor(state);
}

// Writes into the shared envelope that BM_Synthesis reads, but from the same inputs and options
// that filled it first.
void BM_CheapTrick(benchmark::State& state) {
    Material& m = material();
    for (auto _ : state) {
        orv::CheapTrick(m.take.samples.data(), static_cast<int>(m.take.samples.size()), kFs,
                        m.times.data(), m.f0.data(), static_cast<int>(m.f0.size()), &m.cheapTrick,
                        m.envelopeRows.data());
        benchmark::DoNotOptimize(m.envelope.data());
    }
    reportRealTimeFactor(state);
}

void BM_D4C(benchmark::State& state) {
    Material& m = material();
    orv::D4COption option;
    orv::InitializeD4COption(&option);
    for (auto _ : state) {
        orv::D4C(m.take.samples.data(), static_cast<int>(m.take.samples.size()), kFs,
                 m.times.data(), m.f0.data(), static_cast<int>(m.f0.size()),
                 m.cheapTrick.fft_size, &option, m.aperiodicityRows.data());
        benchmark::DoNotOptimize(m.aperiodicity.data());
    }
    reportRealTimeFactor(state);
}

void BM_Synthesis(benchmark::State& state) {
    Material& m = material();
    std::vector<double> y(m.take.samples.size());
    for (auto _ : state) {
        orv::Synthesis(m.f0.data(), static_cast<int>(m.f0.size()), m.envelopeRows.data(),
                       m.aperiodicityRows.data(), m.cheapTrick.fft_size, 5.0, kFs,
                       static_cast<int>(y.size()), y.data());
        benchmark::DoNotOptimize(y.data());
    }
    reportRealTimeFactor(state);
}

// A fixed three iterations, in place of the library's own choice, bounds the run time as each pass
// handles the full 60 s.
BENCHMARK(BM_Harvest)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CheapTrick)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_D4C)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Synthesis)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
