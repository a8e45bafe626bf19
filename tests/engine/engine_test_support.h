// Synthetic takes, a stand-in vocoder with known behaviour and shared settings
// and checks for engine tests.
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <functional>
#include <mutex>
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

// A line sung legato: note i is held for framesPerNote 5 ms frames around its
// centre (fractional MIDI note), and neighbouring notes are joined by a
// raised-cosine glide of glideFrames centred on their shared edge. Vibrato
// (peak semitones at vibratoHz) runs on throughout.
struct LegatoLine {
    std::vector<double> notes;        // per frame
    std::vector<size_t> glideMiddles; // frame where each glide is half done
};

inline LegatoLine legatoLine(const std::vector<double>& centres, size_t framesPerNote,
                             size_t glideFrames, double vibratoDepth = 0.0, double vibratoHz = 5.5)
{
    LegatoLine line;
    const size_t frames = centres.size() * framesPerNote;
    for (size_t k = 0; k < frames; ++k) {
        const size_t i = k / framesPerNote;
        double note = centres[i];
        const size_t half = glideFrames / 2;
        const size_t offset = k % framesPerNote;
        // The glide into the next note starts half a glide before the edge;
        // the one from the previous note ends half a glide after it.
        if (i + 1 < centres.size() && offset + half >= framesPerNote) {
            const double x = static_cast<double>(offset + half - framesPerNote) / static_cast<double>(glideFrames);
            note += (centres[i + 1] - centres[i]) * (0.5 - 0.5 * std::cos(kTwoPi * 0.5 * x));
        } else if (i > 0 && offset < half) {
            const double x = static_cast<double>(offset + half) / static_cast<double>(glideFrames);
            note = centres[i - 1] + (centres[i] - centres[i - 1]) * (0.5 - 0.5 * std::cos(kTwoPi * 0.5 * x));
        }
        note += vibratoDepth * std::sin(kTwoPi * vibratoHz * static_cast<double>(k) * 0.005);
        line.notes.push_back(note);
    }
    for (size_t i = 1; i < centres.size(); ++i)
        line.glideMiddles.push_back(i * framesPerNote);
    return line;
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
// follows the given F0, its phase restarting at every unvoiced sample as the
// vocoder's pulses do, so a span renders as the whole output's samples.
// Hooks run on each call, e.g. to raise the cancel flag.
// The calls it hands out record into this object only, so several stand-ins
// may run at once and a job may call one from several threads.
struct FakeWorld {
    std::function<double(double)> f0At = [](double) { return 220.0; };
    std::function<double(double hz)> envelopeAt;  // power at hz; empty = flat 1.0
    std::function<void()> onHarvest, onCheapTrick, onD4C, onSynthesis;
    std::atomic<int> harvestCalls{0}, cheapTrickCalls{0}, d4cCalls{0}, synthesisCalls{0};
    std::mutex recordMutex;
    std::vector<int> cheapTrickLengths;            // samples per call, in call order
    std::vector<std::vector<double>> synthesisF0;  // Hz per frame, per call, in call order

    FakeWorld() = default;
    FakeWorld(const FakeWorld&) = delete;
    FakeWorld& operator=(const FakeWorld&) = delete;

    WorldCalls calls()
    {
        WorldCalls c;
        c.harvest = [this](const float*, int x_length, int fs, const HarvestOption* option,
                           double* temporal_positions, double* f0, const VocoderRun&) {
            ++harvestCalls;
            const int frames = GetSamplesForHarvest(fs, x_length, option->frame_period);
            for (int k = 0; k < frames; ++k) {
                temporal_positions[k] = k * option->frame_period / 1000.0;
                f0[k] = f0At(temporal_positions[k]);
            }
            if (onHarvest)
                onHarvest();
        };
        c.cheapTrick = [this](const double*, int x_length, int fs, const double*, const double*, int f0_length,
                              const CheapTrickOption* option, double** spectrogram, const VocoderRun&) {
            ++cheapTrickCalls;
            {
                const std::lock_guard<std::mutex> lock(recordMutex);
                cheapTrickLengths.push_back(x_length);
            }
            const int bins = option->fft_size / 2 + 1;
            for (int j = 0; j < f0_length; ++j)
                for (int k = 0; k < bins; ++k)
                    spectrogram[j][k] =
                        envelopeAt ? envelopeAt(static_cast<double>(k) * fs / option->fft_size) : 1.0;
            if (onCheapTrick)
                onCheapTrick();
        };
        c.d4c = [this](const double*, int, int, const double*, const double*, int f0_length, int fft_size,
                       const D4COption*, double** aperiodicity, const VocoderRun&) {
            ++d4cCalls;
            for (int j = 0; j < f0_length; ++j)
                for (int k = 0; k <= fft_size / 2; ++k)
                    aperiodicity[j][k] = 0.0;
            if (onD4C)
                onD4C();
        };
        c.synthesis = [this](const double* f0, int f0_length, const double* const*, const double* const*, int,
                             double frame_period, int fs, int, int from, int to, double* y, const VocoderRun&) {
            ++synthesisCalls;
            {
                const std::lock_guard<std::mutex> lock(recordMutex);
                synthesisF0.emplace_back(f0, f0 + f0_length);
            }
            double phase = 0.0;
            for (int i = 0; i < to; ++i) {
                const int frame = std::min(static_cast<int>(i * 1000.0 / frame_period / fs), f0_length - 1);
                phase = f0[frame] > 0.0 ? phase + kTwoPi * f0[frame] / fs : 0.0;
                if (i >= from)
                    y[i - from] = f0[frame] > 0.0 ? 0.3 * std::sin(phase) : 0.0;
            }
            if (onSynthesis)
                onSynthesis();
        };
        return c;
    }
};

}  // namespace orv::test
