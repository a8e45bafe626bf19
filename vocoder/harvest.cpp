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

// Normalised cross-correlation of the W samples around centre with the W
// samples one lag later, for every lag in [lagLo, lagHi]; out-of-range
// samples count as zero.
void crossCorrelation(const std::vector<double>& x, const std::vector<double>& energyPrefix,
                      int centre, int window, int lagLo, int lagHi, std::vector<double>& r) {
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
    for (int lag = lagLo; lag <= lagHi;) {
        if (lag + 3 <= lagHi && inside(lag + 3)) {
            // Four lags at once: four independent sums, each added in the
            // order of j as a single one would be, so the values are the same
            // and the additions overlap. Starts fall and ends rise with the
            // lag, so the last of the four inside means all four are.
            const double* a0 = data + startOf(lag);
            const double* a1 = data + startOf(lag + 1);
            const double* a2 = data + startOf(lag + 2);
            const double* a3 = data + startOf(lag + 3);
            const double* b0 = a0 + lag;
            const double* b1 = a1 + lag + 1;
            const double* b2 = a2 + lag + 2;
            const double* b3 = a3 + lag + 3;
            double acc0 = 0.0, acc1 = 0.0, acc2 = 0.0, acc3 = 0.0;
            for (int j = 0; j < window; ++j) {
                acc0 += a0[j] * b0[j];
                acc1 += a1[j] * b1[j];
                acc2 += a2[j] * b2[j];
                acc3 += a3[j] * b3[j];
            }
            store(lag, acc0);
            store(lag + 1, acc1);
            store(lag + 2, acc2);
            store(lag + 3, acc3);
            lag += 4;
            continue;
        }
        const int start = startOf(lag);
        const int jLo = std::max(0, -start);
        const int jHi = std::min(window, n - start - lag);
        double acc = 0.0;
        for (int j = jLo; j < jHi; ++j) acc += data[start + j] * data[start + j + lag];
        store(lag, acc);
        ++lag;
    }
}

// The correlation is band-limited in the lag like the signal itself, so a
// windowed-sinc interpolation between lags recovers peaks that fall between
// two lags; parabolic interpolation alone underestimates short, sharp peaks.
double correlationAt(const std::vector<double>& r, double position) {
    constexpr int kTaps = 8;
    const int centre = static_cast<int>(std::floor(position));
    const int last = static_cast<int>(r.size()) - 1;
    // sin(pi d) only changes sign from tap to tap, and the window's cosine
    // turns by pi / kTaps: two sines and cosines serve all the taps.
    const double fraction = position - centre;
    const double sineOfFraction = std::sin(dsp::kPi * fraction);
    const std::complex<double> turn = std::polar(1.0, -dsp::kPi / kTaps);
    std::complex<double> phasor = std::polar(1.0, dsp::kPi * (fraction + kTaps - 1) / kTaps);
    double sign = (kTaps - 1) % 2 == 0 ? 1.0 : -1.0;
    double acc = 0.0;
    for (int m = centre - kTaps + 1; m <= centre + kTaps; ++m, phasor *= turn, sign = -sign) {
        const double d = position - m;
        const double sinc = d == 0.0 ? 1.0 : sign * sineOfFraction / (dsp::kPi * d);
        const double window = 0.5 + 0.5 * phasor.real();
        acc += r[std::clamp(m, 0, last)] * sinc * window;
    }
    return acc;
}

// Lag (fractional) and height of the correlation peak near lag index i.
void refinePeak(const std::vector<double>& r, int i, double& lag, double& peak) {
    double position = i;
    double step = 0.5;
    for (int pass = 0; pass < 3; ++pass, step *= 0.25) {
        const double below = correlationAt(r, position - step);
        const double here = correlationAt(r, position);
        const double above = correlationAt(r, position + step);
        const double curvature = below - 2.0 * here + above;
        if (curvature >= 0.0) break;
        position += std::clamp(0.5 * step * (below - above) / curvature, -step, step);
    }
    lag = position;
    peak = std::min(1.0, correlationAt(r, position));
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

// F0 (Hz) on which the instantaneous frequencies of the harmonics of f0
// agree, measured with a Blackman window of kRefineCycles periods centred on
// centre (in samples, fractional). Returns 0 when there is nothing to measure.
double refineF0(const std::vector<double>& x, double fs, double centre, double f0) {
    const int n = static_cast<int>(x.size());
    const double half = 0.5 * kRefineCycles * fs / f0;
    const int first = std::max(0, static_cast<int>(std::ceil(centre - half)));
    const int last = std::min(n - 1, static_cast<int>(std::floor(centre + half)));
    const int harmonics =
        std::clamp(static_cast<int>(std::min(kRefineBandHz, 0.4 * fs) / f0), 1, kMaxRefineHarmonics);
    if (last <= first) return 0.0;

    using Complex = std::complex<double>;
    std::array<double, kMaxRefineHarmonics> spectrumRe{}, spectrumIm{}, derivativeRe{}, derivativeIm{};
    const double omega = 2.0 * dsp::kPi * f0 / fs;  // radians per sample
    const Complex step = std::polar(1.0, -omega);
    Complex base = std::polar(1.0, -omega * (first - centre));
    const double a = dsp::kPi / half;
    // The window's cosines and sines at a t and 2 a t, turned one sample at a time.
    const Complex turn = std::polar(1.0, a);
    Complex angle = std::polar(1.0, a * (first - centre));
    // One sample's windowed value and window slope, its phasor at the
    // fundamental, and the clock moved on by one sample.
    auto nextSample = [&](int m, double* xw, double* xdw, Complex* at) {
        const Complex doubled = angle * angle;
        const double w = 0.42 + 0.5 * angle.real() + 0.08 * doubled.real();
        const double dw = -0.5 * a * angle.imag() - 0.16 * a * doubled.imag();
        *xw = x[m] * w;
        *xdw = x[m] * dw;
        *at = base;
        base *= step;
        angle *= turn;
    };
    // Written out in real and imaginary parts: the innermost loop of the
    // pitch measurement. Two samples at a time, so that their two chains of
    // turns from harmonic to harmonic overlap; each sum still adds sample m
    // before sample m + 1, so the values are those of one sample at a time.
    int m = first;
    for (; m + 1 <= last; m += 2) {
        double xw0, xdw0, xw1, xdw1;
        Complex base0, base1;
        nextSample(m, &xw0, &xdw0, &base0);
        nextSample(m + 1, &xw1, &xdw1, &base1);
        const double base0Re = base0.real(), base0Im = base0.imag();
        const double base1Re = base1.real(), base1Im = base1.imag();
        double p0Re = base0Re, p0Im = base0Im, p1Re = base1Re, p1Im = base1Im;
        for (int h = 0; h < harmonics; ++h) {
            spectrumRe[h] += xw0 * p0Re;
            spectrumRe[h] += xw1 * p1Re;
            spectrumIm[h] += xw0 * p0Im;
            spectrumIm[h] += xw1 * p1Im;
            derivativeRe[h] += xdw0 * p0Re;
            derivativeRe[h] += xdw1 * p1Re;
            derivativeIm[h] += xdw0 * p0Im;
            derivativeIm[h] += xdw1 * p1Im;
            const double turned0Re = p0Re * base0Re - p0Im * base0Im;
            p0Im = p0Re * base0Im + p0Im * base0Re;
            p0Re = turned0Re;
            const double turned1Re = p1Re * base1Re - p1Im * base1Im;
            p1Im = p1Re * base1Im + p1Im * base1Re;
            p1Re = turned1Re;
        }
    }
    if (m == last) {
        double xw, xdw;
        Complex at;
        nextSample(m, &xw, &xdw, &at);
        const double baseRe = at.real(), baseIm = at.imag();
        double phasorRe = baseRe, phasorIm = baseIm;
        for (int h = 0; h < harmonics; ++h) {
            spectrumRe[h] += xw * phasorRe;
            spectrumIm[h] += xw * phasorIm;
            derivativeRe[h] += xdw * phasorRe;
            derivativeIm[h] += xdw * phasorIm;
            const double turnedRe = phasorRe * baseRe - phasorIm * baseIm;
            phasorIm = phasorRe * baseIm + phasorIm * baseRe;
            phasorRe = turnedRe;
        }
    }
    std::array<Complex, kMaxRefineHarmonics> spectrum{};
    std::array<Complex, kMaxRefineHarmonics> derivative{};
    for (int h = 0; h < harmonics; ++h) {
        spectrum[h] = {spectrumRe[h], spectrumIm[h]};
        derivative[h] = {derivativeRe[h], derivativeIm[h]};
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

}  // namespace

void Harvest(const double* x, int x_length, int fs, const HarvestOption* option,
             double* temporal_positions, double* f0) {
    Harvest(x, x_length, fs, option, temporal_positions, f0, VocoderRun{});
}

void Harvest(const double* x, int x_length, int fs, const HarvestOption* option,
             double* temporal_positions, double* f0, const VocoderRun& run) {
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

}  // namespace orv
