// Small signal helpers shared by the vocoder's operations (internal).
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "vocoder/world.h"

namespace orv::dsp {

constexpr double kPi = 3.14159265358979323846;

// [any thread] Low-pass filters and decimates x (n samples) by an integer
// factor with a linear-phase FIR, so output sample j sits exactly at input
// sample j * factor; on run.threads threads, the same output for any number.
// Once run.stopped() the output is unspecified.
std::vector<double> decimate(const double* x, int n, int factor, const VocoderRun& run = VocoderRun{});
// [any thread] decimate of float samples, the same values as of the same
// samples in doubles.
std::vector<double> decimate(const float* x, int n, int factor, const VocoderRun& run = VocoderRun{});

// Second-order Butterworth high-pass at cutoff_hz run forwards and backwards:
// zero phase, so it moves no harmonic in time (fourth-order magnitude).
void zeroPhaseHighPass(std::vector<double>& x, double fs, double cutoff_hz);

// [any thread] The largest of x[0..n-1] (n > 0, no NaN): four running
// maxima side by side instead of one chain of comparisons; the maximum of
// numbers does not depend on their order, so it is the same value.
inline double largest(const double* x, int n)
{
    double m0 = x[0], m1 = x[0], m2 = x[0], m3 = x[0];
    int i = 0;
    for (; i + 3 < n; i += 4) {
        m0 = std::max(m0, x[i]);
        m1 = std::max(m1, x[i + 1]);
        m2 = std::max(m2, x[i + 2]);
        m3 = std::max(m3, x[i + 3]);
    }
    for (; i < n; ++i) m0 = std::max(m0, x[i]);
    return std::max(std::max(m0, m1), std::max(m2, m3));
}

// [any thread] re[k] + i im[k] = start * step^k for k < count. One chain
// turns the first 64, then each block of 64 is the first turned by a power
// of step: the values do not wait on one another as in a single chain of
// count turns, and carry the rounding of about a hundred turns, not count.
inline void turnedPhasors(double startRe, double startIm, double stepRe, double stepIm, int count, double* re,
                          double* im)
{
    constexpr int kBlock = 64;
    double pRe = startRe, pIm = startIm;
    double tRe = 1.0, tIm = 0.0;  // step^j
    for (int j = 0; j < std::min(count, kBlock); ++j) {
        re[j] = pRe;
        im[j] = pIm;
        const double turnedRe = pRe * stepRe - pIm * stepIm;
        pIm = pRe * stepIm + pIm * stepRe;
        pRe = turnedRe;
        const double powerRe = tRe * stepRe - tIm * stepIm;
        tIm = tRe * stepIm + tIm * stepRe;
        tRe = powerRe;
    }
    double bRe = tRe, bIm = tIm;  // step^b
    for (int b = kBlock; b < count; b += kBlock) {
        const int length = std::min(count - b, kBlock);
        double* blockRe = re + b;
        double* blockIm = im + b;
        for (int j = 0; j < length; ++j) {
            blockRe[j] = re[j] * bRe - im[j] * bIm;
            blockIm[j] = re[j] * bIm + im[j] * bRe;
        }
        const double nextRe = bRe * tRe - bIm * tIm;
        bIm = bRe * tIm + bIm * tRe;
        bRe = nextRe;
    }
}

// Deterministic Gaussian noise (xorshift generator, Box-Muller pairs).
class GaussianNoise {
public:
    explicit GaussianNoise(uint64_t seed) : state_(seed ? seed : 0x9E3779B97F4A7C15ull) {}
    double next();
    // [any thread] The n values that n calls of next() would give, drawn from
    // the same uniforms, with the vectorised log, sine and cosine (within a
    // few ulp of next()'s); scratch holds 2 n + 2 values.
    void fill(double* out, int n, double* scratch);

private:
    double uniform();
    uint64_t state_;
    double spare_ = 0.0;
    bool hasSpare_ = false;
};

// [any thread] Calls body(from, to) over consecutive ranges covering
// 0..count-1, on up to run.threads threads (the caller's included), and stops
// handing out ranges once run.stopped(). Ranges are independent, so any
// number of threads gives the same result. An exception from body is
// rethrown here after every thread has finished.
template <typename Body>
void forEachRange(int count, const VocoderRun& run, const Body& body)
{
    constexpr int kRange = 64;
    const int ranges = (count + kRange - 1) / kRange;
    std::atomic<int> next{0};
    std::mutex failureMutex;
    std::exception_ptr failure;
    auto work = [&] {
        for (;;) {
            const int r = next.fetch_add(1);
            if (r >= ranges || run.stopped())
                return;
            try {
                body(r * kRange, std::min(count, (r + 1) * kRange));
            } catch (...) {
                const std::lock_guard<std::mutex> lock(failureMutex);
                if (!failure)
                    failure = std::current_exception();
                next.store(ranges);
                return;
            }
        }
    };
    const unsigned helpers = std::min<unsigned>(run.threads > 1 ? run.threads - 1 : 0,
                                                ranges > 1 ? static_cast<unsigned>(ranges - 1) : 0);
    std::vector<std::thread> pool;
    try {
        for (unsigned h = 0; h < helpers; ++h)
            pool.emplace_back(work);
    } catch (...) {
        // Fewer threads than asked: the ones running and this one do it all.
    }
    work();
    for (std::thread& thread : pool)
        thread.join();
    if (failure)
        std::rethrow_exception(failure);
}

}  // namespace orv::dsp
