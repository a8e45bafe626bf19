// The rate conversion written out directly, a sine and a cosine per tap and
// channel: the reference the fast converter is tested against and the
// baseline its benchmark is compared with.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "audio_files/stereo_audio.h"

namespace orv::test {

// [any thread] Output frame i (left, right) of in converted to targetRate (Hz).
inline std::pair<double, double> referenceResampleFrame(const StereoAudio& in, uint32_t targetRate,
                                                        uint64_t i)
{
    constexpr double kPi = 3.14159265358979323846;
    const double step = static_cast<double>(in.sampleRate) / targetRate;
    const double c = 0.94 * std::min(1.0, static_cast<double>(targetRate) / in.sampleRate);
    const double p = static_cast<double>(i) * step;
    const int64_t base = static_cast<int64_t>(p);
    const int64_t frames = static_cast<int64_t>(in.frameCount());
    double out[2];
    for (int channel = 0; channel < 2; ++channel) {
        double sum = 0.0, total = 0.0;
        for (int k = -24; k <= 24; ++k) {
            const int64_t n = base + k;
            if (n < 0 || n >= frames) continue;
            const double x = p - static_cast<double>(n);
            const double window = 0.5 + 0.5 * std::cos(kPi * x / 25.0);
            const double arg = kPi * x * c;
            const double sinc = std::fabs(arg) < 1e-12 ? 1.0 : std::sin(arg) / arg;
            const double weight = window * sinc * c;
            sum += weight * in.samples[2 * n + channel];
            total += weight;
        }
        out[channel] = static_cast<float>(sum / std::max(total, 1e-12));
    }
    return {out[0], out[1]};
}

}  // namespace orv::test
