// Resynthesis from F0, spectral envelope and aperiodicity, after the WORLD
// vocoder (Morise 2016).
//
// A phase accumulator integrates F0 sample by sample, so pulses follow the
// contour with continuous phase through each voiced stretch; in unvoiced
// stretches noise bursts sit on a fixed kNoiseRate grid of the output's
// clock, and the next voiced stretch starts from that grid's phase. So what
// follows an unvoiced stretch does not depend on anything before it, and a
// span of the output can be rendered alone (SynthesisSpan). Each pulse is
// one inverse FFT:
//  - periodic part: the response of the envelope's periodic share
//    P (1 - a^2), zero phase below 2 kHz and minimum phase above 4 kHz,
//    interpolated between the two nearest frames, delayed by the pulse's
//    fractional sample position;
//  - aperiodic part: one period of white noise shaped (zero phase) by the
//    envelope's aperiodic share P a^2, the noise drawn from a seed of the
//    pulse's own sample, so no pulse's noise depends on the pulses before.
// Both are scaled by the period, so the output power per sample follows the
// envelope whatever the F0, and overlap-added with the pulse at the centre
// of the FFT buffer.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

#include "vocoder/dsp.h"
#include "vocoder/fast_math.h"
#include "vocoder/fft.h"
#include "vocoder/vector_clones.h"
#include "vocoder/world.h"

namespace orv {
namespace {

constexpr int kNoiseRate = 200;  // Hz, noise bursts per second when unvoiced
// The periodic share is floored 100 dB under the frame's peak: deeper
// notches would only make the minimum-phase response long enough to wrap.
constexpr double kRelativeFloor = 1e-10;
constexpr double kPowerFloor = 1e-300;
constexpr uint64_t kNoiseSeed = 0x5DEECE66Dull;
// The pulse's phase: zero up to kPhaseFromHz, minimum phase from
// kPhaseFullHz, blended in between. A minimum-phase response delays the
// harmonics near each formant by a few ms, and that delay changes as the
// formants move; in the band of resolved harmonics, which carries the heard
// pitch, the changing delay would bend the pitch away from the contour by
// up to tens of cents. Above it the minimum phase keeps the pulse's natural
// attack.
constexpr double kPhaseFromHz = 2000.0;
constexpr double kPhaseFullHz = 4000.0;

using Complex = std::complex<double>;

// The noise seed of a pulse at output sample origin (splitmix64 of it).
uint64_t pulseSeed(int origin) {
    uint64_t z = kNoiseSeed + 0x9E3779B97F4A7C15ull * static_cast<uint64_t>(static_cast<int64_t>(origin) + 1);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// The loops below run for every bin or sample of every pulse: written out in
// real and imaginary parts, so that the compiler vectorises them.

// A voiced pulse's spectrum: the noise shaped by the aperiodic share plus
// the periodic response turned by the pulse's shift, each share
// interpolated by weight between frames a and b (interleaved re, im).
ORV_VECTOR_CLONES void mixVoicedPulse(const double* aPeriodic, const double* bPeriodic, const double* aNoise,
                                      const double* bNoise, const double* shiftRe, const double* shiftIm,
                                      const double* noiseBins, double weight, double gain, int bins, double* out)
{
    for (int k = 0; k < bins; ++k) {
        const double noiseGain = aNoise[k] + weight * (bNoise[k] - aNoise[k]);
        const double pRe = aPeriodic[2 * k] + weight * (bPeriodic[2 * k] - aPeriodic[2 * k]);
        const double pIm = aPeriodic[2 * k + 1] + weight * (bPeriodic[2 * k + 1] - aPeriodic[2 * k + 1]);
        const double sRe = shiftRe[k], sIm = shiftIm[k];
        out[2 * k] = noiseBins[2 * k] * noiseGain + (pRe * sRe - pIm * sIm) * gain;
        out[2 * k + 1] = noiseBins[2 * k + 1] * noiseGain + (pRe * sIm + pIm * sRe) * gain;
    }
}

// An unvoiced burst's spectrum: the noise shaped by the whole envelope.
ORV_VECTOR_CLONES void mixUnvoicedPulse(const double* aFull, const double* bFull, const double* noiseBins,
                                        double weight, int bins, double* out)
{
    for (int k = 0; k < bins; ++k) {
        const double noiseGain = aFull[k] + weight * (bFull[k] - aFull[k]);
        out[2 * k] = noiseBins[2 * k] * noiseGain;
        out[2 * k + 1] = noiseBins[2 * k + 1] * noiseGain;
    }
}

// y[j] += x[j] * scale for j < count: a pulse's overlap-add.
ORV_VECTOR_CLONES void addScaled(const double* x, int count, double scale, double* y)
{
    for (int j = 0; j < count; ++j) y[j] += x[j] * scale;
}

class PulseSynthesiser {
public:
    PulseSynthesiser(const double* const* spectrogram, const double* const* aperiodicity,
                     int frames, int fftSize, int fs)
        : spectrogram_(spectrogram),
          aperiodicity_(aperiodicity),
          frames_(frames),
          n_(fftSize),
          bins_(fftSize / 2 + 1),
          fft_(fftSize),
          noiseFft_(fftSize) {
        std::fill(noiseFft_.time(), noiseFft_.time() + n_, 0.0);
        for (Cache& c : cache_) {
            c.frame = -1;
            c.periodic.resize(bins_);
            c.noise.resize(bins_);
            c.full.resize(bins_);
        }
        shiftRe_.resize(bins_);
        shiftIm_.resize(bins_);
        power_.resize(bins_);
        phaseWeight_.resize(bins_);
        firstPhasedBin_ = bins_;
        for (int k = 0; k < bins_; ++k) {
            const double hz = static_cast<double>(k) * fs / fftSize;
            phaseWeight_[k] = std::clamp((hz - kPhaseFromHz) / (kPhaseFullHz - kPhaseFromHz), 0.0, 1.0);
            if (phaseWeight_[k] > 0.0) firstPhasedBin_ = std::min(firstPhasedBin_, k);
        }
        logPower_.resize(bins_);
        noiseScratch_.resize(static_cast<size_t>(n_) + 2);
        phase_.resize(bins_);
        sine_.resize(bins_);
        cosine_.resize(bins_);
    }

    // Adds one pulse at fractional sample `time` into samples from..to-1 of
    // the output, y[0] being sample from. frame + weight locate the pulse
    // between frames; period in samples.
    void addPulse(double time, int frame, double weight, double period, bool voiced, double* y, int from,
                  int to) {
        Cache& a = frameData(frame);
        Cache& b = frameData(std::min(frame + 1, frames_ - 1));
        // Only voiced pulses use the periodic response: frames reached by
        // unvoiced pulses alone never pay for it.
        if (voiced) {
            ensurePeriodic(a);
            ensurePeriodic(b);
        }
        const int origin = static_cast<int>(std::floor(time));
        const double delay = time - origin;
        const int segment = std::max(1, static_cast<int>(std::lround(period)));

        // Noise burst starting at the pulse (buffer centre). The noise
        // transform keeps its input, so only the last burst needs clearing.
        double* burst = noiseFft_.time() + n_ / 2;
        std::fill(burst, burst + burstLength_, 0.0);
        burstLength_ = std::min(segment, n_ / 2);
        dsp::GaussianNoise white(pulseSeed(origin));
        white.fill(burst, burstLength_, noiseScratch_.data());
        noiseFft_.forward();
        const fftw_complex* noise = noiseFft_.spectrum();
        double* buffer = fft_.time();
        fftw_complex* spectrum = fft_.spectrum();

        const double* noiseBins = &noise[0][0];
        double* out = &spectrum[0][0];
        if (voiced) {
            const double gain = std::sqrt(period);
            // The delay by the fraction, then the move to the buffer centre
            // (every other bin negated), as a phasor turned from bin to bin.
            const Complex rotation = -std::polar(1.0, -2.0 * dsp::kPi * delay / n_);
            dsp::turnedPhasors(1.0, 0.0, rotation.real(), rotation.imag(), bins_, shiftRe_.data(),
                               shiftIm_.data());
            mixVoicedPulse(reinterpret_cast<const double*>(a.periodic.data()),
                           reinterpret_cast<const double*>(b.periodic.data()), a.noise.data(), b.noise.data(),
                           shiftRe_.data(), shiftIm_.data(), noiseBins, weight, gain, bins_, out);
        } else {
            mixUnvoicedPulse(a.full.data(), b.full.data(), noiseBins, weight, bins_, out);
        }
        // Nothing of a voice lies below its fundamental: the envelope there is
        // only CheapTrick's fill, and rendered it would add a DC offset and
        // a hum below F0 wherever pulses change from one to the next. A
        // raised-sine taper removes everything below F0 / 2 and reaches full
        // level at 0.9 F0, under the fundamental (period in samples, so F0
        // sits at bin n / period).
        const double taperFrom = 0.5 * n_ / period, taperTo = 0.9 * n_ / period;
        for (int k = 0; k < bins_ && k < taperTo; ++k) {
            const double t = std::sin(0.5 * dsp::kPi * std::max(k - taperFrom, 0.0) / (taperTo - taperFrom));
            out[2 * k] *= t * t;
            out[2 * k + 1] *= t * t;
        }
        fft_.inverse();
        const int start = origin - n_ / 2;
        const int lo = std::max(0, from - start);
        const int hi = std::min(n_, to - start);
        if (hi > lo) addScaled(buffer + lo, hi - lo, 1.0 / n_, y + start + lo - from);
    }

    // [any thread] Samples a pulse's response reaches on each side of it.
    int reach() const { return n_ / 2; }

private:
    struct Cache {
        int frame;
        std::vector<Complex> periodic;  // response of P (1 - a^2)
        std::vector<double> noise;      // amplitude of the aperiodic share, sqrt(P) a
        std::vector<double> full;       // sqrt(P), for unvoiced bursts
        bool periodicReady = false;     // periodic holds this frame's response
    };

    Cache& frameData(int frame) {
        for (Cache& c : cache_)
            if (c.frame == frame) return c;
        // Frames are visited in time order: replace the older entry.
        Cache& c = cache_[cache_[0].frame < cache_[1].frame ? 0 : 1];
        c.frame = frame;
        const double* p = spectrogram_[frame];
        const double* ap = aperiodicity_[frame];
        for (int k = 0; k < bins_; ++k) {
            const double a = std::clamp(ap[k], 0.0, 1.0);
            c.full[k] = std::sqrt(p[k]);
            c.noise[k] = c.full[k] * a;
        }
        c.periodicReady = false;
        return c;
    }

    void ensurePeriodic(Cache& c) {
        if (c.periodicReady) return;
        minimumPhase(spectrogram_[c.frame], aperiodicity_[c.frame], c.periodic);
        c.periodicReady = true;
    }

    // Spectrum with magnitude sqrt(P (1 - a^2)) and the minimum phase, found
    // by folding the real cepstrum onto positive quefrencies, weighted per bin.
    void minimumPhase(const double* p, const double* ap, std::vector<Complex>& out) {
        fftw_complex* spectrum = fft_.spectrum();
        const double floor = dsp::largest(p, bins_) * kRelativeFloor + kPowerFloor;
        bool finite = true;
        for (int k = 0; k < bins_; ++k) {
            const double a = std::clamp(ap[k], 0.0, 1.0);
            power_[k] = std::max(p[k] * (1.0 - a * a), floor);
            finite = finite && std::isfinite(power_[k]);
        }
        // The log and the sine and cosine below run on every bin of every
        // frame: vectorised, within a few ulp of the library's.
        if (finite) {
            dsp::logOf(power_.data(), bins_, logPower_.data());
        } else {
            for (int k = 0; k < bins_; ++k) logPower_[k] = std::log(power_[k]);
        }
        for (int k = 0; k < bins_; ++k) {
            spectrum[k][0] = 0.5 * logPower_[k];
            spectrum[k][1] = 0.0;
        }
        fft_.inverse();
        double* cepstrum = fft_.time();
        cepstrum[0] /= n_;
        for (int i = 1; i < n_ / 2; ++i) cepstrum[i] *= 2.0 / n_;
        cepstrum[n_ / 2] /= n_;
        std::fill(cepstrum + n_ / 2 + 1, cepstrum + n_, 0.0);
        fft_.forward();
        // Folding leaves the real part, the log magnitude, as it was: the
        // magnitude is the square root of the power itself.
        // Bins below the blend keep zero phase: their weight is zero.
        const int first = firstPhasedBin_;
        const int count = bins_ - first;
        for (int k = first; k < bins_; ++k) phase_[k - first] = spectrum[k][1] * phaseWeight_[k];
        dsp::sinCos(phase_.data(), count, sine_.data(), cosine_.data());
        double* result = reinterpret_cast<double*>(out.data());
        for (int k = 0; k < first; ++k) {
            result[2 * k] = std::sqrt(power_[k]);
            result[2 * k + 1] = 0.0;
        }
        for (int k = first; k < bins_; ++k) {
            const double magnitude = std::sqrt(power_[k]);
            result[2 * k] = magnitude * cosine_[k - first];
            result[2 * k + 1] = magnitude * sine_[k - first];
        }
    }

    const double* const* spectrogram_;
    const double* const* aperiodicity_;
    int frames_, n_, bins_;
    RealFft fft_;
    RealFft noiseFft_;  // time buffer zero but for the last burst
    Cache cache_[2];
    int burstLength_ = 0;  // samples of the last burst, from the buffer centre
    std::vector<double> noiseScratch_;  // for drawing a burst
    std::vector<double> phaseWeight_;  // share of the minimum phase kept per bin
    std::vector<double> shiftRe_, shiftIm_;  // a pulse's phasor per bin
    std::vector<double> power_;        // a frame's floored periodic power per bin
    std::vector<double> logPower_;     // its log
    int firstPhasedBin_ = 0;           // bins from here on have a minimum-phase share
    std::vector<double> phase_, sine_, cosine_;  // their weighted phase, its sine and cosine
};

}  // namespace

void Synthesis(const double* f0, int f0_length, const double* const* spectrogram,
               const double* const* aperiodicity, int fft_size, double frame_period, int fs,
               int y_length, double* y) {
    SynthesisSpan(f0, f0_length, spectrogram, aperiodicity, fft_size, frame_period, fs, y_length, 0, y_length, y,
                  VocoderRun{});
}

void Synthesis(const double* f0, int f0_length, const double* const* spectrogram,
               const double* const* aperiodicity, int fft_size, double frame_period, int fs,
               int y_length, double* y, const VocoderRun& run) {
    SynthesisSpan(f0, f0_length, spectrogram, aperiodicity, fft_size, frame_period, fs, y_length, 0, y_length, y,
                  run);
}

int SynthesisReach(int fft_size) { return fft_size / 2; }

void SynthesisSpan(const double* f0, int f0_length, const double* const* spectrogram,
                   const double* const* aperiodicity, int fft_size, double frame_period, int fs, int y_length,
                   int from, int to, double* y, const VocoderRun& run) {
    from = std::clamp(from, 0, std::max(y_length, 0));
    to = std::clamp(to, from, std::max(y_length, 0));
    std::fill(y, y + (to - from), 0.0);
    if (f0_length <= 0 || from == to) return;
    PulseSynthesiser synthesiser(spectrogram, aperiodicity, f0_length, fft_size, fs);
    const double framesPerSample = 1000.0 / frame_period / fs;
    const int reach = synthesiser.reach();

    // F0 at a fractional frame position: linear between two voiced frames,
    // otherwise the nearer frame's value (0 when that one is unvoiced).
    auto f0At = [&](double position) {
        const int frame = std::min(static_cast<int>(position), f0_length - 1);
        const double weight = std::min(position - frame, 1.0);
        const int next = std::min(frame + 1, f0_length - 1);
        if (f0[frame] > 0.0 && f0[next] > 0.0) return f0[frame] + weight * (f0[next] - f0[frame]);
        return weight < 0.5 ? f0[frame] : f0[next];
    };

    // The phase runs from the first sample, so a span's pulses fall where
    // the whole output's do; only pulses whose response reaches the span
    // are rendered.
    double phase = 0.0;  // cycles since the last pulse
    double previousPhase = 0.0;
    const int last = std::min(y_length, to + reach + 1);
    for (int i = 0; i < last; ++i) {
        const double f = f0At(i * framesPerSample);
        const double rate = f > 0.0 ? f : kNoiseRate;
        previousPhase = phase;
        if (f > 0.0) {
            phase += rate / fs;
        } else {
            // A burst only where the grid passes a whole cycle, also on the
            // first unvoiced sample after a voiced one; in integers, so the
            // grid has no rounding.
            const int64_t onGrid = static_cast<int64_t>(i) * kNoiseRate % fs;
            phase = static_cast<double>(onGrid) / fs;
            if (onGrid < kNoiseRate) phase += 1.0;
            previousPhase = phase - static_cast<double>(kNoiseRate) / fs;
        }
        if (phase < 1.0 && i > 0) continue;
        // The pulse falls between samples i - 1 and i (at sample 0 for the first).
        const double fraction = i > 0 ? (1.0 - previousPhase) / (phase - previousPhase) : 1.0;
        const double time = std::max(i - 1 + fraction, 0.0);
        if (phase >= 1.0) phase -= 1.0;
        const int origin = static_cast<int>(std::floor(time));
        if (origin + reach <= from || origin - reach >= to) continue;
        const double position = time * framesPerSample;
        const int pulseFrame = std::min(static_cast<int>(position), f0_length - 1);
        const double pulseWeight = std::min(position - pulseFrame, 1.0);
        synthesiser.addPulse(time, pulseFrame, pulseWeight, fs / rate, f > 0.0, y, from, to);
        if (run.stopped())
            return;
    }
}

}  // namespace orv
