// An independent pitch tracker for the evaluations (YIN, de Cheveigne and
// Kawahara 2002), so that the engine's output is not judged only by the
// tracker it was built with.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

#include "engine/job.h"

namespace orv {

// F0 (Hz, 0 = unvoiced) of x (samples at fs Hz) in frames 5 ms apart,
// 70..1100 Hz, 25 ms windows, absolute threshold 0.1.
inline std::vector<double> yinTrack(const std::vector<double>& x, int fs, size_t frames)
{
    const size_t maxLag = static_cast<size_t>(fs / 70);
    const size_t minLag = static_cast<size_t>(fs / 1100);
    const size_t window = static_cast<size_t>(fs / 40);  // 25 ms
    std::vector<double> f0(frames, 0.0), d(maxLag + 2);
    for (size_t k = 0; k < frames; ++k) {
        const size_t centre = k * static_cast<size_t>(fs) / kFramesPerSecond;
        if (centre < window / 2 || centre + window / 2 + maxLag + 2 >= x.size())
            continue;
        const size_t start = centre - window / 2;
        double running = 0.0;
        d[0] = 1.0;
        size_t chosen = 0;
        for (size_t lag = 1; lag <= maxLag + 1; ++lag) {
            double sum = 0.0;
            for (size_t i = 0; i < window; ++i) {
                const double diff = x[start + i] - x[start + i + lag];
                sum += diff * diff;
            }
            running += sum;
            d[lag] = running > 0.0 ? sum * static_cast<double>(lag) / running : 1.0;
        }
        for (size_t lag = minLag; lag <= maxLag; ++lag) {
            if (d[lag] < 0.1) {
                while (lag + 1 <= maxLag && d[lag + 1] < d[lag])
                    ++lag;
                chosen = lag;
                break;
            }
        }
        if (chosen == 0)
            continue;
        const double a = d[chosen - 1], b = d[chosen], c = d[chosen + 1];
        const double denominator = a - 2.0 * b + c;
        const double shift = std::fabs(denominator) > 1e-12 ? 0.5 * (a - c) / denominator : 0.0;
        f0[k] = fs / (static_cast<double>(chosen) + shift);
    }
    return f0;
}

}  // namespace orv
