#include "vocoder/fast_math.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "vocoder/vector_clones.h"

namespace orv::dsp {

namespace {

uint64_t bitsOf(double x)
{
    uint64_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

double fromBits(uint64_t u)
{
    double x;
    std::memcpy(&x, &u, sizeof x);
    return x;
}

}  // namespace

// The argument is reduced by the nearest multiple of pi/2 in three parts (the
// first one's product exact for such arguments), then the sine and cosine
// polynomials of fdlibm on [-pi/4, pi/4] are chosen and signed by the quadrant.
ORV_VECTOR_CLONES void sinCos(const double* x, int n, double* s, double* c)
{
    constexpr double kTwoOverPi = 6.36619772367581382433e-01;
    constexpr double kPiOver2Part1 = 1.57079632673412561417e+00;
    constexpr double kPiOver2Part2 = 6.07710050630396597660e-11;
    constexpr double kPiOver2Part3 = 2.02226624879595063154e-21;
    constexpr double kRound = 6755399441055744.0;  // 1.5 * 2^52: adding it rounds to an integer
    constexpr double S1 = -1.66666666666666324348e-01, S2 = 8.33333333332248946124e-03,
                     S3 = -1.98412698298579493134e-04, S4 = 2.75573137070700676789e-06,
                     S5 = -2.50507602534068634195e-08, S6 = 1.58969099521155010221e-10;
    constexpr double C1 = 4.16666666666666019037e-02, C2 = -1.38888888888741095749e-03,
                     C3 = 2.48015872894767294178e-05, C4 = -2.75573143513906633035e-07,
                     C5 = 2.08757232129817482790e-09, C6 = -1.13596475577881948265e-11;
    for (int k = 0; k < n; ++k) {
        const double shifted = x[k] * kTwoOverPi + kRound;
        const double q = shifted - kRound;
        // The quadrant, two's complement in the low bits of the shifted sum.
        const uint64_t quadrant = bitsOf(shifted);
        const double r = ((x[k] - q * kPiOver2Part1) - q * kPiOver2Part2) - q * kPiOver2Part3;
        const double z = r * r;
        const double sr = r + r * z * (S1 + z * (S2 + z * (S3 + z * (S4 + z * (S5 + z * S6)))));
        const double cr = 1.0 - 0.5 * z + z * z * (C1 + z * (C2 + z * (C3 + z * (C4 + z * (C5 + z * C6)))));
        const uint64_t swap = 0 - (quadrant & 1);
        const uint64_t sBits = (bitsOf(sr) & ~swap) | (bitsOf(cr) & swap);
        const uint64_t cBits = (bitsOf(cr) & ~swap) | (bitsOf(sr) & swap);
        s[k] = fromBits(sBits ^ ((quadrant & 2) << 62));
        c[k] = fromBits(cBits ^ (((quadrant + 1) & 2) << 62));
    }
}

// fdlibm's method: x = 2^e m with m in [sqrt(1/2), sqrt(2)), and
// log m = 2 atanh(f / (2 + f)), f = m - 1, as a polynomial in that ratio.
ORV_VECTOR_CLONES void logOf(const double* x, int n, double* y)
{
    constexpr double kLn2High = 6.93147180369123816490e-01, kLn2Low = 1.90821492927058770002e-10;
    constexpr double Lg1 = 6.666666666666735130e-01, Lg2 = 3.999999999940941908e-01,
                     Lg3 = 2.857142874366239149e-01, Lg4 = 2.222219843214978396e-01,
                     Lg5 = 1.818357216161805012e-01, Lg6 = 1.531383769920937332e-01,
                     Lg7 = 1.479819860511658591e-01;
    constexpr uint64_t kSqrtHalf = 0x3fe6a09e667f3bcdull;
    constexpr uint64_t kMantissa = 0x000fffffffffffffull;
    constexpr uint64_t kTwo52 = 0x4330000000000000ull;  // 2^52, whose low bits take a small integer
    for (int k = 0; k < n; ++k) {
        // Moved so that the exponent field steps at sqrt(2) instead of 2.
        const uint64_t u = bitsOf(x[k]) + (0x3ff0000000000000ull - kSqrtHalf);
        const double e = fromBits(kTwo52 | (u >> 52)) - (4503599627370496.0 + 1023.0);
        const double f = fromBits((u & kMantissa) + kSqrtHalf) - 1.0;
        const double ratio = f / (2.0 + f);
        const double z = ratio * ratio;
        const double w = z * z;
        const double t1 = w * (Lg2 + w * (Lg4 + w * Lg6));
        const double t2 = z * (Lg1 + w * (Lg3 + w * (Lg5 + w * Lg7)));
        const double halfSquare = 0.5 * f * f;
        y[k] = e * kLn2High - ((halfSquare - (ratio * (halfSquare + t1 + t2) + e * kLn2Low)) - f);
    }
}

// fdlibm's method: x = k ln 2 + r with |r| <= ln 2 / 2 (ln 2 in two parts),
// exp r from a rational fit, and 2^k written into the exponent field. Four
// values at a time in vector lanes, whose selections the compiler keeps
// free of branches; the last few alone, with the same arithmetic.
namespace {

// Inlined into each copy of expOf, so that it takes that copy's instructions.
template <typename Value, typename Bits>
__attribute__((always_inline)) inline void expOfClamped(const Value& x, Value& result)
{
    constexpr double kOneOverLn2 = 1.44269504088896338700e+00;
    constexpr double kLn2High = 6.93147180369123816490e-01, kLn2Low = 1.90821492927058770002e-10;
    constexpr double P1 = 1.66666666666666019037e-01, P2 = -2.77777777770155933842e-03,
                     P3 = 6.61375632143793436117e-05, P4 = -1.65339022054652515390e-06,
                     P5 = 4.13813679705723846039e-08;
    constexpr double kRound = 6755399441055744.0;  // 1.5 * 2^52: adding it rounds to an integer
    const Value above = x < -708.0 ? Value{} - 708.0 : x;
    const Value v = 709.0 < above ? Value{} + 709.0 : above;
    const Value shifted = v * kOneOverLn2 + kRound;
    const Value k = shifted - kRound;
    const Value high = v - k * kLn2High;
    const Value low = k * kLn2Low;
    const Value r = high - low;
    const Value z = r * r;
    const Value c = r - z * (P1 + z * (P2 + z * (P3 + z * (P4 + z * P5))));
    const Value m = 1.0 - ((low - (r * c) / (2.0 - c)) - high);
    // k in two's complement in the low bits of the shifted sum.
    Bits shiftedBits;
    std::memcpy(&shiftedBits, &shifted, sizeof shiftedBits);
    const Bits scaleBits = (shiftedBits + 1023) << 52;
    Value scale;
    std::memcpy(&scale, &scaleBits, sizeof scale);
    result = m * scale;
}

}  // namespace

ORV_VECTOR_CLONES void expOf(const double* x, int n, double* y)
{
    typedef uint64_t BitLanes __attribute__((vector_size(32)));
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        Lanes value;
        std::memcpy(&value, x + i, sizeof value);
        Lanes result;
        expOfClamped<Lanes, BitLanes>(value, result);
        std::memcpy(y + i, &result, sizeof result);
    }
    for (; i < n; ++i) expOfClamped<double, uint64_t>(x[i], y[i]);
    for (i = 0; i < n; ++i)
        if (!(x[i] >= -708.0 && x[i] <= 709.0)) y[i] = std::exp(x[i]);
}

}  // namespace orv::dsp
