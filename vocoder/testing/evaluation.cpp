/*
 * Scores the vocoder in two ways: measured F0 tracks against known ones, and the spectral
 * envelopes of two signals against each other. Pitch scoring works frame by frame on the index, so
 * both tracks must share one frame period, and frames near a voicing change are masked out first.
 * The synthesis and distance functions place frame k at k * 5 ms, the period trackF0 uses, so its
 * track can be handed to them as it is. The mask for the spectral distance follows the same frame
 * index as its F0 track.
 */
#include "vocoder/testing/evaluation.h"

#include <algorithm>
#include <cmath>

#include "vocoder/world.h"

namespace orv::testing {
namespace {

// Each change of voicing is placed halfway between the two frames it separates, and every frame
// within the guard of it, on either side, is dropped. With 5 ms frames and a 15 ms guard, a change
// between frames 9 and 10 lies at 47.5 ms and drops frames 7 to 12. Near a change, a tracker's
// voicing decision depends on its window as much as on its quality.
std::vector<bool> scoredFrames(const std::vector<double>& truth, double framePeriodMs,
                               double guardMs) {
    const int count = static_cast<int>(truth.size());
    std::vector<bool> scored(count, true);
    for (int k = 1; k < count; ++k) {
        if ((truth[k] > 0.0) == (truth[k - 1] > 0.0)) continue;
        const double change = (k - 0.5) * framePeriodMs;
        for (int j = 0; j < count; ++j)
            if (std::fabs(j * framePeriodMs - change) <= guardMs) scored[j] = false;
    }
    return scored;
}

std::vector<std::vector<double>> matrix(int rows, int columns) {
    return std::vector<std::vector<double>>(rows, std::vector<double>(columns, 0.0));
}

// Row pointers in the double** form the WORLD calls take. They point into m, so m must outlive
// them and its rows must not be resized.
std::vector<double*> pointers(std::vector<std::vector<double>>& m) {
    std::vector<double*> p;
    for (auto& row : m) p.push_back(row.data());
    return p;
}

}  // namespace

// Counts and errors are pooled, not averaged, so a long take weighs more than a short one in the
// rates and percentiles.
void PitchScore::add(const PitchScore& other) {
    voicedFrames += other.voicedFrames;
    unvoicedFrames += other.unvoicedFrames;
    grossErrors += other.grossErrors;
    voicedAsUnvoiced += other.voicedAsUnvoiced;
    unvoicedAsVoiced += other.unvoicedAsVoiced;
    fineCents.insert(fineCents.end(), other.fineCents.begin(), other.fineCents.end());
}

namespace {
double ratio(long part, long whole) {
    return whole ? static_cast<double>(part) / static_cast<double>(whole) : 0.0;
}
}  // namespace

double PitchScore::grossRate() const { return ratio(grossErrors, voicedFrames); }
double PitchScore::voicedAsUnvoicedRate() const { return ratio(voicedAsUnvoiced, voicedFrames); }
double PitchScore::unvoicedAsVoicedRate() const { return ratio(unvoicedAsVoiced, unvoicedFrames); }
double PitchScore::meanCents() const {
    if (fineCents.empty()) return 0.0;
    double sum = 0.0;
    for (double c : fineCents) sum += c;
    return sum / static_cast<double>(fineCents.size());
}
double PitchScore::percentileCents(double p) const {
    if (fineCents.empty()) return 0.0;
    std::vector<double> sorted = fineCents;
    std::sort(sorted.begin(), sorted.end());
    // The cap makes p = 1 give the largest error: with 10 values p = 0.5 picks index 5, and p = 1
    // would pick index 10 but is held at 9.
    const size_t index =
        std::min(sorted.size() - 1, static_cast<size_t>(p * static_cast<double>(sorted.size())));
    return sorted[index];
}

PitchScore scorePitch(const std::vector<double>& truth, const std::vector<double>& measured,
                      double framePeriodMs, double guardMs) {
    const std::vector<bool> scored = scoredFrames(truth, framePeriodMs, guardMs);
    PitchScore score;
    for (size_t k = 0; k < truth.size() && k < measured.size(); ++k) {
        if (!scored[k]) continue;
        if (truth[k] <= 0.0) {
            ++score.unvoicedFrames;
            if (measured[k] > 0.0) ++score.unvoicedAsVoiced;
            continue;
        }
        ++score.voicedFrames;
        if (measured[k] <= 0.0) {
            ++score.voicedAsUnvoiced;
            continue;
        }
        // Both values are above zero here, so the logarithm is finite. Against a truth of 200 Hz,
        // 205 Hz is about 43 cents off and counts as a fine error; 206 Hz is about 51 and counts
        // as gross, which keeps it out of the mean and the percentiles.
        const double cents = std::fabs(1200.0 * std::log2(measured[k] / truth[k]));
        if (cents > 50.0)
            ++score.grossErrors;
        else
            score.fineCents.push_back(cents);
    }
    return score;
}

std::vector<bool> steadyVoicedFrames(const std::vector<double>& truth, double framePeriodMs,
                                     double guardMs) {
    std::vector<bool> mask = scoredFrames(truth, framePeriodMs, guardMs);
    for (size_t k = 0; k < truth.size(); ++k) mask[k] = mask[k] && truth[k] > 0.0;
    return mask;
}

std::vector<double> trackF0(const std::vector<double>& x, int fs) {
    HarvestOption option;
    InitializeHarvestOption(&option);
    option.f0_floor = 55.0;
    option.f0_ceil = 1100.0;
    option.frame_period = 5.0;
    const int n = static_cast<int>(x.size());
    const int frames = GetSamplesForHarvest(fs, n, option.frame_period);
    std::vector<double> times(frames), f0(frames);
    Harvest(x.data(), n, fs, &option, times.data(), f0.data());
    return f0;
}

std::vector<double> copySynthesis(const std::vector<double>& x, int fs,
                                  const std::vector<double>& f0, double ratio) {
    const int n = static_cast<int>(x.size());
    const int frames = static_cast<int>(f0.size());
    std::vector<double> times(frames);
    // In seconds, while Synthesis below takes its frame period as 5.0 ms: the two must change
    // together, or the output runs at another speed than the analysis.
    for (int k = 0; k < frames; ++k) times[k] = k * 0.005;
    CheapTrickOption ct;
    InitializeCheapTrickOption(fs, &ct);
    ct.f0_floor = 55.0;
    // The FFT size depends on the F0 floor, so the floor is set first. The envelope, the
    // aperiodicity and the synthesis must all use this one size, since it fixes their bin count.
    ct.fft_size = GetFFTSizeForCheapTrick(fs, &ct);
    const int bins = ct.fft_size / 2 + 1;
    auto envelope = matrix(frames, bins);
    auto aperiodicity = matrix(frames, bins);
    auto envelopeRows = pointers(envelope);
    auto aperiodicityRows = pointers(aperiodicity);
    CheapTrick(x.data(), n, fs, times.data(), f0.data(), frames, &ct, envelopeRows.data());
    D4COption d4c;
    InitializeD4COption(&d4c);
    D4C(x.data(), n, fs, times.data(), f0.data(), frames, ct.fft_size, &d4c,
        aperiodicityRows.data());
    // Only the F0 is scaled; the envelope and aperiodicity stay those of the original pitch, so
    // formants do not move with the ratio. Unvoiced frames hold 0 and stay unvoiced.
    std::vector<double> target(f0);
    for (double& f : target) f *= ratio;
    std::vector<double> y(n);
    Synthesis(target.data(), frames, envelopeRows.data(), aperiodicityRows.data(), ct.fft_size,
              5.0, fs, n, y.data());
    return y;
}

SpectralDistance logSpectralDistance(const std::vector<double>& a, const std::vector<double>& b,
                                     int fs, const std::vector<double>& f0,
                                     const std::vector<bool>& mask) {
    // Masked frames are left out before the analysis, but the kept ones carry their original
    // times, so CheapTrick still looks at the right place in each signal.
    std::vector<double> f0s, times;
    for (size_t k = 0; k < f0.size(); ++k) {
        if (!mask[k]) continue;
        f0s.push_back(f0[k]);
        times.push_back(static_cast<double>(k) * 0.005);
    }
    SpectralDistance distance;
    if (f0s.empty()) return distance;
    CheapTrickOption ct;
    InitializeCheapTrickOption(fs, &ct);
    ct.f0_floor = 55.0;
    ct.fft_size = GetFFTSizeForCheapTrick(fs, &ct);
    const int frames = static_cast<int>(f0s.size());
    const int bins = ct.fft_size / 2 + 1;
    auto ea = matrix(frames, bins), eb = matrix(frames, bins);
    auto ra = pointers(ea), rb = pointers(eb);
    CheapTrick(a.data(), static_cast<int>(a.size()), fs, times.data(), f0s.data(), frames, &ct,
               ra.data());
    CheapTrick(b.data(), static_cast<int>(b.size()), fs, times.data(), f0s.data(), frames, &ct,
               rb.data());
    const double binHz = static_cast<double>(fs) / ct.fft_size;
    const double top = std::min(8000.0, 0.45 * fs);
    // Rounding up at the bottom and down at the top keeps both end bins inside the range. At 48
    // kHz with a 4096-point FFT a bin is 11.72 Hz wide, which gives bins 6 to 682.
    const int lo = static_cast<int>(std::ceil(60.0 / binHz));
    const int hi = static_cast<int>(top / binHz);

    // Triangular mel bands with centres evenly spaced on the mel scale.
    constexpr int kBands = 40;
    auto mel = [](double hz) { return 2595.0 * std::log10(1.0 + hz / 700.0); };
    auto hz = [](double m) { return 700.0 * (std::pow(10.0, m / 2595.0) - 1.0); };
    // Band b rises from edges[b] to its centre edges[b + 1] and falls to edges[b + 2], so
    // neighbouring bands overlap and 40 bands need 42 edges.
    std::vector<double> edges(kBands + 2);
    for (int i = 0; i < kBands + 2; ++i)
        edges[i] = hz(mel(60.0) + (mel(top) - mel(60.0)) * i / (kBands + 1));

    double linearTotal = 0.0, melTotal = 0.0;
    std::vector<double> da(bins), db(bins);
    for (int k = 0; k < frames; ++k) {
        const double peakA = *std::max_element(ea[k].begin() + lo, ea[k].begin() + hi + 1);
        const double peakB = *std::max_element(eb[k].begin() + lo, eb[k].begin() + hi + 1);
        double sum = 0.0;
        for (int j = lo; j <= hi; ++j) {
            da[j] = std::max(ea[k][j], peakA * 1e-6);
            db[j] = std::max(eb[k][j], peakB * 1e-6);
            // The envelopes hold power, hence 10 log10. Levels are not matched beforehand, so a
            // plain gain between the two signals counts as distance.
            const double d = 10.0 * std::log10(da[j] / db[j]);
            sum += d * d;
        }
        linearTotal += std::sqrt(sum / (hi - lo + 1));
        double melSum = 0.0;
        for (int band = 0; band < kBands; ++band) {
            double pa = 0.0, pb = 0.0, weight = 0.0;
            for (int j = lo; j <= hi; ++j) {
                const double f = j * binHz;
                const double w = std::max(0.0, std::min((f - edges[band]) / (edges[band + 1] - edges[band]),
                                                        (edges[band + 2] - f) / (edges[band + 2] - edges[band + 1])));
                pa += w * da[j];
                pb += w * db[j];
                weight += w;
            }
            // Both sums carry the same weights, so their ratio needs no division by the total
            // weight. A narrow low band may contain no bin at all; it then adds 0 instead of 0 /
            // 0, yet still counts among the kBands of the mean.
            const double d = weight > 0.0 ? 10.0 * std::log10(pa / pb) : 0.0;
            melSum += d * d;
        }
        melTotal += std::sqrt(melSum / kBands);
    }
    distance.linear = linearTotal / frames;
    distance.mel = melTotal / frames;
    return distance;
}

}  // namespace orv::testing
