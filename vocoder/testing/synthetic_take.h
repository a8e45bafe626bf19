// Deterministic synthetic sung takes with exactly known F0, for testing and
// evaluating the vocoder.
//
// A band-limited harmonic source (-12 dB/octave) whose phase integrates the
// true F0 runs through four formant resonators that move from vowel to vowel
// and a radiation differentiator. The melody holds notes of a minor key, some
// 30-40 cents off, with 5.5 Hz vibrato of +-40 cents, slow drift and glides
// between legato notes; unvoiced consonant noises and silences separate the
// phrases. Optional white noise at a given SNR.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orv::testing {

enum class VoiceRange {
    Male,     // 90-200 Hz
    Mid,      // 200-450 Hz
    Soprano,  // 500-1000 Hz
};

struct SyntheticTakeOptions {
    int fs = 48000;              // Hz
    double seconds = 10.0;       // length, s
    VoiceRange range = VoiceRange::Mid;
    double snrDb = 0.0;          // white noise level under the voice, dB; 0 = clean
    uint64_t seed = 1;
};

struct SyntheticTake {
    int fs = 0;                  // Hz
    std::vector<double> samples;
    double framePeriod = 5.0;    // ms
    std::vector<double> f0;      // true F0 per frame in Hz, 0 = unvoiced; frame k at k * framePeriod
};

// [any thread] The same options always give the same take, bit for bit.
SyntheticTake makeSyntheticTake(const SyntheticTakeOptions& options);

// [any thread] Name of a range: "male", "mid" or "soprano".
std::string rangeName(VoiceRange range);

}  // namespace orv::testing
