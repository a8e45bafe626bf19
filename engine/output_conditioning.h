// Rumble detection and filtering, level matching and the final sample check.
#pragma once

#include <cstddef>
#include <vector>

#include "audio_files/stereo_audio.h"

namespace orv {

constexpr double kOutputPeakCeiling = 0.97;  // largest sample level matching lets a processed output reach

// [worker] True when more than 0.8 % of the mid signal's energy (midEnergy,
// sum of squares of n samples at fs Hz) lies below about 30 Hz.
bool detectRumble(const float* mid, size_t n, int fs, double midEnergy);

// [worker] Mixes a 40 Hz high-pass of audio (at fs Hz) into it in place by the
// clean amount (percent).
void applyRumbleFilter(StereoAudio* audio, int fs, double cleanPercent);

// The linear gains level matching applied.
struct LevelMatch {
    double gain = 1.0;             // applied to the output
    double comparisonScale = 1.0;  // the comparison copy against the take as read
};

// [any thread] Linear gain at sample s (at fs Hz) of a curve of dB per 5 ms
// frame (frame k at k * 5 ms), interpolated linearly in dB between frames and
// held after the last; 1 for an empty curve.
double noteGainAt(const std::vector<double>& gainDb, size_t s, int fs);

// [worker] Multiplies the samples of audio, whose first sample is sample
// `from` of the take (at audio's rate), by noteGainAt of gainDb (dB per
// frame of the take); nothing for an empty curve.
void applyNoteGains(StereoAudio* audio, size_t from, const std::vector<double>& gainDb);

// [worker] Level gain of a processed output against the mid signal (n
// samples), limited to 0.5..2 and to peaks of 0.97; scales the comparison copy
// to the output's energy, but never above the take's own level nor beyond
// full scale (1.0). The copy may arrive already scaled by comparisonScaledBy
// against the take (a copy levelled before); it leaves at the new scale.
// noteGainDb (dB per frame of the take, applyNoteGains) is applied to the
// output after its energy is measured and before its peaks are, so a note's
// own level changes the take's gain only when it would pass the ceiling.
// Fails with the invalid-cleaning message on a non-finite output sample.
LevelMatch matchOutputLevel(StereoAudio* output, StereoAudio* comparison, const float* mid, size_t n,
                            bool processed, double comparisonScaledBy = 1.0,
                            const std::vector<double>& noteGainDb = {});

}  // namespace orv
