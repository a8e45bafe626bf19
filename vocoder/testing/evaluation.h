// Measures for evaluating the vocoder against known pitch: pitch-tracking
// scores, copy synthesis and log-spectral distance.
#pragma once

#include <vector>

namespace orv::testing {

// Frames of a measured F0 track scored against the truth. Frames within
// guard ms of a change of true voicing are not scored.
struct PitchScore {
    long voicedFrames = 0;    // truly voiced, scored
    long unvoicedFrames = 0;  // truly unvoiced, scored
    long grossErrors = 0;     // voiced in both, off by more than 50 cents
    long voicedAsUnvoiced = 0;
    long unvoicedAsVoiced = 0;
    std::vector<double> fineCents;  // |error| in cents of the other frames voiced in both

    void add(const PitchScore& other);
    double grossRate() const;             // of voiced frames
    double voicedAsUnvoicedRate() const;  // of voiced frames
    double unvoicedAsVoicedRate() const;  // of unvoiced frames
    double meanCents() const;
    double percentileCents(double p) const;  // p in 0..1
};

// [any thread] truth and measured: F0 per frame (Hz, 0 = unvoiced) of equal length.
PitchScore scorePitch(const std::vector<double>& truth, const std::vector<double>& measured,
                      double framePeriodMs, double guardMs = 15.0);

// [any thread] F0 track with floor 55 Hz, ceiling 1100 Hz, 5 ms frames.
std::vector<double> trackF0(const std::vector<double>& x, int fs);

// [any thread] Analyses x with the given F0 (CheapTrick floor 55 Hz, D4C)
// and resynthesises it with that F0 times ratio; same length as x.
std::vector<double> copySynthesis(const std::vector<double>& x, int fs,
                                  const std::vector<double>& f0, double ratio = 1.0);

// Log-spectral distances between the spectral envelopes of two signals, both
// analysed with CheapTrick at the F0 given, over 60 Hz .. min(8 kHz, 0.45 fs),
// each envelope floored 60 dB under its frame's peak; means over the frames
// where the mask is true of the per-frame RMS difference in dB.
struct SpectralDistance {
    double linear = 0.0;  // over all FFT bins, as a plain spectrum weighs them
    double mel = 0.0;     // over 40 mel bands, as hearing weighs them
};

// [any thread]
SpectralDistance logSpectralDistance(const std::vector<double>& a, const std::vector<double>& b,
                                     int fs, const std::vector<double>& f0,
                                     const std::vector<bool>& mask);

// [any thread] Frames voiced in the truth and at least guardMs from a change
// of true voicing.
std::vector<bool> steadyVoicedFrames(const std::vector<double>& truth, double framePeriodMs,
                                     double guardMs = 15.0);

}  // namespace orv::testing
