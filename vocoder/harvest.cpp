// F0 tracking.
//
// Three stages, in the spirit of Harvest (Morise 2017): candidates, a
// contour that connects them, and a refinement from the instantaneous
// frequencies of the harmonics.
//  1. The signal is decimated to about 8 kHz and high-passed without phase
//     shift. Each frame gets up to kMaxCandidates period candidates from the
//     peaks of the normalised cross-correlation over all admissible lags.
//  2. A Viterbi search picks one candidate or "unvoiced" per frame, trading
//     each candidate's periodicity against jumps in log frequency and against
//     switching voicing.
//  3. Each voiced frame is refined twice: a Blackman window four periods
//     long is centred on the frame, and the instantaneous frequency of each
//     of the first harmonics below 3 kHz is read from the window and its
//     derivative (frequency reassignment). Their weighted agreement is the
//     F0. A frame whose harmonics do not agree with the contour keeps the
//     contour value.
//  4. Each voiced run is smoothed by a local quadratic fit, which also
//     removes the bias the refinement window leaves where the F0 curves.
#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <limits>
#include <vector>

#include "audio_files/large_buffers.h"
#include "vocoder/dsp.h"
#include "vocoder/fast_math.h"
#include "vocoder/vector_clones.h"
#include "vocoder/world.h"

namespace orv {
namespace {

constexpr double kAnalysisRate = 8000.0;  // Hz, rate the tracker works at
constexpr double kHighPassHz = 45.0;      // removes rumble below the lowest F0
constexpr int kMaxCandidates = 6;
constexpr double kMinCandidatePeak = 0.25;  // correlation below this is no candidate
constexpr double kOctaveCost = 0.03;        // per octave of lag: the period beats its multiples
constexpr double kJumpWeight = 1.5;         // per octave of F0 change between frames
constexpr double kVoicingSwitchCost = 0.3;  // per voiced/unvoiced switch
constexpr double kSilenceDb = -60.0;        // frames this far under the loudest are unvoiced
constexpr double kRefineCycles = 4.0;       // refinement window, periods of F0
constexpr double kRefineBandHz = 3000.0;    // harmonics used for refinement
constexpr int kMaxRefineHarmonics = 16;
constexpr double kMaxRefineOctaves = 0.08;  // refinement may move the contour this far

struct Candidate {
    double f0;    // Hz
    double cost;  // local cost of choosing this candidate
};

struct FrameCandidates {
    std::array<Candidate, kMaxCandidates> items;
    int count = 0;
    double unvoicedCost = 0.0;
};

constexpr int kLagGroup = 8;  // lags whose sums are formed together, even

// Normalised cross-correlation of the W samples around centre with the W
// samples one lag later, for every lag in [lagLo, lagHi]; out-of-range
// samples count as zero. Each product sum is kept in four lanes of every
// fourth sample, added together at the end: a rounding-level change from one
// running sum, which lets the additions overlap.
ORV_VECTOR_CLONES void crossCorrelation(const std::vector<double>& x, const std::vector<double>& energyPrefix,
                                        int centre, int window, int lagLo, int lagHi, std::vector<double>& r) {
    using dsp::Lanes;
    const int n = static_cast<int>(x.size());
    const double* data = x.data();
    auto energy = [&](int start) {
        const int a = std::clamp(start, 0, n);
        const int b = std::clamp(start + window, 0, n);
        return energyPrefix[b] - energyPrefix[a];
    };
    auto startOf = [&](int lag) { return centre - (window + lag) / 2; };
    auto store = [&](int lag, double acc) {
        const int start = startOf(lag);
        const double norm = std::sqrt(energy(start) * energy(start + lag));
        r[lag - lagLo] = norm > 0.0 ? acc / norm : 0.0;
    };
    // Whole inside x: the window at start and the one a lag later.
    auto inside = [&](int lag) { return startOf(lag) >= 0 && startOf(lag) + lag + window <= n; };
    const int whole = window / 4 * 4;
    for (int lag = lagLo; lag <= lagHi;) {
        if ((window + lag) % 2 == 0 && lag + kLagGroup - 1 <= lagHi && inside(lag + kLagGroup - 1)) {
            // A group of lags at once, so that many sums are under way. Starts
            // fall and ends rise with the lag, so the last of the group inside
            // means all are. With window + lag even, lags lag + 2k and
            // lag + 2k + 1 both start k samples before lag's window, so the
            // group reads kLagGroup / 2 windows and one more than that a lag
            // later, instead of two per lag. The loops over k are unrolled so
            // that the sums stay in registers.
            const double* early = data + startOf(lag);
            const double* late = early + lag;
            Lanes acc[kLagGroup] = {};
            for (int j = 0; j < whole; j += 4) {
                Lanes u[kLagGroup / 2], v[kLagGroup / 2 + 1];
#pragma GCC unroll 8
                for (int k = 0; k < kLagGroup / 2; ++k) dsp::loadLanes(u[k], early - k + j);
#pragma GCC unroll 8
                for (int k = 0; k <= kLagGroup / 2; ++k) dsp::loadLanes(v[k], late + k + j);
#pragma GCC unroll 8
                for (int k = 0; k < kLagGroup / 2; ++k) {
                    acc[2 * k] += u[k] * v[k];
                    acc[2 * k + 1] += u[k] * v[k + 1];
                }
            }
            const int rest = window - whole;
            Lanes u[kLagGroup / 2] = {}, v[kLagGroup / 2 + 1] = {};
#pragma GCC unroll 8
            for (int k = 0; k < kLagGroup / 2; ++k) dsp::loadPartialLanes(u[k], early - k + whole, rest);
#pragma GCC unroll 8
            for (int k = 0; k <= kLagGroup / 2; ++k) dsp::loadPartialLanes(v[k], late + k + whole, rest);
#pragma GCC unroll 8
            for (int k = 0; k < kLagGroup / 2; ++k) {
                store(lag + 2 * k, dsp::laneSum(acc[2 * k] + u[k] * v[k]));
                store(lag + 2 * k + 1, dsp::laneSum(acc[2 * k + 1] + u[k] * v[k + 1]));
            }
            lag += kLagGroup;
            continue;
        }
        const int start = startOf(lag);
        const int jLo = std::max(0, -start);
        const int jHi = std::min(window, n - start - lag);
        Lanes acc = {};
        int j = jLo;
        for (; j + 4 <= jHi; j += 4) {
            Lanes u, v;
            dsp::loadLanes(u, data + start + j);
            dsp::loadLanes(v, data + start + j + lag);
            acc += u * v;
        }
        if (j < jHi) {
            Lanes u, v;
            dsp::loadPartialLanes(u, data + start + j, jHi - j);
            dsp::loadPartialLanes(v, data + start + j + lag, jHi - j);
            acc += u * v;
        }
        store(lag, dsp::laneSum(acc));
        ++lag;
    }
}

// Per tap t of correlationsAt, which lies d = fraction + kTaps - 1 - t lags
// from the position: the cosine and sine of (kTaps - 1 - t) pi / kTaps, by
// which the window's phase pi d / kTaps exceeds pi fraction / kTaps.
constexpr int kInterpolationTaps = 8;
struct WindowTurns {
    alignas(32) double cosine[2 * kInterpolationTaps];
    alignas(32) double sine[2 * kInterpolationTaps];
    alignas(32) double sign[2 * kInterpolationTaps];  // of sin(pi d) over sin(pi fraction)
    alignas(32) double offset[2 * kInterpolationTaps];  // d less the fraction
};
const WindowTurns kWindowTurns = [] {
    WindowTurns turns{};
    for (int t = 0; t < 2 * kInterpolationTaps; ++t) {
        const int k = kInterpolationTaps - 1 - t;
        turns.cosine[t] = std::cos(dsp::kPi * k / kInterpolationTaps);
        turns.sine[t] = std::sin(dsp::kPi * k / kInterpolationTaps);
        turns.sign[t] = k % 2 == 0 ? 1.0 : -1.0;
        turns.offset[t] = k;
    }
    return turns;
}();

constexpr int kMaxPositions = 3;  // interpolated at once

// The correlation is band-limited in the lag like the signal itself, so a
// windowed-sinc interpolation between lags recovers peaks that fall between
// two lags; parabolic interpolation alone underestimates short, sharp peaks.
// Values at count (1 to kMaxPositions) positions, whose sines and cosines are
// worked out together.
ORV_VECTOR_CLONES void correlationsAt(const std::vector<double>& r, const double* positions, int count,
                                      double* values) {
    using dsp::Lanes;
    constexpr int kTaps = kInterpolationTaps;
    const int last = static_cast<int>(r.size()) - 1;
    // sin(pi d) is sin(pi fraction) signed, and the window's cosine is that
    // of pi fraction / kTaps turned by a fixed angle (WindowTurns): two sines
    // and cosines serve all the taps, from dsp::sinCos within a few ulp.
    int centres[kMaxPositions] = {};
    double fractions[kMaxPositions] = {};
    double angles[2 * kMaxPositions] = {}, sines[2 * kMaxPositions], cosines[2 * kMaxPositions];
    for (int p = 0; p < count; ++p) {
        centres[p] = static_cast<int>(std::floor(positions[p]));
        fractions[p] = positions[p] - centres[p];
        angles[2 * p] = dsp::kPi * fractions[p];
        angles[2 * p + 1] = dsp::kPi * fractions[p] / kTaps;
    }
    dsp::sinCos(angles, 2 * count, sines, cosines);
    const WindowTurns& turns = kWindowTurns;
    for (int p = 0; p < count; ++p) {
        const int centre = centres[p];
        const double fraction = fractions[p];
        // At a whole lag every other tap's sinc is zero.
        if (fraction == 0.0) {
            values[p] = r[std::clamp(centre, 0, last)];
            continue;
        }
        const double sineOfFraction = sines[2 * p];
        const double windowCos = cosines[2 * p + 1], windowSin = sines[2 * p + 1];
        const int firstTap = centre - kTaps + 1;
        alignas(32) double taps[2 * kTaps];
        if (firstTap >= 0 && firstTap + 2 * kTaps - 1 <= last) {
            std::copy(r.begin() + firstTap, r.begin() + firstTap + 2 * kTaps, taps);
        } else {
            for (int t = 0; t < 2 * kTaps; ++t) taps[t] = r[std::clamp(firstTap + t, 0, last)];
        }
        Lanes acc = {};
        for (int t = 0; t < 2 * kTaps; t += 4) {
            Lanes value, cosine, sine, sign, offset;
            dsp::loadLanes(value, taps + t);
            dsp::loadLanes(cosine, turns.cosine + t);
            dsp::loadLanes(sine, turns.sine + t);
            dsp::loadLanes(sign, turns.sign + t);
            dsp::loadLanes(offset, turns.offset + t);
            const Lanes d = fraction + offset;
            const Lanes sinc = sign * sineOfFraction / (dsp::kPi * d);
            const Lanes window = 0.5 + 0.5 * (windowCos * cosine - windowSin * sine);
            acc += value * sinc * window;
        }
        values[p] = dsp::laneSum(acc);
    }
}

// Lag (fractional) and height of the correlation peak near lag index i.
void refinePeak(const std::vector<double>& r, int i, double& lag, double& peak) {
    double position = i;
    double step = 0.5;
    double here = r[i];  // at a whole lag only its own tap counts
    bool hereIsCurrent = true;  // here is the correlation at position
    for (int pass = 0; pass < 3; ++pass, step *= 0.25) {
        const double at[kMaxPositions] = {position - step, position + step, position};
        double values[kMaxPositions];
        correlationsAt(r, at, hereIsCurrent ? 2 : 3, values);
        const double below = values[0], above = values[1];
        if (!hereIsCurrent) here = values[2];
        const double curvature = below - 2.0 * here + above;
        if (curvature >= 0.0) break;
        const double move = std::clamp(0.5 * step * (below - above) / curvature, -step, step);
        // A move as far as a neighbour lands where that one was measured.
        hereIsCurrent = move == step || move == -step;
        if (hereIsCurrent) here = move == step ? above : below;
        position += move;
    }
    if (!hereIsCurrent) correlationsAt(r, &position, 1, &here);
    lag = position;
    peak = std::min(1.0, here);
}

FrameCandidates findCandidates(const std::vector<double>& r, int lagLo, double fs,
                               const HarvestOption& option) {
    FrameCandidates frame;
    double best = 0.0;
    for (int i = 1; i + 1 < static_cast<int>(r.size()); ++i) {
        if (r[i] < kMinCandidatePeak || r[i] < r[i - 1] || r[i] < r[i + 1]) continue;
        double position, peak;
        refinePeak(r, i, position, peak);
        const double lag = lagLo + position;
        const double f0 = fs / lag;
        if (f0 < option.f0_floor * 0.97 || f0 > option.f0_ceil * 1.03) continue;
        best = std::max(best, peak);
        Candidate c{f0, 1.0 - peak + kOctaveCost * std::log2(lag / lagLo)};
        if (frame.count < kMaxCandidates) {
            frame.items[frame.count++] = c;
        } else {
            auto worst = std::max_element(
                frame.items.begin(), frame.items.end(),
                [](const Candidate& a, const Candidate& b) { return a.cost < b.cost; });
            if (c.cost < worst->cost) *worst = c;
        }
    }
    // Unvoiced costs what the best candidate's periodicity would have earned.
    frame.unvoicedCost = best;
    return frame;
}

// Viterbi search over the candidates; state kMaxCandidates is "unvoiced".
std::vector<double> connectContour(const std::vector<FrameCandidates>& frames) {
    const int count = static_cast<int>(frames.size());
    constexpr int kStates = kMaxCandidates + 1;
    constexpr int kUnvoiced = kMaxCandidates;
    constexpr double kInfinity = std::numeric_limits<double>::infinity();
    std::vector<std::array<int, kStates>> from(count);
    std::array<double, kStates> cost;
    std::array<double, kStates> next;
    cost.fill(kInfinity);

    auto stateF0 = [&](int k, int s) { return s == kUnvoiced ? 0.0 : frames[k].items[s].f0; };
    for (int k = 0; k < count; ++k) {
        const FrameCandidates& frame = frames[k];
        next.fill(kInfinity);
        for (int s = 0; s <= frame.count; ++s) {
            const int state = s == frame.count ? kUnvoiced : s;
            const double local = state == kUnvoiced ? frame.unvoicedCost : frame.items[s].cost;
            if (k == 0) {
                next[state] = local;
                from[k][state] = kUnvoiced;
                continue;
            }
            double bestCost = kInfinity;
            int bestFrom = kUnvoiced;
            for (int p = 0; p < kStates; ++p) {
                if (cost[p] == kInfinity) continue;
                const bool wasVoiced = p != kUnvoiced;
                const bool isVoiced = state != kUnvoiced;
                double transition = 0.0;
                if (wasVoiced && isVoiced) {
                    transition =
                        kJumpWeight * std::fabs(std::log2(frame.items[s].f0 / stateF0(k - 1, p)));
                } else if (wasVoiced != isVoiced) {
                    transition = kVoicingSwitchCost;
                }
                const double total = cost[p] + transition;
                if (total < bestCost) {
                    bestCost = total;
                    bestFrom = p;
                }
            }
            next[state] = bestCost + local;
            from[k][state] = bestFrom;
        }
        cost = next;
    }

    std::vector<double> f0(count, 0.0);
    if (count == 0) return f0;
    int state = static_cast<int>(std::min_element(cost.begin(), cost.end()) - cost.begin());
    for (int k = count - 1; k >= 0; --k) {
        f0[k] = stateF0(k, state);
        state = from[k][state];
    }
    return f0;
}

// Per lane: the phasor at the fundamental and the refinement window's
// phasor, at the lane's current sample.
struct Clocks {
    dsp::Lanes baseRe, baseIm, angleRe, angleIm;
};

// F0 (Hz) on which the instantaneous frequencies of the harmonics of f0
// agree, measured with a Blackman window of kRefineCycles periods centred on
// centre (in samples, fractional). Returns 0 when there is nothing to measure.
ORV_VECTOR_CLONES double refineF0(const std::vector<double>& x, double fs, double centre, double f0) {
    using dsp::Lanes;
    const int n = static_cast<int>(x.size());
    const double half = 0.5 * kRefineCycles * fs / f0;
    const int first = std::max(0, static_cast<int>(std::ceil(centre - half)));
    const int last = std::min(n - 1, static_cast<int>(std::floor(centre + half)));
    const int harmonics =
        std::clamp(static_cast<int>(std::min(kRefineBandHz, 0.4 * fs) / f0), 1, kMaxRefineHarmonics);
    if (last <= first) return 0.0;

    using Complex = std::complex<double>;
    const double omega = 2.0 * dsp::kPi * f0 / fs;  // radians per sample
    const double a = dsp::kPi / half;
    // Eight samples at a time in two groups of four lanes: sample
    // first + 8 i + 4 g + l in lane l of group g. Each lane has its own
    // clocks, turned eight samples at a time: its phasor at the fundamental
    // and the window's cosine and sine at a t and 2 a t.
    Clocks clocks[2];
    {
        const Complex step = std::polar(1.0, -omega);
        const Complex turn = std::polar(1.0, a);
        Complex base = std::polar(1.0, -omega * (first - centre));
        Complex angle = std::polar(1.0, a * (first - centre));
        for (int i = 0; i < 8; ++i, base *= step, angle *= turn) {
            clocks[i / 4].baseRe[i % 4] = base.real();
            clocks[i / 4].baseIm[i % 4] = base.imag();
            clocks[i / 4].angleRe[i % 4] = angle.real();
            clocks[i / 4].angleIm[i % 4] = angle.imag();
        }
    }
    const Complex step8 = std::polar(1.0, -8.0 * omega);
    const Complex turn8 = std::polar(1.0, 8.0 * a);
    // Each harmonic's sums in four lanes, both groups' terms added first,
    // the lanes added together at the end: a rounding-level change from
    // summing in sample order, which lets eight samples' chains of turns
    // from harmonic to harmonic run at once.
    Lanes spectrumRe[kMaxRefineHarmonics] = {}, spectrumIm[kMaxRefineHarmonics] = {};
    Lanes derivativeRe[kMaxRefineHarmonics] = {}, derivativeIm[kMaxRefineHarmonics] = {};
    for (int m = first; m <= last; m += 8) {
        Lanes xw[2], xdw[2];
        for (int g = 0; g < 2; ++g) {
            // Past last the samples are zero and add nothing.
            const int start = m + 4 * g;
            Lanes samples;
            if (start + 3 <= last)
                dsp::loadLanes(samples, x.data() + start);
            else
                dsp::loadPartialLanes(samples, x.data() + start, std::max(0, last + 1 - start));
            const Clocks& c = clocks[g];
            const Lanes doubledRe = c.angleRe * c.angleRe - c.angleIm * c.angleIm;
            const Lanes doubledIm = c.angleRe * c.angleIm + c.angleIm * c.angleRe;
            const Lanes w = 0.42 + 0.5 * c.angleRe + 0.08 * doubledRe;
            const Lanes dw = -0.5 * a * c.angleIm - 0.16 * a * doubledIm;
            xw[g] = samples * w;
            xdw[g] = samples * dw;
        }
        const Clocks& c0 = clocks[0];
        const Clocks& c1 = clocks[1];
        Lanes p0Re = c0.baseRe, p0Im = c0.baseIm, p1Re = c1.baseRe, p1Im = c1.baseIm;
        for (int h = 0; h < harmonics; ++h) {
            spectrumRe[h] += xw[0] * p0Re + xw[1] * p1Re;
            spectrumIm[h] += xw[0] * p0Im + xw[1] * p1Im;
            derivativeRe[h] += xdw[0] * p0Re + xdw[1] * p1Re;
            derivativeIm[h] += xdw[0] * p0Im + xdw[1] * p1Im;
            const Lanes turned0Re = p0Re * c0.baseRe - p0Im * c0.baseIm;
            p0Im = p0Re * c0.baseIm + p0Im * c0.baseRe;
            p0Re = turned0Re;
            const Lanes turned1Re = p1Re * c1.baseRe - p1Im * c1.baseIm;
            p1Im = p1Re * c1.baseIm + p1Im * c1.baseRe;
            p1Re = turned1Re;
        }
        for (Clocks& c : clocks) {
            const Lanes baseRe = c.baseRe * step8.real() - c.baseIm * step8.imag();
            c.baseIm = c.baseRe * step8.imag() + c.baseIm * step8.real();
            c.baseRe = baseRe;
            const Lanes angleRe = c.angleRe * turn8.real() - c.angleIm * turn8.imag();
            c.angleIm = c.angleRe * turn8.imag() + c.angleIm * turn8.real();
            c.angleRe = angleRe;
        }
    }
    std::array<Complex, kMaxRefineHarmonics> spectrum{};
    std::array<Complex, kMaxRefineHarmonics> derivative{};
    for (int h = 0; h < harmonics; ++h) {
        spectrum[h] = {dsp::laneSum(spectrumRe[h]), dsp::laneSum(spectrumIm[h])};
        derivative[h] = {dsp::laneSum(derivativeRe[h]), dsp::laneSum(derivativeIm[h])};
    }
    double weighted = 0.0, total = 0.0;
    for (int h = 0; h < harmonics; ++h) {
        const double power = std::norm(spectrum[h]);
        if (power <= 0.0) continue;
        const double instantaneous = (h + 1) * omega - std::imag(derivative[h] / spectrum[h]);
        const double weight = power * (h + 1);
        weighted += weight * instantaneous / (h + 1);
        total += weight;
    }
    return total > 0.0 ? weighted / total * fs / (2.0 * dsp::kPi) : 0.0;
}

// Smooths each voiced run in log frequency with a quadratic least-squares fit
// over up to 7 frames (Savitzky-Golay), narrowing to 5 frames near the run's
// ends; a 5.5 Hz vibrato keeps 99.96 % of its depth while the frame-to-frame
// scatter of the estimates drops by about 40 %. The same fit gives the
// contour's curvature, which removes the refinement window's bias: a window
// averages the instantaneous frequency, weighted by the window itself, so it
// reads f + f'' sigma^2 / 2 where sigma^2 is the window's time variance.
void smoothVoicedRuns(double* f0, int count, double framePeriod) {
    // Fits: value weights, then curvature weights (times 1 / framePeriod^2).
    static constexpr double kWide[4] = {7.0 / 21, 6.0 / 21, 3.0 / 21, -2.0 / 21};
    static constexpr double kWideCurvature[4] = {-4.0 / 42, -3.0 / 42, 0.0, 5.0 / 42};
    static constexpr double kNarrow[3] = {17.0 / 35, 12.0 / 35, -3.0 / 35};
    static constexpr double kNarrowCurvature[3] = {-2.0 / 7, -1.0 / 7, 2.0 / 7};
    // sigma^2 of a Blackman window over [-a, a] is 0.10174 a^2.
    constexpr double kBlackmanSpread = 0.10174;
    std::vector<double> logF0(count, 0.0);
    for (int k = 0; k < count; ++k)
        if (f0[k] > 0.0) logF0[k] = std::log(f0[k]);
    int start = 0;
    while (start < count) {
        if (f0[start] <= 0.0) {
            ++start;
            continue;
        }
        int end = start;
        while (end < count && f0[end] > 0.0) ++end;
        for (int k = start; k < end; ++k) {
            const int reach = std::min(k - start, end - 1 - k);
            if (reach < 2) continue;
            const bool wide = reach >= 3;
            const double* weights = wide ? kWide : kNarrow;
            const double* curvatureWeights = wide ? kWideCurvature : kNarrowCurvature;
            const int half = wide ? 3 : 2;
            double value = weights[0] * logF0[k];
            double curvature = curvatureWeights[0] * logF0[k];
            for (int j = 1; j <= half; ++j) {
                value += weights[j] * (logF0[k - j] + logF0[k + j]);
                curvature += curvatureWeights[j] * (logF0[k - j] + logF0[k + j]);
            }
            curvature /= framePeriod * framePeriod;
            const double a = 0.5 * kRefineCycles / f0[k];
            f0[k] = std::exp(value - 0.5 * curvature * kBlackmanSpread * a * a);
        }
        start = end;
    }
}

// Harvest of x in doubles or floats: only the decimation reads x.
template <typename Sample>
void harvest(const Sample* x, int x_length, int fs, const HarvestOption* option, double* temporal_positions,
             double* f0, const VocoderRun& run) {
    const int frames = GetSamplesForHarvest(fs, x_length, option->frame_period);
    for (int k = 0; k < frames; ++k) {
        temporal_positions[k] = k * option->frame_period / 1000.0;
        f0[k] = 0.0;
    }
    if (x_length <= 0) return;

    const int factor = std::max(1, static_cast<int>(fs / kAnalysisRate));
    const double rate = static_cast<double>(fs) / factor;
    std::vector<double> signal = dsp::decimate(x, x_length, factor, run);
    if (run.stopped()) return;
    dsp::zeroPhaseHighPass(signal, rate, kHighPassHz);
    const int n = static_cast<int>(signal.size());

    std::vector<double> energyPrefix;
    reserveLarge(energyPrefix, static_cast<size_t>(n) + 1);
    energyPrefix.assign(static_cast<size_t>(n) + 1, 0.0);
    for (int i = 0; i < n; ++i) energyPrefix[i + 1] = energyPrefix[i] + signal[i] * signal[i];

    const int lagLo = std::max(2, static_cast<int>(rate / option->f0_ceil) - 1);
    const int lagHi = static_cast<int>(std::ceil(rate / option->f0_floor)) + 1;
    const int window = lagHi;

    std::vector<double> frameEnergy(frames);
    double loudest = 0.0;
    for (int k = 0; k < frames; ++k) {
        const int centre = static_cast<int>(std::lround(temporal_positions[k] * rate));
        const int a = std::clamp(centre - window / 2, 0, n);
        const int b = std::clamp(centre + window / 2, 0, n);
        frameEnergy[k] = energyPrefix[b] - energyPrefix[a];
        loudest = std::max(loudest, frameEnergy[k]);
    }
    const double silence = loudest * std::pow(10.0, kSilenceDb / 10.0);

    // Each frame's candidates and its refinement depend on that frame alone.
    std::vector<FrameCandidates> candidates(frames);
    dsp::forEachRange(frames, run, [&](int from, int to) {
        std::vector<double> r(lagHi - lagLo + 1);
        for (int k = from; k < to; ++k) {
            if (frameEnergy[k] <= silence) continue;  // no candidates: unvoiced at no cost
            const int centre = static_cast<int>(std::lround(temporal_positions[k] * rate));
            crossCorrelation(signal, energyPrefix, centre, window, lagLo, lagHi, r);
            candidates[k] = findCandidates(r, lagLo, rate, *option);
        }
    });
    if (run.stopped()) return;
    const std::vector<double> contour = connectContour(candidates);

    dsp::forEachRange(frames, run, [&](int from, int to) {
        for (int k = from; k < to; ++k) {
            if (contour[k] <= 0.0) continue;
            const double centre = temporal_positions[k] * rate;
            double estimate = contour[k];
            for (int pass = 0; pass < 2; ++pass) {
                const double refined = refineF0(signal, rate, centre, estimate);
                if (refined <= 0.0 || std::fabs(std::log2(refined / contour[k])) > kMaxRefineOctaves)
                    break;
                estimate = refined;
            }
            f0[k] = estimate;
        }
    });
    if (run.stopped()) return;
    smoothVoicedRuns(f0, frames, option->frame_period / 1000.0);
    for (int k = 0; k < frames; ++k)
        if (f0[k] > 0.0) f0[k] = std::clamp(f0[k], option->f0_floor, option->f0_ceil);
}

}  // namespace

void Harvest(const double* x, int x_length, int fs, const HarvestOption* option,
             double* temporal_positions, double* f0) {
    Harvest(x, x_length, fs, option, temporal_positions, f0, VocoderRun{});
}

void Harvest(const double* x, int x_length, int fs, const HarvestOption* option,
             double* temporal_positions, double* f0, const VocoderRun& run) {
    harvest(x, x_length, fs, option, temporal_positions, f0, run);
}

void Harvest(const float* x, int x_length, int fs, const HarvestOption* option, double* temporal_positions,
             double* f0, const VocoderRun& run) {
    harvest(x, x_length, fs, option, temporal_positions, f0, run);
}

}  // namespace orv
