// Speech analysis and synthesis: F0 tracking (Harvest), spectral envelope
// (CheapTrick), band aperiodicity (D4C) and resynthesis (Synthesis).
// Calling contract: option records with initialisers, size helpers, and
// outputs allocated by the caller. Frames are frame_period ms apart; frame k
// sits at k * frame_period ms.
//
// Every operation is deterministic (the same input gives bit-identical
// output) and keeps no state between calls: any number of threads may call
// them at once. Their FFT plans are made under fftwPlannerMutex() (fft.h).
#pragma once

#include <atomic>

namespace orv {

// How one call may run, for the overloads that take it: once *stop turns
// true the call returns soon (within a frame's or a pulse's work) with its
// outputs unspecified; threads is how many threads it may use, the caller's
// own included. The overloads without it never stop and use one thread.
struct VocoderRun {
    const std::atomic<bool>* stop = nullptr;  // null: never stops
    unsigned threads = 1;
    // [any thread] True once the caller asked the call to stop.
    bool stopped() const { return stop != nullptr && stop->load(std::memory_order_relaxed); }
};

struct HarvestOption {
    double f0_floor;      // Hz
    double f0_ceil;       // Hz
    double frame_period;  // ms
};

// [any thread] Defaults: floor 71 Hz, ceiling 800 Hz, 5 ms frames.
void InitializeHarvestOption(HarvestOption* option);

// [any thread] Number of frames Harvest writes for x_length samples at fs Hz:
// floor(1000 * x_length / fs / frame_period) + 1.
int GetSamplesForHarvest(int fs, int x_length, double frame_period);

// [any thread] F0 in Hz per frame (0 = unvoiced) and each frame's time in s.
// temporal_positions and f0 hold GetSamplesForHarvest(...) values. Voiced
// values lie within [f0_floor, f0_ceil]. Frames quieter than 60 dB under the
// loudest frame of the signal are unvoiced.
void Harvest(const double* x, int x_length, int fs, const HarvestOption* option,
             double* temporal_positions, double* f0);
// [any thread] Harvest on run.threads threads, stopping when run says so;
// the same output for any number of threads.
void Harvest(const double* x, int x_length, int fs, const HarvestOption* option,
             double* temporal_positions, double* f0, const VocoderRun& run);
// [any thread] Harvest of float samples: the track of the same samples in
// doubles, without a double copy of the signal. Scaling x by a power of two
// leaves the track as it is.
void Harvest(const float* x, int x_length, int fs, const HarvestOption* option, double* temporal_positions,
             double* f0, const VocoderRun& run);

struct CheapTrickOption {
    double q1;        // spectral recovery parameter, -0.15
    double f0_floor;  // Hz; sets the FFT size
    int fft_size;     // samples
};

// [any thread] Defaults for fs Hz: q1 -0.15, floor 71 Hz and its FFT size.
void InitializeCheapTrickOption(int fs, CheapTrickOption* option);

// [any thread] 2^(1 + floor(log2(3 fs / f0_floor + 1))) samples.
int GetFFTSizeForCheapTrick(int fs, const CheapTrickOption* option);

// [any thread] Lowest F0 (Hz) that an FFT of fft_size samples at fs Hz can
// analyse: its three-period window must fit, 3 fs / (fft_size - 3).
double GetF0FloorForCheapTrick(int fs, int fft_size);

// [any thread] Power spectral envelope: spectrogram[f0_length][fft_size / 2 + 1],
// bin k at k * fs / fft_size Hz. Scale: the mean of the envelope over all
// fft_size bins (negative frequencies mirrored) is the signal's mean power
// per sample around the frame; a steady harmonic of amplitude A at F0 reads
// A^2 fs / (4 F0). Frames with F0 0 are analysed as if at 500 Hz, F0 below
// GetF0FloorForCheapTrick as if at that floor. Values are positive, floored
// about 120 dB under the frame's peak.
void CheapTrick(const double* x, int x_length, int fs, const double* temporal_positions,
                const double* f0, int f0_length, const CheapTrickOption* option,
                double** spectrogram);
// [any thread] CheapTrick on run.threads threads, stopping when run says so;
// the same output for any number of threads.
void CheapTrick(const double* x, int x_length, int fs, const double* temporal_positions,
                const double* f0, int f0_length, const CheapTrickOption* option,
                double** spectrogram, const VocoderRun& run);

struct D4COption {
    double threshold;  // voicing threshold, 0.85
};

// [any thread] Defaults: threshold 0.85.
void InitializeD4COption(D4COption* option);

// [any thread] Aperiodicity 0..1: aperiodicity[f0_length][fft_size / 2 + 1],
// bins as in CheapTrick. The value is the amplitude share of the aperiodic
// part: a^2 of the power is noise, 1 - a^2 periodic (0.001 at least). Frames
// with F0 0, and frames whose aperiodicity up to 4 kHz exceeds threshold,
// are 1 throughout.
void D4C(const double* x, int x_length, int fs, const double* temporal_positions,
         const double* f0, int f0_length, int fft_size, const D4COption* option,
         double** aperiodicity);
// [any thread] D4C on run.threads threads, stopping when run says so; the
// same output for any number of threads.
void D4C(const double* x, int x_length, int fs, const double* temporal_positions,
         const double* f0, int f0_length, int fft_size, const D4COption* option,
         double** aperiodicity, const VocoderRun& run);

// [any thread] Writes y_length samples at fs Hz into y, following f0 (Hz per
// frame, 0 = unvoiced) with the given envelope and aperiodicity: one pulse
// per period with continuous phase through each voiced stretch,
// noise-excited where F0 is 0. Output power follows the envelope whatever
// the F0, so a shifted F0 keeps the level. The noise comes from fixed seeds:
// the same call gives the same y.
void Synthesis(const double* f0, int f0_length, const double* const* spectrogram,
               const double* const* aperiodicity, int fft_size, double frame_period,
               int fs, int y_length, double* y);
// [any thread] Synthesis, stopping when run says so (one thread).
void Synthesis(const double* f0, int f0_length, const double* const* spectrogram,
               const double* const* aperiodicity, int fft_size, double frame_period,
               int fs, int y_length, double* y, const VocoderRun& run);

// [any thread] Samples (at fs Hz) that a pulse's response reaches on each
// side of it for an fft_size-sample envelope.
int SynthesisReach(int fft_size);

// [any thread] Samples from..to-1 of Synthesis's y_length-sample output,
// bit-identical to them, written to y[0..to-from). Only pulses within
// SynthesisReach samples of the span are rendered, so only the envelope and
// aperiodicity rows of frames from the one holding sample from - reach - 1
// to the one after the frame holding sample to + reach are read; the others
// may be null. What follows an unvoiced stretch does not depend on the f0,
// envelope or aperiodicity before it.
void SynthesisSpan(const double* f0, int f0_length, const double* const* spectrogram,
                   const double* const* aperiodicity, int fft_size, double frame_period, int fs, int y_length,
                   int from, int to, double* y, const VocoderRun& run);

}  // namespace orv
