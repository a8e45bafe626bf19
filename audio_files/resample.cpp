#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <vector>

#include "audio_files/wav_read.h"

namespace orv {
namespace {

constexpr int kHalfTaps = 24;  // taps -24..24 around the position
constexpr int kTaps = 2 * kHalfTaps + 1;
constexpr double kPi = 3.14159265358979323846;
// Rate pairs with more distinct fractional positions than this compute their
// weights per output frame instead of from a table (bounds the table to ~6 MB).
constexpr uint64_t kMaxPhases = 16384;

// Windowed-sinc weight of a source sample at distance x (source frames), cutoff c.
inline double tapWeight(double x, double c) {
    const double window = 0.5 + 0.5 * std::cos(kPi * x / 25.0);
    const double arg = kPi * x * c;
    const double sinc = std::fabs(arg) < 1e-12 ? 1.0 : std::sin(arg) / arg;
    return window * sinc * c;
}

// Weights of the 49 taps of position p with p's integer part base, x = p - (base + k),
// using angle-addition steps so that each frame costs four trigonometric calls.
void frameWeights(double p, int64_t base, double c, double* weights) {
    const double firstX = p - static_cast<double>(base - kHalfTaps);
    const double sincStep = kPi * c;
    const double windowStep = kPi / 25.0;
    const double cosSincStep = std::cos(sincStep), sinSincStep = std::sin(sincStep);
    const double cosWindowStep = std::cos(windowStep), sinWindowStep = std::sin(windowStep);
    double sinA = std::sin(sincStep * firstX), cosA = std::cos(sincStep * firstX);
    double sinW = std::sin(windowStep * firstX), cosW = std::cos(windowStep * firstX);
    for (int k = -kHalfTaps; k <= kHalfTaps; ++k) {
        const double x = p - static_cast<double>(base + k);
        if (std::fabs(x) < 1.0) {
            // Near the centre the quotient magnifies any error in the sine: evaluate it exactly.
            weights[k + kHalfTaps] = tapWeight(x, c);
        } else {
            weights[k + kHalfTaps] = (0.5 + 0.5 * cosW) * (sinA / (sincStep * x)) * c;
        }
        const double nextSinA = sinA * cosSincStep - cosA * sinSincStep;
        cosA = cosA * cosSincStep + sinA * sinSincStep;
        sinA = nextSinA;
        const double nextSinW = sinW * cosWindowStep - cosW * sinWindowStep;
        cosW = cosW * cosWindowStep + sinW * sinWindowStep;
        sinW = nextSinW;
    }
}

struct FrameSums {
    double left = 0.0, right = 0.0, total = 0.0;
};

// Weighted sums over the taps kLo..kHi that fall inside the source.
inline FrameSums accumulate(const float* source, int64_t base, const double* weights, int kLo,
                            int kHi) {
    FrameSums s;
    const float* frame = source + 2 * (base + kLo);
    for (int k = kLo; k <= kHi; ++k, frame += 2) {
        const double w = weights[k + kHalfTaps];
        s.left += w * frame[0];
        s.right += w * frame[1];
        s.total += w;
    }
    return s;
}

}  // namespace

StereoAudio resampleTake(const StereoAudio& audio, uint32_t targetRate) {
    if (targetRate == audio.sampleRate) return audio;
    StereoAudio out;
    out.sampleRate = targetRate;
    const uint64_t sourceFrames = audio.frameCount();
    if (sourceFrames == 0 || audio.sampleRate == 0 || targetRate == 0) return out;

    const uint64_t sourceRate = audio.sampleRate;
    // Nearest integer, halves away from zero, without floating-point rounding.
    const uint64_t outFrames = (2 * sourceFrames * targetRate + sourceRate) / (2 * sourceRate);
    out.samples.resize(2 * outFrames);

    const double step = static_cast<double>(sourceRate) / static_cast<double>(targetRate);
    const double c =
        0.94 * std::min(1.0, static_cast<double>(targetRate) / static_cast<double>(sourceRate));
    const int64_t n = static_cast<int64_t>(sourceFrames);
    const float* source = audio.samples.data();

    // Position i × step has the exact fraction ((i × a) mod b) / b for the reduced
    // ratio a / b, so the weights repeat with period b and can be tabulated.
    const uint64_t g = std::gcd(sourceRate, uint64_t{targetRate});
    const uint64_t a = sourceRate / g, b = targetRate / g;
    const bool tabulated = b <= kMaxPhases;
    std::vector<double> table;
    if (tabulated) {
        table.resize(b * kTaps);
        for (uint64_t j = 0; j < b; ++j) {
            const double frac = static_cast<double>(j) / static_cast<double>(b);
            for (int k = -kHalfTaps; k <= kHalfTaps; ++k)
                table[j * kTaps + (k + kHalfTaps)] = tapWeight(frac - k, c);
        }
    }

    double scratch[kTaps];
    for (uint64_t i = 0; i < outFrames; ++i) {
        // The tap set follows the floating-point position, exactly as a direct evaluation would.
        const double p = static_cast<double>(i) * step;
        const int64_t base = static_cast<int64_t>(p);
        const int kLo = static_cast<int>(std::max<int64_t>(-kHalfTaps, -base));
        const int kHi = static_cast<int>(std::min<int64_t>(kHalfTaps, n - 1 - base));
        const double* weights = scratch;
        const uint64_t exact = i * a;
        if (tabulated && static_cast<int64_t>(exact / b) == base)
            weights = table.data() + (exact % b) * kTaps;
        else
            frameWeights(p, base, c, scratch);
        const FrameSums s = kLo <= kHi ? accumulate(source, base, weights, kLo, kHi) : FrameSums{};
        const double norm = std::max(s.total, 1e-12);
        out.samples[2 * i] = static_cast<float>(s.left / norm);
        out.samples[2 * i + 1] = static_cast<float>(s.right / norm);
    }
    return out;
}

}  // namespace orv
