/*
 * Computes coefficients for two filters and measures the response of any such section. Both
 * designs turn the frequency into an angle per sample and divide by a0, as the per-sample routine
 * assumes a leading denominator coefficient of 1.
 */
#include "engine/biquad.h"

#include <cmath>
#include <complex>

namespace orv {
namespace {
constexpr double kTwoPi = 6.283185307179586;
}

BiquadCoefficients peakingCutCoefficients(double centreHz, double fs, double depthDb)
{
    const double w0 = kTwoPi * centreHz / fs;
    // sin(w0) / (2Q) with Q = 4.
    const double alpha = std::sin(w0) * 0.125;
    const double k1 = -2.0 * std::cos(w0);
    // Square root of the linear gain, since the centre gain is a squared: 6 dB gives a = 0.708 and
    // a gain of 0.501.
    const double a = std::pow(10.0, -depthDb / 40.0);
    const double a0 = 1.0 + alpha / a;
    BiquadCoefficients c;
    c.b0 = (1.0 + alpha * a) / a0;
    c.b1 = k1 / a0;
    c.a1 = c.b1;
    c.b2 = (1.0 - alpha * a) / a0;
    c.a2 = (1.0 - alpha / a) / a0;
    return c;
}

BiquadCoefficients rumbleHighPassCoefficients(double fs)
{
    const double w0 = 251.32741228718345 / fs;  // 2 pi 40 Hz
    const double alpha = std::sin(w0) / 1.41421356;
    const double cw = std::cos(w0);
    const double a0 = 1.0 + alpha;
    BiquadCoefficients c;
    c.b0 = (1.0 + cw) / (2.0 * a0);
    c.b2 = c.b0;
    // Cancels b0 + b2 exactly in the algebra, which puts the zero at 0 Hz and removes any constant
    // offset.
    c.b1 = -(1.0 + cw) / a0;
    c.a1 = -2.0 * cw / a0;
    c.a2 = (1.0 - alpha) / a0;
    return c;
}

double biquadGainDb(const BiquadCoefficients& c, double hz, double fs)
{
    // One sample of delay at hz; a0 is taken as 1 in the denominator below.
    const std::complex<double> z1 = std::polar(1.0, -kTwoPi * hz / fs);
    const std::complex<double> z2 = z1 * z1;
    const std::complex<double> h =
        (c.b0 + c.b1 * z1 + c.b2 * z2) / (1.0 + c.a1 * z1 + c.a2 * z2);
    return 20.0 * std::log10(std::abs(h));
}

}  // namespace orv
