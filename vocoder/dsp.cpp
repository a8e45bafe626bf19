/*
 * Supplies the vocoder's sample-rate reduction, a drift-removing high-pass and seeded Gaussian
 * noise. Decimation builds one normalised low-pass filter, sizes the output, then lets threads
 * fill separate ranges of it, so they share the filter and input read-only. The high-pass works in
 * place, its second pass reading what the first wrote. The noise generator carries its state and a
 * possible unused second value between calls, so results depend on call order and one generator
 * must not be shared between threads unguarded.
 */
#include "vocoder/dsp.h"

#include <cmath>

#include "audio_files/large_buffers.h"
#include "vocoder/fast_math.h"
#include "vocoder/vector_clones.h"

namespace orv::dsp {

namespace {

// Outputs from..to-1 of decimate, filtered with taps (2 half + 1 of them);
// inlined into each copy below, for double and for float samples.
template <typename Sample>
__attribute__((always_inline)) inline void decimateSamples(const Sample* x, int n, int factor,
                                                           const std::vector<double>& taps, double* y, int from,
                                                           int to) {
    const int half = static_cast<int>(taps.size()) / 2;
    const int span = 2 * half;
    for (int j = from; j < to;) {
        const int first = j * factor - half;
        // The last index read is first + 3 * factor + span, so this test keeps all four windows
        // inside x. The bound on j keeps the writes inside this caller's range, as the next range
        // may belong to another thread.
        if (j + 3 < to && first >= 0 && first + 3 * factor + span < n) {
            // Four outputs whose taps all fall inside x, each sum in four
            // lanes (tap k in lane k mod 4) added together at the end:
            // sixteen sums under way at once, a rounding-level change
            // from adding in tap order.
            const Sample* x0 = x + first;
            const Sample* x1 = x0 + factor;
            const Sample* x2 = x1 + factor;
            const Sample* x3 = x2 + factor;
            Lanes acc0 = {}, acc1 = {}, acc2 = {}, acc3 = {};
            int k = 0;
            // With half = 16 * factor, span is a multiple of 4, so one tap remains after this
            // loop: factor 2 gives 65 taps, 16 rounds and k = 64.
            for (; k + 3 <= span; k += 4) {
                Lanes tap, v0, v1, v2, v3;
                loadLanes(tap, taps.data() + k);
                loadLanes(v0, x0 + k);
                loadLanes(v1, x1 + k);
                loadLanes(v2, x2 + k);
                loadLanes(v3, x3 + k);
                acc0 += tap * v0;
                acc1 += tap * v1;
                acc2 += tap * v2;
                acc3 += tap * v3;
            }
            Lanes tap, v0, v1, v2, v3;
            loadPartialLanes(tap, taps.data() + k, span + 1 - k);
            loadPartialLanes(v0, x0 + k, span + 1 - k);
            loadPartialLanes(v1, x1 + k, span + 1 - k);
            loadPartialLanes(v2, x2 + k, span + 1 - k);
            loadPartialLanes(v3, x3 + k, span + 1 - k);
            y[j] = laneSum(acc0 + tap * v0);
            y[j + 1] = laneSum(acc1 + tap * v1);
            y[j + 2] = laneSum(acc2 + tap * v2);
            y[j + 3] = laneSum(acc3 + tap * v3);
            j += 4;
            continue;
        }
        const int centre = j * factor;
        // Taps falling outside x are skipped, which treats the missing samples as zero without
        // rescaling the rest. For n = 100, factor 2, half 32: output 0 uses taps 32..64, and
        // output 49, centred on 98, uses taps 0..33.
        const int lo = centre - half < 0 ? half - centre : 0;
        const int hi = centre + half >= n ? half + (n - 1 - centre) : span;
        double acc = 0.0;
        for (int k = lo; k <= hi; ++k) acc += taps[k] * double{x[centre - half + k]};
        y[j] = acc;
        ++j;
    }
}

ORV_VECTOR_CLONES void decimateRange(const double* x, int n, int factor, const std::vector<double>& taps,
                                     double* y, int from, int to) {
    decimateSamples(x, n, factor, taps, y, from, to);
}

ORV_VECTOR_CLONES void decimateRange(const float* x, int n, int factor, const std::vector<double>& taps,
                                     double* y, int from, int to) {
    decimateSamples(x, n, factor, taps, y, from, to);
}

template <typename Sample>
std::vector<double> decimateAny(const Sample* x, int n, int factor, const VocoderRun& run) {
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
        // The phase runs from 0 to 2 pi across the filter, so the window is 1 at the middle tap
        // and practically 0 at both ends.
        const double phase = kPi * (k + half) / half;
        const double window = 0.42 - 0.5 * std::cos(phase) + 0.08 * std::cos(2.0 * phase);
        taps[k + half] = sinc * window;
        sum += taps[k + half];
    }
    // Unit sum makes a constant input keep its level away from the ends.
    for (double& tap : taps) tap /= sum;

    // Rounds up, so each output's centre lies inside x: n = 10 and factor 4 give 3 outputs, at
    // inputs 0, 4 and 8.
    const int outLength = (n + factor - 1) / factor;
    std::vector<double> y;
    reserveLarge(y, static_cast<size_t>(outLength));
    y.resize(static_cast<size_t>(outLength));
    // The ranges start at multiples of 64 whatever the thread count, so an output takes the same
    // path above, and rounds the same way, on one thread or many.
    forEachRange(outLength, run, [&](int from, int to) {
        decimateRange(x, n, factor, taps, y.data(), from, to);
    });
    return y;
}

}  // namespace

std::vector<double> decimate(const double* x, int n, int factor, const VocoderRun& run) {
    return decimateAny(x, n, factor, run);
}

std::vector<double> decimate(const float* x, int n, int factor, const VocoderRun& run) {
    return decimateAny(x, n, factor, run);
}

void zeroPhaseHighPass(std::vector<double>& x, double fs, double cutoff_hz) {
    const double w0 = 2.0 * kPi * cutoff_hz / fs;
    const double alpha = std::sin(w0) / (2.0 * std::sqrt(0.5));
    const double cw = std::cos(w0);
    const double a0 = 1.0 + alpha;
    // The three b coefficients sum to zero, so a constant offset is cancelled once the start-up
    // transient has died away.
    const double b0 = (1.0 + cw) / (2.0 * a0), b1 = -(1.0 + cw) / a0, b2 = b0;
    const double a1 = -2.0 * cw / a0, a2 = (1.0 - alpha) / a0;
    auto run = [&](auto begin, auto end) {
        double z1 = 0.0, z2 = 0.0;
        for (auto it = begin; it != end; ++it) {
            const double in = *it;
            const double out = b0 * in + z1;
            // Must come before the z2 update, because it needs z2 from the previous sample.
            z1 = b1 * in - a1 * out + z2;
            z2 = b2 * in - a2 * out;
            *it = out;
        }
    };
    run(x.begin(), x.end());
    run(x.rbegin(), x.rend());
}

double GaussianNoise::uniform() {
    // A zero state would stay zero through these shifts, which is why the constructor replaces a
    // zero seed.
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
    // Radius takes the first uniform and angle the second; fill draws in the same order, and
    // swapping either would make the two sequences differ.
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
    // Rounds up for an odd remainder: n = 5 with no spare makes 3 pairs and stores the sixth value
    // as the new spare. Four arrays of 3 then take 12 scratch values, the full 2 n + 2.
    const int pairs = (n - i + 1) / 2;
    double* radius = scratch;
    double* angle = scratch + pairs;
    double* sine = angle + pairs;
    double* cosine = sine + pairs;
    // Draws stay in a scalar loop since each depends on the state left by the one before; the
    // costly functions then run over whole arrays.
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
