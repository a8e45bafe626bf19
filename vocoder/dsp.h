// Small signal helpers shared by the vocoder's operations (internal).
#pragma once

#include <cstdint>
#include <vector>

namespace orv::dsp {

constexpr double kPi = 3.14159265358979323846;

// Low-pass filters and decimates x (n samples) by an integer factor with a
// linear-phase FIR, so output sample j sits exactly at input sample j * factor.
std::vector<double> decimate(const double* x, int n, int factor);

// Second-order Butterworth high-pass at cutoff_hz run forwards and backwards:
// zero phase, so it moves no harmonic in time (fourth-order magnitude).
void zeroPhaseHighPass(std::vector<double>& x, double fs, double cutoff_hz);

// Deterministic Gaussian noise (xorshift generator, Box-Muller pairs).
class GaussianNoise {
public:
    explicit GaussianNoise(uint64_t seed) : state_(seed ? seed : 0x9E3779B97F4A7C15ull) {}
    double next();

private:
    double uniform();
    uint64_t state_;
    double spare_ = 0.0;
    bool hasSpare_ = false;
};

}  // namespace orv::dsp
