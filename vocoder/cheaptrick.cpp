// Spectral envelope after CheapTrick (Morise 2015).
//
// Per frame: a Hann window three periods long makes the power spectrum
// nearly independent of where the window falls within the period; the power
// below F0 gets the mirror image of the fundamental's lobe so that smoothing
// does not dive towards DC; a rectangular smoother 2 F0 / 3 wide removes the
// harmonic ripple; and a lifter in the quefrency domain removes what is left
// of it while q1 restores the detail the smoothing took away.
//
// Units: the envelope is a power spectral density scaled so that
// (1 / fft_size) * sum over all fft_size bins (negative frequencies mirrored)
// equals the mean power per sample of the signal around the frame; Synthesis
// follows the same convention.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

#include "vocoder/dsp.h"
#include "vocoder/fast_math.h"
#include "vocoder/fft.h"
#include "vocoder/vector_clones.h"
#include "vocoder/world.h"

namespace orv {
namespace {

constexpr double kUnvoicedF0 = 500.0;  // Hz, window used where there is no F0
// Smoothing and liftering take the geometric rather than the arithmetic mean
// of a harmonic spectrum; this factor puts a flat harmonic spectrum back at
// its true power density.
constexpr double kLevelCorrection = 1.035;
// Floor under the envelope relative to its frame's peak (-120 dB): a
// steeper cliff only lengthens the minimum-phase responses of Synthesis.
constexpr double kRelativeFloor = 1e-12;
constexpr double kPowerFloor = 1e-300;  // keeps log finite on digital silence

// out[k] = mean of the power over the cells from k - halfWidth to
// k + halfWidth (fractional, in bins), read off its running sum, which
// starts margin cells below bin 0. The smoothing runs on every bin of every
// frame: four bins at a time, each with the arithmetic of one alone.
ORV_VECTOR_CLONES void boxMeans(const double* cumulative, int bins, int margin, double halfWidth, double* out)
{
    typedef int Indices __attribute__((vector_size(16)));
    using dsp::Lanes;
    auto mean = [&](const Lanes& centre, Lanes& result) {
        const Lanes above = centre + halfWidth + 0.5;
        const Lanes below = centre - halfWidth + 0.5;
        const Indices a = __builtin_convertvector(above, Indices);
        const Indices b = __builtin_convertvector(below, Indices);
        const Lanes aAt = {cumulative[a[0]], cumulative[a[1]], cumulative[a[2]], cumulative[a[3]]};
        const Lanes aNext = {cumulative[a[0] + 1], cumulative[a[1] + 1], cumulative[a[2] + 1], cumulative[a[3] + 1]};
        const Lanes bAt = {cumulative[b[0]], cumulative[b[1]], cumulative[b[2]], cumulative[b[3]]};
        const Lanes bNext = {cumulative[b[0] + 1], cumulative[b[1] + 1], cumulative[b[2] + 1], cumulative[b[3] + 1]};
        const Lanes areaAbove = aAt + (above - __builtin_convertvector(a, Lanes)) * (aNext - aAt);
        const Lanes areaBelow = bAt + (below - __builtin_convertvector(b, Lanes)) * (bNext - bAt);
        result = (areaAbove - areaBelow) / (2.0 * halfWidth);
    };
    int k = 0;
    for (; k + 4 <= bins; k += 4) {
        const double c = k + margin;
        const Lanes centre = {c, c + 1.0, c + 2.0, c + 3.0};
        Lanes result;
        mean(centre, result);
        std::memcpy(out + k, &result, sizeof result);
    }
    for (; k < bins; ++k) {
        const double c = k + margin;
        const Lanes centre = {c, c, c, c};
        Lanes result;
        mean(centre, result);
        out[k] = result[0];
    }
}

// Multiplies the real cepstrum (n values, quefrencies 0..n / 2 and their
// mirror images) by the lifter at quefrencies 1..n / 2, writing the lifter
// into gain[1..n / 2]; cosine[i - 1] and sine[i - 1] are the cosine and sine
// of step i. Every bin of every frame: two divisions each, vectorised.
ORV_VECTOR_CLONES void lifterCepstrum(const double* cosine, const double* sine, double step, double q0, double q1,
                                      int n, double* gain, double* cepstrum)
{
    const int half = n / 2;
    for (int i = 1; i <= half; ++i) {
        const double c = cosine[i - 1], sn = sine[i - 1];
        gain[i] = sn / (step * i) * (q0 + 2.0 * q1 * (2.0 * c * c - 1.0)) / n;
        cepstrum[i] *= gain[i];
    }
    for (int i = 1; i < half; ++i) cepstrum[n - i] *= gain[i];
}

class EnvelopeAnalyser {
public:
    EnvelopeAnalyser(int fs, int fftSize, double q1)
        : fs_(fs),
          n_(fftSize),
          bins_(fftSize / 2 + 1),
          q1_(q1),
          fft_(fftSize),
          power_(bins_),
          cosine_(fftSize),
          sine_(fftSize),
          gain_(bins_) {}

    void analyse(const double* x, int length, double time, double f0, double* envelope) {
        windowedPower(x, length, time, f0);
        foldBelowF0(f0);
        smooth(f0);
        lifter(f0, envelope);
    }

private:
    void windowedPower(const double* x, int length, double time, double f0) {
        const double centre = time * fs_;
        const double half = 1.5 * fs_ / f0;
        const int first = static_cast<int>(std::ceil(centre - half));
        const int last = static_cast<int>(std::floor(centre + half));
        double* buffer = fft_.time();
        std::fill(buffer, buffer + n_, 0.0);
        const int count = last - first + 1;
        window_.resize(count);
        double weightSum = 0.0, energy = 0.0, mean = 0.0;
        // The Hann window's cosine, turned by one sample at a time.
        const std::complex<double> turn = std::polar(1.0, dsp::kPi / half);
        const std::complex<double> start = std::polar(1.0, dsp::kPi * (first - centre) / half);
        dsp::turnedPhasors(start.real(), start.imag(), turn.real(), turn.imag(), count, cosine_.data(),
                           sine_.data());
        for (int i = 0; i < count; ++i) {
            const int m = first + i;
            const double w = 0.5 + 0.5 * cosine_[i];
            window_[i] = w;
            weightSum += w;
            energy += w * w;
            buffer[i] = (m >= 0 && m < length) ? x[m] : 0.0;
            mean += buffer[i] * w;
        }
        // Remove the window-weighted mean so DC leaks into no low bin, then
        // scale the window to unit energy: the spectrum is then in power per sample.
        mean /= weightSum;
        const double scale = 1.0 / std::sqrt(energy);
        for (int i = 0; i < count; ++i) buffer[i] = (buffer[i] - mean) * window_[i] * scale;
        fft_.forward();
        const fftw_complex* spectrum = fft_.spectrum();
        for (int k = 0; k < bins_; ++k)
            power_[k] = spectrum[k][0] * spectrum[k][0] + spectrum[k][1] * spectrum[k][1];
    }

    // Power at a fractional bin by linear interpolation.
    double powerAt(double bin) const {
        const int k = std::min(static_cast<int>(bin), bins_ - 2);
        const double frac = bin - k;
        return power_[k] + frac * (power_[k + 1] - power_[k]);
    }

    void foldBelowF0(double f0) {
        const double f0Bin = f0 * n_ / fs_;
        const int limit = std::min(static_cast<int>(f0Bin), bins_ - 1);
        folded_.assign(power_.begin(), power_.end());
        for (int k = 0; k <= limit; ++k) folded_[k] += powerAt(f0Bin - k);
        power_.swap(folded_);
    }

    // Mean of the power over a rectangular band 2 F0 / 3 wide around every
    // bin, each bin a cell one bin wide; the spectrum is mirrored at DC and
    // at Nyquist.
    void smooth(double f0) {
        const double halfWidth = f0 * n_ / fs_ / 3.0;  // bins
        const int margin = static_cast<int>(halfWidth) + 2;
        const int total = bins_ + 2 * margin;
        cumulative_.resize(total + 1);
        cumulative_[0] = 0.0;
        auto mirrored = [&](int j) {
            int k = j - margin;
            if (k < 0) k = -k;
            if (k > bins_ - 1) k = 2 * (bins_ - 1) - k;
            return power_[k];
        };
        for (int j = 0; j < total; ++j) cumulative_[j + 1] = cumulative_[j] + mirrored(j);
        smoothed_.resize(bins_);
        boxMeans(cumulative_.data(), bins_, margin, halfWidth, smoothed_.data());
    }

    void lifter(double f0, double* envelope) {
        fftw_complex* spectrum = fft_.spectrum();
        const double floor = dsp::largest(smoothed_.data(), bins_) * kRelativeFloor + kPowerFloor;
        // The log and the exp at the end run on every bin of every frame:
        // vectorised, within a few ulp of the library's.
        scratch_.resize(bins_);
        logScratch_.resize(bins_);
        bool finite = true;
        for (int k = 0; k < bins_; ++k) {
            scratch_[k] = smoothed_[k] * kLevelCorrection + floor;
            finite = finite && std::isfinite(scratch_[k]);
        }
        if (finite) {
            dsp::logOf(scratch_.data(), bins_, logScratch_.data());
        } else {
            for (int k = 0; k < bins_; ++k) logScratch_[k] = std::log(scratch_[k]);
        }
        for (int k = 0; k < bins_; ++k) {
            spectrum[k][0] = logScratch_[k];
            spectrum[k][1] = 0.0;
        }
        fft_.inverse();
        double* cepstrum = fft_.time();
        const double q0 = 1.0 - 2.0 * q1_;
        cepstrum[0] /= n_;
        // At quefrency i / fs: sinc(f0 i / fs) * (q0 + 2 q1 cos(2 pi f0 i / fs)),
        // with sin and cos of pi f0 i / fs from a rotating phasor.
        const double step = dsp::kPi * f0 / fs_;
        const std::complex<double> rotation = std::polar(1.0, step);
        const int half = n_ / 2;
        // cosine_[i - 1] and sine_[i - 1] at quefrency i.
        dsp::turnedPhasors(rotation.real(), rotation.imag(), rotation.real(), rotation.imag(), half,
                           cosine_.data(), sine_.data());
        lifterCepstrum(cosine_.data(), sine_.data(), step, q0, q1_, n_, gain_.data(), cepstrum);
        fft_.forward();
        for (int k = 0; k < bins_; ++k) scratch_[k] = spectrum[k][0];
        dsp::expOf(scratch_.data(), bins_, envelope);
    }

    int fs_, n_, bins_;
    double q1_;
    RealFft fft_;
    std::vector<double> power_, folded_, cumulative_, smoothed_, window_;
    std::vector<double> cosine_, sine_;  // phasors of the window or the lifter, fft_size at most
    std::vector<double> gain_;           // the lifter per quefrency 0..fft_size / 2
    std::vector<double> scratch_;        // a frame's floored power, then its liftered log, per bin
    std::vector<double> logScratch_;     // the log of that power
};

}  // namespace

void CheapTrick(const double* x, int x_length, int fs, const double* temporal_positions,
                const double* f0, int f0_length, const CheapTrickOption* option,
                double** spectrogram) {
    CheapTrick(x, x_length, fs, temporal_positions, f0, f0_length, option, spectrogram, VocoderRun{});
}

void CheapTrick(const double* x, int x_length, int fs, const double* temporal_positions,
                const double* f0, int f0_length, const CheapTrickOption* option,
                double** spectrogram, const VocoderRun& run) {
    const double lowest = GetF0FloorForCheapTrick(fs, option->fft_size);
    // Each frame on its own: ranges of frames may run on several threads.
    auto analyseFrames = [&](int from, int to) {
        EnvelopeAnalyser analyser(fs, option->fft_size, option->q1);
        for (int k = from; k < to && !run.stopped(); ++k) {
            const double f = std::max(f0[k] > 0.0 ? f0[k] : kUnvoicedF0, lowest);
            analyser.analyse(x, x_length, temporal_positions[k], f, spectrogram[k]);
        }
    };
    if (run.threads > 1)
        dsp::forEachRange(f0_length, run, analyseFrames);
    else
        analyseFrames(0, f0_length);
}

}  // namespace orv
