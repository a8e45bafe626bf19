// Second-order sections in transposed direct form II, double precision.
#pragma once

namespace orv {

// Normalised coefficients (a0 = 1).
struct BiquadCoefficients {
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
};

struct BiquadState {
    double z1 = 0.0, z2 = 0.0;
};

// [any thread] One sample through the section; updates state.
inline double processBiquad(const BiquadCoefficients& c, BiquadState& s, double x)
{
    const double y = c.b0 * x + s.z1;
    s.z1 = s.z2 + c.b1 * x - c.a1 * y;
    s.z2 = c.b2 * x - c.a2 * y;
    return y;
}

// [any thread] Peaking cut of depthDb (dB, >= 0) at centreHz with Q 4, for
// samples at fs Hz; a depth of 0 is the identity.
BiquadCoefficients peakingCutCoefficients(double centreHz, double fs, double depthDb);

// [any thread] Second-order high-pass at 40 Hz, Q 0.7071, for samples at fs Hz.
BiquadCoefficients rumbleHighPassCoefficients(double fs);

// [any thread] Magnitude response in dB of the section at hz, for samples at fs Hz.
double biquadGainDb(const BiquadCoefficients& c, double hz, double fs);

}  // namespace orv
