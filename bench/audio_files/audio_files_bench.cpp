/*
 * Times rate conversion, with a direct reference conversion as baseline, and the writing and
 * reading of WAV takes. Each benchmark prepares its noise before the timed loop and reports
 * seconds of audio handled per second, so takes of different lengths compare directly. The file
 * benchmarks share one path per process and delete the file when done, so they must not overlap.
 */
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>

#include <benchmark/benchmark.h>

#include "audio_files/wav_read.h"
#include "audio_files/wav_write.h"
#include "tests/audio_files/resample_reference.h"

namespace orv {
namespace {

// The fixed seed gives every run the same samples. At gain 1 the range of 0.9 stays below the
// writer's clamp.
StereoAudio noise(uint32_t rate, double seconds) {
    std::mt19937 random(11);
    std::uniform_real_distribution<float> uniform(-0.9f, 0.9f);
    StereoAudio audio;
    audio.sampleRate = rate;
    audio.samples.resize(2 * static_cast<size_t>(rate * seconds));
    for (float& s : audio.samples) s = uniform(random);
    return audio;
}

// The reference conversion over a whole take, as the baseline.
StereoAudio directResample(const StereoAudio& in, uint32_t targetRate) {
    StereoAudio out;
    out.sampleRate = targetRate;
    // Same duration at the new rate: 480000 frames at 96000 Hz become 240000 at 48000 Hz.
    const int64_t outFrames =
        std::llround(static_cast<double>(in.frameCount()) * targetRate / in.sampleRate);
    out.samples.resize(2 * static_cast<size_t>(outFrames));
    for (int64_t i = 0; i < outFrames; ++i) {
        const auto [left, right] = test::referenceResampleFrame(in, targetRate, static_cast<uint64_t>(i));
        out.samples[2 * i] = static_cast<float>(left);
        out.samples[2 * i + 1] = static_cast<float>(right);
    }
    return out;
}

// seconds is the audio handled by one iteration; the flag multiplies it by the iteration count and
// divides by the time. Iterations of 60 s that take 0.1 s each show 600.
void setSecondsOfAudio(benchmark::State& state, double seconds) {
    state.counters["audio_s_per_s"] =
        benchmark::Counter(seconds, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Resample60sStereo(benchmark::State& state) {
    const uint32_t from = static_cast<uint32_t>(state.range(0));
    const uint32_t to = static_cast<uint32_t>(state.range(1));
    const StereoAudio in = noise(from, 60.0);
    // DoNotOptimize keeps the compiler from dropping a result nobody reads.
    for (auto _ : state) benchmark::DoNotOptimize(resampleTake(in, to));
    setSecondsOfAudio(state, 60.0);
}
// 96000 -> 48000 is the engine's case; 44100 -> 48000 has 160 repeating positions;
// 50001 -> 48000 has 16000 and 44101 -> 48000 has 48000 (weights computed per frame).
BENCHMARK(BM_Resample60sStereo)
    ->Args({96000, 48000})
    ->Args({88200, 48000})
    ->Args({44100, 48000})
    ->Args({50001, 48000})
    ->Args({44101, 48000})
    ->Unit(benchmark::kMillisecond);

void BM_DirectResample5sStereo96kTo48k(benchmark::State& state) {
    const StereoAudio in = noise(96000, 5.0);
    for (auto _ : state) benchmark::DoNotOptimize(directResample(in, 48000));
    setSecondsOfAudio(state, 5.0);
}
BENCHMARK(BM_DirectResample5sStereo96kTo48k)->Unit(benchmark::kMillisecond);

// The process id keeps simultaneous runs apart. An empty TMPDIR counts as unset.
std::string benchPath() {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir != nullptr && dir[0] != '\0' ? dir : "/tmp") + "/orv-bench-" +
           std::to_string(getpid()) + ".wav";
}

void BM_WriteThenRead360s48k(benchmark::State& state) {
    // 34560000 samples, within the writer's limit, for a file of 103680044 bytes.
    const StereoAudio take = noise(48000, 360.0);
    const std::string path = benchPath();
    for (auto _ : state) {
        writeStereoWav(path, take, 1.0f);
        benchmark::DoNotOptimize(loadWavTake(path));
    }
    unlink(path.c_str());
    setSecondsOfAudio(state, 360.0);
}
// The count is fixed at 3 instead of being chosen by the library from the running time.
BENCHMARK(BM_WriteThenRead360s48k)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Write360s48k(benchmark::State& state) {
    const StereoAudio take = noise(48000, 360.0);
    const std::string path = benchPath();
    // The time includes the writer's fsync and rename; from the second pass on, the rename
    // replaces the previous pass's file.
    for (auto _ : state) writeStereoWav(path, take, 1.0f);
    unlink(path.c_str());
    setSecondsOfAudio(state, 360.0);
}
BENCHMARK(BM_Write360s48k)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Read360s48k(benchmark::State& state) {
    const std::string path = benchPath();
    // Written once, outside the loop, so that only reading is timed.
    writeStereoWav(path, noise(48000, 360.0), 1.0f);
    for (auto _ : state) benchmark::DoNotOptimize(loadWavTake(path));
    unlink(path.c_str());
    setSecondsOfAudio(state, 360.0);
}
BENCHMARK(BM_Read360s48k)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace orv
