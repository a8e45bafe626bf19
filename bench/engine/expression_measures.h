// Measures of how a note sounds, taken on audio with our own estimators and
// not the engine's: its pitch movement (centre, slow drift and vibrato, from
// a pitch track such as yinTrack's), its level and its formants.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
#include <vector>

#include "engine/pitch_tracking.h"

namespace orv {

// A note's pitch as a straight line plus a sinusoid of known rate.
struct PitchFit {
    double centre = 0.0;        // fractional MIDI note at the middle of the span
    double slope = 0.0;         // slow drift, semitones per second
    double vibratoDepth = 0.0;  // peak deviation of the vibrato, semitones
    size_t frames = 0;          // voiced frames fitted
};

// [any thread] Least-squares fit of centre + slope t + a sinusoid at
// vibratoHz to the voiced frames from..to-1 of a pitch track (Hz per 5 ms
// frame, 0 = unvoiced), in note numbers.
inline PitchFit fitPitch(const std::vector<double>& f0, size_t from, size_t to, double vibratoHz)
{
    constexpr double kTwoPi = 6.283185307179586;
    const double middle = 0.5 * static_cast<double>(from + to) * 0.005;
    double normal[4][5] = {};
    PitchFit fit;
    for (size_t k = from; k < std::min(to, f0.size()); ++k) {
        if (!(f0[k] > 0.0))
            continue;
        const double t = static_cast<double>(k) * 0.005 - middle;
        const double basis[4] = {1.0, t, std::sin(kTwoPi * vibratoHz * t), std::cos(kTwoPi * vibratoHz * t)};
        const double note = noteNumber(f0[k]);
        for (int r = 0; r < 4; ++r) {
            for (int c = 0; c < 4; ++c)
                normal[r][c] += basis[r] * basis[c];
            normal[r][4] += basis[r] * note;
        }
        ++fit.frames;
    }
    if (fit.frames < 8)
        return fit;
    // Gaussian elimination with partial pivoting.
    for (int c = 0; c < 4; ++c) {
        int pivot = c;
        for (int r = c + 1; r < 4; ++r)
            if (std::fabs(normal[r][c]) > std::fabs(normal[pivot][c]))
                pivot = r;
        for (int k = 0; k < 5; ++k)
            std::swap(normal[c][k], normal[pivot][k]);
        for (int r = 0; r < 4; ++r) {
            if (r == c)
                continue;
            const double factor = normal[r][c] / normal[c][c];
            for (int k = c; k < 5; ++k)
                normal[r][k] -= factor * normal[c][k];
        }
    }
    fit.centre = normal[0][4] / normal[0][0];
    fit.slope = normal[1][4] / normal[1][1];
    fit.vibratoDepth = std::hypot(normal[2][4] / normal[2][2], normal[3][4] / normal[3][3]);
    return fit;
}

// [any thread] Median note number of the voiced frames from..to-1 of a
// pitch track (Hz per frame); empty when none is voiced.
inline std::optional<double> medianNote(const std::vector<double>& f0, size_t from, size_t to)
{
    std::vector<double> notes;
    for (size_t k = from; k < std::min(to, f0.size()); ++k)
        if (f0[k] > 0.0)
            notes.push_back(noteNumber(f0[k]));
    if (notes.empty())
        return std::nullopt;
    std::nth_element(notes.begin(), notes.begin() + static_cast<std::ptrdiff_t>(notes.size() / 2), notes.end());
    return notes[notes.size() / 2];
}

// [any thread] RMS level of samples from..to-1 of x, dBFS (-120 for silence).
inline double levelDb(const std::vector<double>& x, size_t from, size_t to)
{
    double energy = 0.0;
    for (size_t i = from; i < to; ++i)
        energy += x[i] * x[i];
    return to > from && energy > 0.0 ? 10.0 * std::log10(energy / static_cast<double>(to - from)) : -120.0;
}

// [any thread] Amplitude of harmonics 1..count of a steady voice at f0 Hz in
// samples from..to-1 of x (at fs Hz): a Hann-windowed DFT at each h * f0.
inline std::vector<double> harmonicAmplitudes(const std::vector<double>& x, size_t from, size_t to, int fs,
                                              double f0, int count)
{
    constexpr double kTwoPi = 6.283185307179586;
    const double length = static_cast<double>(to - from);
    std::vector<double> amplitudes;
    for (int h = 1; h <= count; ++h) {
        const double step = kTwoPi * h * f0 / fs;
        double re = 0.0, im = 0.0;
        for (size_t i = from; i < to; ++i) {
            const double position = static_cast<double>(i - from);
            const double w = 0.5 - 0.5 * std::cos(kTwoPi * position / length);
            re += w * x[i] * std::cos(step * position);
            im -= w * x[i] * std::sin(step * position);
        }
        amplitudes.push_back(std::hypot(re, im));
    }
    return amplitudes;
}

// [any thread] Frequency (Hz) of the strongest spectral peak between lowHz
// and highHz of a steady voice at f0 Hz in samples from..to-1 of x (at fs
// Hz): the strongest harmonic there, refined by a parabola through it and
// its two neighbours in log amplitude. 0 when no harmonic lies there.
inline double formantPeak(const std::vector<double>& x, size_t from, size_t to, int fs, double f0, double lowHz,
                          double highHz)
{
    const int count = static_cast<int>(std::min(highHz / f0 + 2.0, 0.45 * fs / f0));
    const std::vector<double> amplitude = harmonicAmplitudes(x, from, to, fs, f0, count);
    int best = 0;
    for (int h = 2; h < count; ++h) {
        const double hz = h * f0;
        if (hz >= lowHz && hz <= highHz && (best == 0 || amplitude[h - 1] > amplitude[best - 1]))
            best = h;
    }
    if (best == 0)
        return 0.0;
    const double a = std::log(amplitude[best - 2]), b = std::log(amplitude[best - 1]), c = std::log(amplitude[best]);
    const double curvature = a - 2.0 * b + c;
    const double shift = curvature < 0.0 ? std::clamp(0.5 * (a - c) / curvature, -0.5, 0.5) : 0.0;
    return (best + shift) * f0;
}

}  // namespace orv
