/*
 * Measures and corrects the sound around the pitch work: it detects and filters low rumble,
 * applies per-note gains, and brings the output and an optional comparison copy to matching
 * levels. Level matching is order-dependent: energies are taken first, note gains go in next, and
 * peaks are measured last, so that a note's own gain does not sway the overall level but still
 * respects the ceiling. Audio is changed in place as interleaved left and right samples.
 */
#include "engine/output_conditioning.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "engine/biquad.h"
#include "engine/job.h"

namespace orv {
namespace {

constexpr double kRumbleShare = 0.008;
constexpr double kLargestGain = 2.0;
constexpr double kSmallestGain = 0.5;
// Keeps the energy divisions finite when a signal is silent.
constexpr double kEnergyFloor = 1e-20;
constexpr double kFullScale = 1.0;

}  // namespace

bool detectRumble(const float* mid, size_t n, int fs, double midEnergy)
{
    // Coefficient of a one-pole low-pass; at 48000 Hz it is about 0.0039. Four in a row make the
    // slope steep enough to separate rumble from low voice.
    const double c = 1.0 - std::exp(-188.49555921538757 / fs);  // 2 pi 30 Hz
    double y1 = 0.0, y2 = 0.0, y3 = 0.0, y4 = 0.0;
    double lowEnergy = 0.0;
    for (size_t i = 0; i < n; ++i) {
        y1 += (static_cast<double>(mid[i]) - y1) * c;
        y2 += (y1 - y2) * c;
        y3 += (y2 - y3) * c;
        y4 += (y3 - y4) * c;
        lowEnergy += y4 * y4;
    }
    // Silence returns false before the division. midEnergy has to cover the same n samples, or the
    // share means nothing.
    return midEnergy > 0.0 && lowEnergy / midEnergy > kRumbleShare;
}

void applyRumbleFilter(StereoAudio* audio, int fs, double cleanPercent)
{
    // 0 leaves the sound as it was, 100 gives the filtered signal alone, and 50 lies halfway
    // between.
    const double mix = cleanPercent * 0.01;
    const BiquadCoefficients c = rumbleHighPassCoefficients(fs);
    BiquadState left, right;
    float* samples = audio->samples.data();
    const size_t n = audio->frameCount();
    for (size_t i = 0; i < n; ++i) {
        const double l = samples[2 * i];
        const double r = samples[2 * i + 1];
        const double yl = processBiquad(c, left, l);
        const double yr = processBiquad(c, right, r);
        samples[2 * i] = static_cast<float>(l + mix * (yl - l));
        samples[2 * i + 1] = static_cast<float>(r + mix * (yr - r));
    }
}

double noteGainAt(const std::vector<double>& gainDb, size_t s, int fs)
{
    if (gainDb.empty())
        return 1.0;
    // With 200 frames per second, sample 360 at 48000 Hz sits at 1.5, halfway from frame 1 to
    // frame 2. Values of 0 and 6 dB there give 3 dB, a gain of about 1.41.
    const double position = static_cast<double>(s) * kFramesPerSecond / fs;
    const size_t below = std::min(static_cast<size_t>(position), gainDb.size() - 1);
    const size_t above = std::min(below + 1, gainDb.size() - 1);
    // Returns exactly 1, which applyNoteGains tests for in order to leave those samples untouched.
    if (gainDb[below] == 0.0 && gainDb[above] == 0.0)
        return 1.0;
    // Past the last frame both indexes are the last one, and the limit of 1 holds its value.
    const double share = std::min(position - static_cast<double>(below), 1.0);
    const double db = (1.0 - share) * gainDb[below] + share * gainDb[above];
    return std::pow(10.0, db / 20.0);
}

void applyNoteGains(StereoAudio* audio, size_t from, const std::vector<double>& gainDb)
{
    if (gainDb.empty())
        return;
    const int fs = static_cast<int>(audio->sampleRate);
    for (size_t i = 0; i < audio->frameCount(); ++i) {
        const double gain = noteGainAt(gainDb, from + i, fs);
        if (gain == 1.0)
            continue;
        audio->samples[2 * i] = static_cast<float>(static_cast<double>(audio->samples[2 * i]) * gain);
        audio->samples[2 * i + 1] = static_cast<float>(static_cast<double>(audio->samples[2 * i + 1]) * gain);
    }
}

LevelMatch matchOutputLevel(StereoAudio* output, StereoAudio* comparison, const float* mid, size_t n,
                            bool processed, double comparisonScaledBy, const std::vector<double>& noteGainDb)
{
    float* out = output->samples.data();
    const size_t frames = std::min(n, output->frameCount());
    double midEnergy = 0.0;
    double outEnergy = 0.0;
    for (size_t i = 0; i < frames; ++i) {
        const double m = mid[i];
        midEnergy += m * m;
        const float sum = out[2 * i] + out[2 * i + 1];
        const double o = static_cast<double>(sum) * 0.5;
        outEnergy += o * o;
    }

    double gain = 1.0;
    // With energies of 1 for mid and 16 for the output the root is 0.25, which is raised to 0.5.
    // An unprocessed output keeps a gain of 1.
    if (processed)
        gain = std::max(std::min(std::sqrt(midEnergy / std::max(outEnergy, kEnergyFloor)), kLargestGain),
                        kSmallestGain);
    applyNoteGains(output, 0, noteGainDb);

    double peak = 0.0;
    for (size_t i = 0; i < output->samples.size(); ++i) {
        // Checked after the note gains, so a value they push out of range is caught too.
        if (!std::isfinite(out[i]))
            throw std::runtime_error(kMessageInvalidCleaning);
        peak = std::max(peak, std::fabs(static_cast<double>(out[i]) * gain));
    }
    // May take the gain below 0.5: the ceiling outranks the lower limit.
    if (processed && peak > kOutputPeakCeiling)
        gain *= kOutputPeakCeiling / peak;
    for (float& sample : output->samples)
        sample = static_cast<float>(static_cast<double>(sample) * gain);

    LevelMatch match;
    match.gain = gain;
    if (comparison != nullptr && !comparison->samples.empty()) {
        // Matched to the output's level, except that the copy never plays
        // louder than the take itself (the output's gain stops at 0.5, so a
        // loud output would lift it) nor beyond full scale.
        double scale = std::min(std::sqrt(outEnergy * gain * gain / std::max(midEnergy, kEnergyFloor)), 1.0);
        double takePeak = 0.0;
        for (const float sample : comparison->samples)
            takePeak = std::max(takePeak, std::fabs(static_cast<double>(sample)));
        // Undoes the earlier scaling to get the take's own peak: a copy at 0.5 peaking at 0.4
        // comes from a take peaking at 0.8. comparisonScaledBy must not be 0.
        takePeak /= comparisonScaledBy;
        if (takePeak * scale > kFullScale)
            scale = kFullScale / takePeak;
        // Only the difference to the scale already in the copy is applied, so levelling it
        // repeatedly does not add up.
        const double change = scale / comparisonScaledBy;
        for (float& sample : comparison->samples)
            sample = static_cast<float>(static_cast<double>(sample) * change);
        match.comparisonScale = scale;
    }
    return match;
}

}  // namespace orv
