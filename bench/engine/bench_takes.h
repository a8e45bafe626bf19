// Takes and signals the engine's benchmarks and evaluations share.
#pragma once

#include <cmath>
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
