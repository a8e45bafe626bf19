// The vectorised sine, cosine, log and exp against the C library's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "vocoder/dsp.h"
#include "vocoder/fast_math.h"

namespace orv {
namespace {

double ulpsApart(double a, double b)
{
    if (a == b) return 0.0;
    return std::fabs(a - b) / (std::nextafter(std::fabs(b), INFINITY) - std::fabs(b));
}

TEST(FastMath, SineAndCosineWithinFourTenthsOfAFemto)
{
    std::mt19937_64 random(7);
    for (const double range : {1.0, 10.0, 200.0, 9e4}) {
        std::uniform_real_distribution<double> draw(-range, range);
        std::vector<double> x(4099), s(x.size()), c(x.size());
        for (double& v : x) v = draw(random);
        x[0] = 0.0;
        x[1] = -0.0;
        x[2] = 3.14159265358979323846 / 4.0;
        dsp::sinCos(x.data(), static_cast<int>(x.size()), s.data(), c.data());
        for (size_t i = 0; i < x.size(); ++i) {
            // Near a zero the absolute error is what stays small.
            EXPECT_NEAR(s[i], std::sin(x[i]), 4e-16) << x[i];
            EXPECT_NEAR(c[i], std::cos(x[i]), 4e-16) << x[i];
        }
        EXPECT_EQ(s[0], 0.0);
        EXPECT_EQ(c[0], 1.0);
    }
}

TEST(FastMath, LogWithinTwoUlp)
{
    std::mt19937_64 random(11);
    std::uniform_real_distribution<double> exponent(-700.0, 700.0);
    std::vector<double> x(5000), y(x.size());
    for (double& v : x) v = std::exp(exponent(random));
    x[0] = 1.0;
    x[1] = std::sqrt(2.0);
    x[2] = std::sqrt(0.5);
    x[3] = 2.2250738585072014e-308;
    x[4] = 1.7976931348623157e308;
    x[5] = 1.0 + 1e-12;
    dsp::logOf(x.data(), static_cast<int>(x.size()), y.data());
    EXPECT_EQ(y[0], 0.0);
    for (size_t i = 0; i < x.size(); ++i) {
        const double expected = std::log(x[i]);
        if (std::fabs(expected) < 1e-6)
            EXPECT_NEAR(y[i], expected, 1e-22) << x[i];
        else
            EXPECT_LE(ulpsApart(y[i], expected), 2.0) << x[i];
    }
}

TEST(FastMath, ExpWithinTwoUlpAndTheLibraryOutsideTheNormalRange)
{
    std::mt19937_64 random(13);
    std::uniform_real_distribution<double> draw(-708.0, 709.0);
    std::vector<double> x(5000), y(x.size());
    for (double& v : x) v = draw(random);
    x[0] = 0.0;
    x[1] = -745.0;
    x[2] = 710.0;
    x[3] = NAN;
    x[4] = -INFINITY;
    x[5] = 1e-9;
    dsp::expOf(x.data(), static_cast<int>(x.size()), y.data());
    EXPECT_EQ(y[0], 1.0);
    EXPECT_EQ(y[1], std::exp(-745.0));
    EXPECT_TRUE(std::isinf(y[2]));
    EXPECT_TRUE(std::isnan(y[3]));
    EXPECT_EQ(y[4], 0.0);
    for (size_t i = 5; i < x.size(); ++i) EXPECT_LE(ulpsApart(y[i], std::exp(x[i])), 2.0) << x[i];
}

// A burst drawn at once is the burst drawn value by value, to a few ulp of
// its size, and the generator goes on where n calls of next() leave it, an
// odd count leaving the spare value of its last pair.
TEST(FastMath, NoiseDrawnAtOnceIsTheNoiseDrawnValueByValue)
{
    for (const int count : {0, 1, 2, 7, 250}) {
        dsp::GaussianNoise one(42), all(42);
        std::vector<double> expected(count + 3), drawn(count + 3), scratch(2 * count + 2);
        for (double& v : expected) v = one.next();
        all.fill(drawn.data(), count, scratch.data());
        for (int i = count; i < count + 3; ++i) drawn[i] = all.next();
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_NEAR(drawn[i], expected[i], 4e-15 * std::max(1.0, std::fabs(expected[i])))
                << count << " " << i;
    }
    // Starting from a spare value.
    dsp::GaussianNoise one(9), all(9);
    std::vector<double> expected(6), drawn(6), scratch(12);
    expected[0] = one.next();
    drawn[0] = all.next();
    for (int i = 1; i < 6; ++i) expected[i] = one.next();
    all.fill(drawn.data() + 1, 5, scratch.data());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(drawn[i], expected[i], 4e-15 * std::max(1.0, std::fabs(expected[i])));
}

}  // namespace
}  // namespace orv
