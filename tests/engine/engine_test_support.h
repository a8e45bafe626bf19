// Synthetic takes, a stand-in vocoder with known behaviour and shared settings
// and checks for engine tests.
#pragma once

#include <atomic>
#include <cmath>
#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio_files/stereo_audio.h"
#include "engine/engine.h"
#include "engine/world_adapter.h"

namespace orv::test {

constexpr double kTwoPi = 6.283185307179586;

// The message of the std::runtime_error that f throws; empty when it throws none.
inline std::string failureOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

// Full correction without expression towards a fixed A minor, cleaning off.
inline EngineOptions aMinorFullCorrection()
{
    EngineOptions options;
    options.tunePercent = 100.0;
    options.naturalPercent = 0.0;
    options.autoKey = false;
    options.tonic = 9;
    options.scale = 2;
    options.cleanOn = false;
    return options;
}

// Mono take (both channels equal) of a harmonic tone whose F0 (Hz) at time t
// (s) is f0At(t); harmonics fall by 6 dB per octave, peak about 0.5.
inline StereoAudio harmonicTake(uint32_t fs, double seconds, const std::function<double(double)>& f0At,
                                int harmonics = 8)
{
    const size_t n = static_cast<size_t>(seconds * fs);
    StereoAudio take;
    take.sampleRate = fs;
    take.samples.resize(2 * n);
    double phase = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double f0 = f0At(static_cast<double>(i) / fs);
        phase += kTwoPi * f0 / fs;
        double x = 0.0;
        for (int h = 1; h <= harmonics; ++h) {
            if (h * f0 < 0.45 * fs)
                x += std::sin(h * phase) / h;
        }
        const float s = static_cast<float>(0.25 * x);
        take.samples[2 * i] = s;
        take.samples[2 * i + 1] = s;
    }
    return take;
}

// Stand-in vocoder. Harvest reports f0At(frame time); CheapTrick writes a flat
// envelope (or envelopeAt); D4C writes zeros; Synthesis writes a sine that
// follows the given F0. Hooks run on each call, e.g. to raise the cancel flag.
struct FakeWorld {
    std::function<double(double)> f0At = [](double) { return 220.0; };
    std::function<double(double hz)> envelopeAt;  // power at hz; empty = flat 1.0
    std::function<void()> onHarvest, onCheapTrick, onD4C, onSynthesis;
    int harvestCalls = 0, cheapTrickCalls = 0, d4cCalls = 0, synthesisCalls = 0;
    std::vector<int> cheapTrickLengths;  // samples per call

    static FakeWorld*& current()
    {
        static FakeWorld* instance = nullptr;
        return instance;
    }

    FakeWorld() { current() = this; }
    ~FakeWorld() { current() = nullptr; }
    FakeWorld(const FakeWorld&) = delete;
    FakeWorld& operator=(const FakeWorld&) = delete;

    WorldCalls calls() const
    {
        WorldCalls c;
        c.harvest = &harvest;
        c.cheapTrick = &cheapTrick;
        c.d4c = &d4c;
        c.synthesis = &synthesis;
        return c;
    }

    static void harvest(const double*, int x_length, int fs, const HarvestOption* option,
                        double* temporal_positions, double* f0)
    {
        FakeWorld& w = *current();
        ++w.harvestCalls;
        const int frames = GetSamplesForHarvest(fs, x_length, option->frame_period);
        for (int k = 0; k < frames; ++k) {
            temporal_positions[k] = k * option->frame_period / 1000.0;
            f0[k] = w.f0At(temporal_positions[k]);
        }
        if (w.onHarvest)
            w.onHarvest();
    }

    static void cheapTrick(const double*, int x_length, int fs, const double*, const double*,
                           int f0_length, const CheapTrickOption* option, double** spectrogram)
    {
        FakeWorld& w = *current();
        ++w.cheapTrickCalls;
        w.cheapTrickLengths.push_back(x_length);
        const int bins = option->fft_size / 2 + 1;
        for (int j = 0; j < f0_length; ++j)
            for (int k = 0; k < bins; ++k)
                spectrogram[j][k] =
                    w.envelopeAt ? w.envelopeAt(static_cast<double>(k) * fs / option->fft_size) : 1.0;
        if (w.onCheapTrick)
            w.onCheapTrick();
    }

    static void d4c(const double*, int, int, const double*, const double*, int f0_length,
                    int fft_size, const D4COption*, double** aperiodicity)
    {
        FakeWorld& w = *current();
        ++w.d4cCalls;
        for (int j = 0; j < f0_length; ++j)
            for (int k = 0; k <= fft_size / 2; ++k)
                aperiodicity[j][k] = 0.0;
        if (w.onD4C)
            w.onD4C();
    }

    static void synthesis(const double* f0, int f0_length, const double* const*, const double* const*,
                          int, double frame_period, int fs, int y_length, double* y)
    {
        FakeWorld& w = *current();
        ++w.synthesisCalls;
        double phase = 0.0;
        for (int i = 0; i < y_length; ++i) {
            const int frame = std::min(static_cast<int>(i * 1000.0 / frame_period / fs), f0_length - 1);
            phase += kTwoPi * f0[frame] / fs;
            y[i] = f0[frame] > 0.0 ? 0.3 * std::sin(phase) : 0.0;
        }
        if (w.onSynthesis)
            w.onSynthesis();
    }
};

}  // namespace orv::test
