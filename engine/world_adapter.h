// The engine's one doorway to the vocoder: the four analysis and synthesis
// calls as a record of callables, so a job can be run against the real library
// or against a stand-in with known behaviour.
#pragma once

#include <functional>

#include "vocoder/world.h"

namespace orv {

// The vocoder's calls with the run record that lets a job stop them early
// and give Harvest its threads. Each may run on several of a job's threads at once.
struct WorldCalls {
    // Harvest of float samples: the engine's signals are floats.
    std::function<void(const float* x, int x_length, int fs, const HarvestOption* option,
                       double* temporal_positions, double* f0, const VocoderRun& run)>
        harvest;
    std::function<void(const double* x, int x_length, int fs, const double* temporal_positions,
                       const double* f0, int f0_length, const CheapTrickOption* option, double** spectrogram,
                       const VocoderRun& run)>
        cheapTrick;
    std::function<void(const double* x, int x_length, int fs, const double* temporal_positions,
                       const double* f0, int f0_length, int fft_size, const D4COption* option,
                       double** aperiodicity, const VocoderRun& run)>
        d4c;
    // SynthesisSpan: samples from..to-1 of a y_length-sample output into y.
    std::function<void(const double* f0, int f0_length, const double* const* spectrogram,
                       const double* const* aperiodicity, int fft_size, double frame_period, int fs,
                       int y_length, int from, int to, double* y, const VocoderRun& run)>
        synthesis;
};

// [any thread] The calls of our vocoder library (vocoder/).
WorldCalls worldLibraryCalls();

}  // namespace orv
