#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>

#include <benchmark/benchmark.h>

#include "audio_files/wav_read.h"
#include "audio_files/wav_write.h"

namespace orv {
namespace {

constexpr double kPi = 3.14159265358979323846;

StereoAudio noise(uint32_t rate, double seconds) {
    std::mt19937 random(11);
    std::uniform_real_distribution<float> uniform(-0.9f, 0.9f);
    StereoAudio audio;
    audio.sampleRate = rate;
    audio.samples.resize(2 * static_cast<size_t>(rate * seconds));
    for (float& s : audio.samples) s = uniform(random);
    return audio;
}

// The conversion written out directly (a sine and a cosine per tap and channel), as the baseline.
StereoAudio directResample(const StereoAudio& in, uint32_t targetRate) {
    const double step = static_cast<double>(in.sampleRate) / targetRate;
    const double c = 0.94 * std::min(1.0, static_cast<double>(targetRate) / in.sampleRate);
    const int64_t frames = static_cast<int64_t>(in.frameCount());
    StereoAudio out;
    out.sampleRate = targetRate;
    const int64_t outFrames = std::llround(static_cast<double>(frames) * targetRate / in.sampleRate);
    out.samples.resize(2 * static_cast<size_t>(outFrames));
    for (int64_t i = 0; i < outFrames; ++i) {
        const double p = static_cast<double>(i) * step;
        const int64_t base = static_cast<int64_t>(p);
        for (int channel = 0; channel < 2; ++channel) {
            double sum = 0.0, total = 0.0;
            for (int k = -24; k <= 24; ++k) {
                const int64_t n = base + k;
                if (n < 0 || n >= frames) continue;
                const double x = p - static_cast<double>(n);
                const double arg = kPi * x * c;
                const double w = (0.5 + 0.5 * std::cos(kPi * x / 25.0)) *
                                 (std::fabs(arg) < 1e-12 ? 1.0 : std::sin(arg) / arg) * c;
                sum += w * in.samples[2 * n + channel];
                total += w;
            }
            out.samples[2 * i + channel] = static_cast<float>(sum / std::max(total, 1e-12));
        }
    }
    return out;
}

void setSecondsOfAudio(benchmark::State& state, double seconds) {
    state.counters["audio_s_per_s"] =
        benchmark::Counter(seconds, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Resample60sStereo(benchmark::State& state) {
    const uint32_t from = static_cast<uint32_t>(state.range(0));
    const uint32_t to = static_cast<uint32_t>(state.range(1));
    const StereoAudio in = noise(from, 60.0);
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

std::string benchPath() {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir != nullptr && dir[0] != '\0' ? dir : "/tmp") + "/orv-bench-" +
           std::to_string(getpid()) + ".wav";
}

void BM_WriteThenRead360s48k(benchmark::State& state) {
    const StereoAudio take = noise(48000, 360.0);
    const std::string path = benchPath();
    for (auto _ : state) {
        writeStereoWav(path, take, 1.0f);
        benchmark::DoNotOptimize(loadWavTake(path));
    }
    unlink(path.c_str());
    setSecondsOfAudio(state, 360.0);
}
BENCHMARK(BM_WriteThenRead360s48k)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Write360s48k(benchmark::State& state) {
    const StereoAudio take = noise(48000, 360.0);
    const std::string path = benchPath();
    for (auto _ : state) writeStereoWav(path, take, 1.0f);
    unlink(path.c_str());
    setSecondsOfAudio(state, 360.0);
}
BENCHMARK(BM_Write360s48k)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Read360s48k(benchmark::State& state) {
    const std::string path = benchPath();
    writeStereoWav(path, noise(48000, 360.0), 1.0f);
    for (auto _ : state) benchmark::DoNotOptimize(loadWavTake(path));
    unlink(path.c_str());
    setSecondsOfAudio(state, 360.0);
}
BENCHMARK(BM_Read360s48k)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace orv
