// Takes and signals the engine's benchmarks and evaluations share.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "audio_files/stereo_audio.h"
#include "vocoder/testing/synthetic_take.h"

namespace orv {

// [main] Mid signal (L + R) / 2 of a stereo take, one double per frame.
inline std::vector<double> midOf(const StereoAudio& audio)
{
    std::vector<double> mid(audio.frameCount());
    for (size_t i = 0; i < mid.size(); ++i)
        mid[i] = 0.5 * (static_cast<double>(audio.samples[2 * i]) + audio.samples[2 * i + 1]);
    return mid;
}

// [main] One sample of a sung vowel at f0 (Hz) and phase (radians) at fs
// Hz: harmonics up to 60 and below 0.45 fs, two formant bumps (700 and
// 1200 Hz) on a slope falling 6 dB per octave.
inline double formantVoice(double f0, double phase, double fs)
{
    double v = 0.0;
    for (int h = 1; h * f0 < 0.45 * fs && h <= 60; ++h) {
        const double hz = h * f0;
        const double envelope = (1.0 / h) * (1.0 + 3.0 * std::exp(-std::pow((hz - 700.0) / 150.0, 2)) +
                                             2.0 * std::exp(-std::pow((hz - 1200.0) / 200.0, 2)));
        v += envelope * std::sin(h * phase);
    }
    return v;
}

// One note of a sung test line.
struct SungNote {
    double centre = 60.0;   // fractional MIDI note, at the note's middle
    double vibrato = 0.0;   // peak depth, semitones, at kSungVibratoHz
    double drift = 0.0;     // slow drift through the middle, semitones per second
};

constexpr double kSungNoteSeconds = 0.9;
constexpr double kSungRestSeconds = 0.3;  // before each note and after the last
constexpr double kSungVibratoHz = 5.5;

// [main] Start of note i of a sungNotesTake (s).
inline double sungNoteStart(size_t i)
{
    return kSungRestSeconds + static_cast<double>(i) * (kSungNoteSeconds + kSungRestSeconds);
}

// [main] Both channels at fs Hz of formantVoice (formants at 700 and 1200
// Hz) singing the notes one after another, each with 10 ms fades at its
// ends, silent in the rests; peak about 0.3.
inline StereoAudio sungNotesTake(const std::vector<SungNote>& notes, int fs)
{
    constexpr double kTwoPi = 6.283185307179586;
    const double seconds = sungNoteStart(notes.size());
    const size_t n = static_cast<size_t>(seconds * fs);
    StereoAudio audio;
    audio.sampleRate = static_cast<uint32_t>(fs);
    audio.samples.assign(2 * n, 0.0f);
    double phase = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / fs;
        const double slot = kSungNoteSeconds + kSungRestSeconds;
        const size_t k = static_cast<size_t>(std::max(0.0, (t - kSungRestSeconds) / slot));
        const double inNote = t - sungNoteStart(k);
        if (k >= notes.size() || inNote < 0.0 || inNote >= kSungNoteSeconds) {
            phase = 0.0;
            continue;
        }
        const SungNote& note = notes[k];
        const double pitch = note.centre + note.drift * (inNote - 0.5 * kSungNoteSeconds) +
                             note.vibrato * std::sin(kTwoPi * kSungVibratoHz * inNote);
        const double f0 = 440.0 * std::exp2((pitch - 69.0) / 12.0);
        phase += kTwoPi * f0 / fs;
        const double fade = std::min({1.0, inNote / 0.01, (kSungNoteSeconds - inNote) / 0.01});
        const float sample = static_cast<float>(0.1 * fade * formantVoice(f0, phase, fs));
        audio.samples[2 * i] = sample;
        audio.samples[2 * i + 1] = sample;
    }
    return audio;
}

// [main] A synthetic sung take of the given length (s) at fs Hz, 45 dB SNR,
// in two slightly different channels, as a real stereo recording of a
// centred voice.
inline StereoAudio syntheticStereoTake(double seconds, int fs)
{
    testing::SyntheticTakeOptions options;
    options.fs = fs;
    options.seconds = seconds;
    options.snrDb = 45.0;
    const testing::SyntheticTake take = testing::makeSyntheticTake(options);
    StereoAudio audio;
    audio.sampleRate = static_cast<uint32_t>(fs);
    audio.samples.resize(2 * take.samples.size());
    for (size_t i = 0; i < take.samples.size(); ++i) {
        audio.samples[2 * i] = static_cast<float>(take.samples[i]);
        audio.samples[2 * i + 1] = static_cast<float>(0.95 * take.samples[i]);
    }
    return audio;
}

}  // namespace orv
