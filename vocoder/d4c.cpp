// Band aperiodicity, after the idea of D4C (Morise 2016): what a
// fundamental period does not explain is aperiodic.
//
// Per voiced frame the signal around the frame is resampled on the F0
// contour's own clock (a local linear F0 ramp), so that one period becomes
// exactly M samples even while the pitch moves. Two Hann-windowed segments two
// periods long, one period apart, are transformed. For a periodic signal
// their spectra are equal; noise makes them differ. In every band (triangles
// 500 Hz apart) the periodic share of the power is
//     rho = max over small shifts d of sum Re(Xa* Xb e^(i w d)) / sum (|Xa|^2 + |Xb|^2) / 2,
// the shift absorbing the cycle-to-cycle jitter of real voices, and the
// aperiodicity is sqrt(1 - rho): the amplitude share of the noise, so that
// Synthesis mixes sqrt(1 - a^2) periodic and a noise amplitude.
// A frame whose low band (up to 4 kHz) is more aperiodic than the threshold
// is taken as unvoiced: aperiodicity 1 throughout.
#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "vocoder/dsp.h"
#include "vocoder/fast_math.h"
#include "vocoder/fft.h"
#include "vocoder/vector_clones.h"
#include "vocoder/world.h"

namespace orv {
namespace {

constexpr double kSegmentCycles = 2.0;   // periods per analysed segment
constexpr double kBandSpacingHz = 500.0;  // grid of band centres
constexpr double kMinBandHz = 1000.0;     // half-width of the band triangle, at least
constexpr double kBandCycles = 3.0;       // half-width in harmonics, at least
constexpr double kVoicingBandHz = 4000.0;  // band the threshold is tested on
// Voices vary their period slightly from cycle to cycle. Each band may align
// its two segments within this fraction of a period, so that jitter counts
// as periodic and only noise as aperiodic.
constexpr double kJitter = 0.015;
constexpr int kJitterSteps = 3;
constexpr int kShifts = 2 * kJitterSteps + 1;
constexpr double kMinAperiodicity = 0.001;

constexpr int kShiftLanes = 8;  // kShifts rounded up to two sets of four lanes

// The largest real part, and at least 0, of a band's weighted cross spectrum
// turned by each shift: every shift's chain of turns in a lane of its own,
// the same arithmetic per lane as one shift at a time, and all of them in
// registers. Lanes past kShifts start at zero and stay there.
ORV_VECTOR_CLONES double bestAlignedSum(const double* weightedRe, const double* weightedIm, int width,
                                        const double* startRe, const double* startIm, const double* stepRe,
                                        const double* stepIm)
{
    using dsp::Lanes;
    Lanes re0, re1, im0, im1, stepRe0, stepRe1, stepIm0, stepIm1;
    std::memcpy(&re0, startRe, sizeof re0);
    std::memcpy(&re1, startRe + 4, sizeof re1);
    std::memcpy(&im0, startIm, sizeof im0);
    std::memcpy(&im1, startIm + 4, sizeof im1);
    std::memcpy(&stepRe0, stepRe, sizeof stepRe0);
    std::memcpy(&stepRe1, stepRe + 4, sizeof stepRe1);
    std::memcpy(&stepIm0, stepIm, sizeof stepIm0);
    std::memcpy(&stepIm1, stepIm + 4, sizeof stepIm1);
    Lanes sum0 = {}, sum1 = {};
    for (int i = 0; i < width; ++i) {
        const double wr = weightedRe[i], wi = weightedIm[i];
        const Lanes r = {wr, wr, wr, wr};
        const Lanes m = {wi, wi, wi, wi};
        sum0 += r * re0 - m * im0;
        sum1 += r * re1 - m * im1;
        const Lanes turned0 = re0 * stepRe0 - im0 * stepIm0;
        const Lanes turned1 = re1 * stepRe1 - im1 * stepIm1;
        im0 = re0 * stepIm0 + im0 * stepRe0;
        im1 = re1 * stepIm1 + im1 * stepRe1;
        re0 = turned0;
        re1 = turned1;
    }
    double best = 0.0;
    for (int l = 0; l < 4; ++l) best = std::max(best, sum0[l]);
    for (int l = 0; l < 4; ++l) best = std::max(best, sum1[l]);
    return best;
}

// buffer[i] = window[i] * x interpolated where the F0 ramp f0 + slope t
// reaches the phase of sample i of the segment, for i < segment (time in s,
// phases in cycles from the frame). Four samples at a time, each with the
// arithmetic of one alone: this runs for every sample of every voiced frame.
ORV_VECTOR_CLONES void warpedSegment(const double* x, int length, double fs, double time, double f0, double slope,
                                     int period, int segment, double offset, const double* window, double* buffer)
{
    typedef int Indices __attribute__((vector_size(16)));
    typedef long long Mask __attribute__((vector_size(32)));
    using dsp::Lanes;
    for (int i = 0; i < segment; i += 4) {
        const Lanes first = {static_cast<double>(i), i + 1.0, i + 2.0, i + 3.0};
        const Lanes phase = offset + (first - 0.5 * (segment - 1)) / period;
        const Lanes square = f0 * f0 + 2.0 * slope * phase;
        const Lanes clamped = square < 0.0 ? Lanes{} : square;
        Lanes root;
        for (int l = 0; l < 4; ++l) root[l] = std::sqrt(clamped[l]);
        const Lanes t = 2.0 * phase / (f0 + root);
        const Lanes position = (time + t) * fs;
        // floor: truncation, one less where that rounded up.
        Lanes whole = __builtin_convertvector(__builtin_convertvector(position, Indices), Lanes);
        const Mask above = whole > position;
        whole += __builtin_convertvector(above, Lanes);
        const Indices at = __builtin_convertvector(whole, Indices);
        const Lanes u = position - whole;
        // The four samples around each position, zero outside x.
        Lanes p0, p1, p2, p3;
        for (int l = 0; l < 4; ++l) {
            const int m = at[l];
            p0[l] = m - 1 >= 0 && m - 1 < length ? x[m - 1] : 0.0;
            p1[l] = m >= 0 && m < length ? x[m] : 0.0;
            p2[l] = m + 1 >= 0 && m + 1 < length ? x[m + 1] : 0.0;
            p3[l] = m + 2 >= 0 && m + 2 < length ? x[m + 2] : 0.0;
        }
        // Catmull-Rom cubic through them.
        const Lanes value =
            p1 + 0.5 * u * (p2 - p0 + u * (2.0 * p0 - 5.0 * p1 + 4.0 * p2 - p3 + u * (3.0 * (p1 - p2) + p3 - p0)));
        for (int l = 0; l < 4 && i + l < segment; ++l) buffer[i + l] = window[i + l] * value[l];
    }
}

class AperiodicityAnalyser {
public:
    AperiodicityAnalyser(int fs, int fftSize, double threshold)
        : fs_(fs), bins_(fftSize / 2 + 1), fftSize_(fftSize), threshold_(threshold), binBand_(bins_) {
        for (int k = 0; k < bins_; ++k) binBand_[k] = k * static_cast<double>(fs_) / fftSize_ / kBandSpacingHz;
    }

    // slope: F0 change in Hz per second at the frame.
    void analyse(const double* x, int length, double time, double f0, double slope,
                 double* aperiodicity) {
        const int period = static_cast<int>(std::ceil(fs_ / f0));  // warped samples per cycle
        const int segment = static_cast<int>(kSegmentCycles * period);
        int size = 1;
        while (size < segment) size *= 2;
        RealFft& fft = transform(size);

        // Keep the ramp's F0 positive over the whole analysed stretch.
        const double span = (kSegmentCycles + 1.0) / f0;
        slope = std::clamp(slope, -0.5 * f0 / span, 0.5 * f0 / span);
        spectrumOf(fft, x, length, time, f0, slope, period, segment, -0.5, a_);
        spectrumOf(fft, x, length, time, f0, slope, period, segment, 0.5, b_);

        // Warped bin j is at j * period * f0 / size Hz.
        const double binHz = period * f0 / size;
        const int warpedBins = size / 2 + 1;
        cross_.resize(warpedBins);
        total_.resize(warpedBins);
        weightedRe_.resize(warpedBins);
        weightedIm_.resize(warpedBins);
        double lowCross = 0.0, lowTotal = 0.0;
        for (int j = 0; j < warpedBins; ++j) {
            cross_[j] = {a_[j].re * b_[j].re + a_[j].im * b_[j].im,
                         a_[j].re * b_[j].im - a_[j].im * b_[j].re};
            total_[j] = 0.5 * (a_[j].re * a_[j].re + a_[j].im * a_[j].im + b_[j].re * b_[j].re +
                               b_[j].im * b_[j].im);
            if (j * binHz <= kVoicingBandHz) {
                lowCross += cross_[j].real();
                lowTotal += total_[j];
            }
        }
        if (!(lowTotal > 0.0) ||
            std::sqrt(1.0 - std::clamp(lowCross / lowTotal, 0.0, 1.0)) > threshold_) {
            std::fill(aperiodicity, aperiodicity + bins_, 1.0);
            return;
        }

        // Triangular bands on a fixed grid, then linear interpolation to the bins.
        const double nyquist = 0.5 * fs_;
        const int bands = static_cast<int>(nyquist / kBandSpacingHz) + 2;
        band_.resize(bands);
        const double halfWidth = std::max(kMinBandHz, kBandCycles * f0);
        // Each shift's turn from bin to bin, the same for every band.
        std::array<double, kShifts> omega;
        std::array<double, kShiftLanes> stepRe{}, stepIm{};
        for (int m = 0; m < kShifts; ++m) {
            const double shift = kJitter * period * (m - kJitterSteps) / kJitterSteps;  // warped samples
            omega[m] = 2.0 * dsp::kPi * shift / size;
            const std::complex<double> step = std::polar(1.0, omega[m]);
            stepRe[m] = step.real();
            stepIm[m] = step.imag();
        }
        for (int b = 0; b < bands; ++b) {
            const double centre = b * kBandSpacingHz;
            const int lo = std::max(0, static_cast<int>(std::ceil((centre - halfWidth) / binHz)));
            const int hi =
                std::min(warpedBins - 1, static_cast<int>(std::floor((centre + halfWidth) / binHz)));
            // Into storage sized once per frame: a push_back here would be a
            // possible call in the loop, which keeps t in memory, not a register.
            double t = 0.0;
            const int width = std::max(hi - lo + 1, 0);
            double* weightedRe = weightedRe_.data();
            double* weightedIm = weightedIm_.data();
            for (int j = lo; j <= hi; ++j) {
                const double weight = 1.0 - std::fabs(j * binHz - centre) / halfWidth;
                t += weight * total_[j];
                weightedRe[j - lo] = weight * cross_[j].real();
                weightedIm[j - lo] = weight * cross_[j].imag();
            }
            // The band's best alignment within the jitter allowance: only the
            // real part of each rotated sum counts.
            std::array<double, kShifts> angle;
            std::array<double, kShiftLanes> rotationRe{}, rotationIm{};
            for (int m = 0; m < kShifts; ++m) angle[m] = omega[m] * lo;
            // One call per band for all shifts, in place of the library's
            // sine and cosine per shift (within a few ulp of it).
            dsp::sinCos(angle.data(), kShifts, rotationIm.data(), rotationRe.data());
            const double c = bestAlignedSum(weightedRe, weightedIm, width, rotationRe.data(), rotationIm.data(),
                                            stepRe.data(), stepIm.data());
            const double rho = t > 0.0 ? std::clamp(c / t, 0.0, 1.0) : 0.0;
            band_[b] = std::max(kMinAperiodicity, std::sqrt(1.0 - rho));
        }
        for (int k = 0; k < bins_; ++k) {
            const int b = std::min(static_cast<int>(binBand_[k]), bands - 2);
            const double frac = binBand_[k] - b;
            aperiodicity[k] = band_[b] + frac * (band_[b + 1] - band_[b]);
        }
    }

private:
    struct Bin {
        double re, im;
    };

    RealFft& transform(int size) {
        std::unique_ptr<RealFft>& slot = transforms_[size];
        if (!slot) slot = std::make_unique<RealFft>(size);
        return *slot;
    }

    // A Hann window over segment samples, its cosine turned by one sample at
    // a time. Segments come in a few lengths (two periods of the voice's
    // range), so each is made once.
    const std::vector<double>& hannWindow(int segment) {
        std::vector<double>& window = windows_[segment];
        if (window.empty()) {
            window.resize(segment);
            const std::complex<double> turn = std::polar(1.0, 2.0 * dsp::kPi / segment);
            std::complex<double> phasor = std::polar(1.0, dsp::kPi / segment);
            for (int i = 0; i < segment; ++i, phasor *= turn) window[i] = 0.5 - 0.5 * phasor.real();
        }
        return window;
    }

    // Spectrum of a segment of the warped signal centred `offset` periods
    // from the frame, Hann-windowed.
    void spectrumOf(RealFft& fft, const double* x, int length, double time, double f0,
                    double slope, int period, int segment, double offset, std::vector<Bin>& out) {
        double* buffer = fft.time();
        const int size = fft.size();
        std::fill(buffer, buffer + size, 0.0);
        // The warped signal: one period is exactly `period` samples.
        warpedSegment(x, length, fs_, time, f0, slope, period, segment, offset, hannWindow(segment).data(), buffer);
        fft.forward();
        const int bins = size / 2 + 1;
        out.resize(bins);
        const fftw_complex* spectrum = fft.spectrum();
        for (int j = 0; j < bins; ++j) out[j] = {spectrum[j][0], spectrum[j][1]};
    }

    int fs_, bins_, fftSize_;
    double threshold_;
    std::map<int, std::unique_ptr<RealFft>> transforms_;
    std::map<int, std::vector<double>> windows_;  // Hann windows by length
    std::vector<Bin> a_, b_;
    std::vector<std::complex<double>> cross_;
    std::vector<double> weightedRe_, weightedIm_;  // of one band, from its lowest bin
    std::vector<double> total_, band_;
    std::vector<double> binBand_;  // each output bin's position on the band grid
};

}  // namespace

void D4C(const double* x, int x_length, int fs, const double* temporal_positions,
         const double* f0, int f0_length, int fft_size, const D4COption* option,
         double** aperiodicity) {
    D4C(x, x_length, fs, temporal_positions, f0, f0_length, fft_size, option, aperiodicity, VocoderRun{});
}

void D4C(const double* x, int x_length, int fs, const double* temporal_positions,
         const double* f0, int f0_length, int fft_size, const D4COption* option,
         double** aperiodicity, const VocoderRun& run) {
    const double lowest = GetF0FloorForCheapTrick(fs, fft_size);
    // Each frame on its own: ranges of frames may run on several threads.
    auto analyseFrames = [&](int from, int to) {
        AperiodicityAnalyser analyser(fs, fft_size, option->threshold);
        for (int k = from; k < to && !run.stopped(); ++k) {
            if (f0[k] <= 0.0) {
                std::fill(aperiodicity[k], aperiodicity[k] + fft_size / 2 + 1, 1.0);
                continue;
            }
            // F0 slope from the voiced neighbours, for the warped clock.
            const int prev = (k > 0 && f0[k - 1] > 0.0) ? k - 1 : k;
            const int next = (k + 1 < f0_length && f0[k + 1] > 0.0) ? k + 1 : k;
            const double dt = temporal_positions[next] - temporal_positions[prev];
            const double slope = dt > 0.0 ? (f0[next] - f0[prev]) / dt : 0.0;
            analyser.analyse(x, x_length, temporal_positions[k], std::max(f0[k], lowest), slope,
                             aperiodicity[k]);
        }
    };
    if (run.threads > 1)
        dsp::forEachRange(f0_length, run, analyseFrames);
    else
        analyseFrames(0, f0_length);
}

}  // namespace orv
