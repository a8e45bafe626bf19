#include "vocoder/dsp.h"

#include <cmath>

#include "audio_files/large_buffers.h"
#include "vocoder/fast_math.h"

namespace orv::dsp {

std::vector<double> decimate(const double* x, int n, int factor, const VocoderRun& run) {
    if (factor <= 1) return std::vector<double>(x, x + n);
    // Blackman-windowed sinc, cut-off at 0.4 of the output rate: the
    // transition band ends before anything can fold back below 0.4.
    const int half = 16 * factor;
    const double cutoff = 0.4 / factor;  // cycles per input sample
    std::vector<double> taps(2 * half + 1);
    double sum = 0.0;
    for (int k = -half; k <= half; ++k) {
        const double t = 2.0 * cutoff * k;
        const double sinc = k == 0 ? 1.0 : std::sin(kPi * t) / (kPi * t);
        const double phase = kPi * (k + half) / half;
        const double window = 0.42 - 0.5 * std::cos(phase) + 0.08 * std::cos(2.0 * phase);
        taps[k + half] = sinc * window;
        sum += taps[k + half];
    }
    for (double& tap : taps) tap /= sum;

    const int outLength = (n + factor - 1) / factor;
    std::vector<double> y;
    reserveLarge(y, static_cast<size_t>(outLength));
    y.resize(static_cast<size_t>(outLength));
    const int span = 2 * half;
    forEachRange(outLength, run, [&](int from, int to) {
        for (int j = from; j < to;) {
            const int first = j * factor - half;
            if (j + 3 < to && first >= 0 && first + 3 * factor + span < n) {
                // Four outputs whose taps all fall inside x: four independent
                // sums, each added in tap order as a single one would be, so
                // the values are the same and the additions overlap.
                const double* x0 = x + first;
                const double* x1 = x0 + factor;
                const double* x2 = x1 + factor;
                const double* x3 = x2 + factor;
                double acc0 = 0.0, acc1 = 0.0, acc2 = 0.0, acc3 = 0.0;
                for (int k = 0; k <= span; ++k) {
                    const double tap = taps[k];
                    acc0 += tap * x0[k];
                    acc1 += tap * x1[k];
                    acc2 += tap * x2[k];
                    acc3 += tap * x3[k];
                }
                y[j] = acc0;
                y[j + 1] = acc1;
                y[j + 2] = acc2;
                y[j + 3] = acc3;
                j += 4;
                continue;
            }
            const int centre = j * factor;
            const int lo = centre - half < 0 ? half - centre : 0;
            const int hi = centre + half >= n ? half + (n - 1 - centre) : span;
            double acc = 0.0;
            for (int k = lo; k <= hi; ++k) acc += taps[k] * x[centre - half + k];
            y[j] = acc;
            ++j;
        }
    });
    return y;
}

void zeroPhaseHighPass(std::vector<double>& x, double fs, double cutoff_hz) {
    const double w0 = 2.0 * kPi * cutoff_hz / fs;
    const double alpha = std::sin(w0) / (2.0 * std::sqrt(0.5));
    const double cw = std::cos(w0);
    const double a0 = 1.0 + alpha;
    const double b0 = (1.0 + cw) / (2.0 * a0), b1 = -(1.0 + cw) / a0, b2 = b0;
    const double a1 = -2.0 * cw / a0, a2 = (1.0 - alpha) / a0;
    auto run = [&](auto begin, auto end) {
        double z1 = 0.0, z2 = 0.0;
        for (auto it = begin; it != end; ++it) {
            const double in = *it;
            const double out = b0 * in + z1;
            z1 = b1 * in - a1 * out + z2;
            z2 = b2 * in - a2 * out;
            *it = out;
        }
    };
    run(x.begin(), x.end());
    run(x.rbegin(), x.rend());
}

double GaussianNoise::uniform() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    // 53 random bits in (0, 1).
    return (static_cast<double>(state_ >> 11) + 0.5) * (1.0 / 9007199254740992.0);
}

double GaussianNoise::next() {
    if (hasSpare_) {
        hasSpare_ = false;
        return spare_;
    }
    const double radius = std::sqrt(-2.0 * std::log(uniform()));
    const double angle = 2.0 * kPi * uniform();
    spare_ = radius * std::sin(angle);
    hasSpare_ = true;
    return radius * std::cos(angle);
}

void GaussianNoise::fill(double* out, int n, double* scratch) {
    int i = 0;
    if (hasSpare_ && n > 0) {
        out[i++] = spare_;
        hasSpare_ = false;
    }
    const int pairs = (n - i + 1) / 2;
    double* radius = scratch;
    double* angle = scratch + pairs;
    double* sine = angle + pairs;
    double* cosine = sine + pairs;
    for (int j = 0; j < pairs; ++j) {
        radius[j] = uniform();
        angle[j] = 2.0 * kPi * uniform();
    }
    logOf(radius, pairs, radius);
    for (int j = 0; j < pairs; ++j) radius[j] = std::sqrt(-2.0 * radius[j]);
    sinCos(angle, pairs, sine, cosine);
    for (int j = 0; j < pairs; ++j, i += 2) {
        out[i] = radius[j] * cosine[j];
        if (i + 1 < n) {
            out[i + 1] = radius[j] * sine[j];
        } else {
            spare_ = radius[j] * sine[j];
            hasSpare_ = true;
        }
    }
}

}  // namespace orv::dsp
