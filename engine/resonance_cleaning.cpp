#include "engine/resonance_cleaning.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#include "engine/biquad.h"
#include "engine/job.h"
#include "vocoder/fast_math.h"

namespace orv {
namespace {

constexpr double kLocalMeanSpan = 1.2483305489016119;  // 2^0.32
constexpr double kPowerFloor = 1e-20;
constexpr double kDbPerNeper = 4.342944819032518;  // 10 / ln 10
constexpr double kExcessThresholdDb = 2.5;
constexpr double kLargestCutDb = 4.0;
constexpr double kRiseRate = 0.25;
constexpr double kFallRate = 0.025;
constexpr double kSmallestMeanDb = 0.15;
constexpr int kMinBandDistance = 4;

}  // namespace

double bandCentreHz(int b)
{
    return 180.0 * std::pow(66.66666666666667, static_cast<double>(b) / 47.0);
}

void measureResonances(const BlockEnvelope& block, int fs, double cleanPercent,
                       BandDepthTable* table, BandTotals* totals)
{
    const size_t frames = table->frameCount;
    if (frames == 0 || block.frames == 0)
        return;
    const size_t bins = static_cast<size_t>(block.fftSize / 2 + 1);
    const double amount = cleanPercent * 0.01;
    const double rate = static_cast<double>(fs);

    std::array<size_t, kBandCount> bandBin{};
    std::array<bool, kBandCount> bandInRange{};
    for (int b = 0; b < kBandCount; ++b) {
        const double centre = bandCentreHz(b);
        bandInRange[b] = centre < 0.45 * rate;
        bandBin[b] = std::min(static_cast<size_t>(centre * block.fftSize / rate),
                              static_cast<size_t>(block.fftSize / 2));
    }
    // Only the bins up to the last local mean a band reads need their level.
    size_t binsRead = 0;
    for (int b = 0; b < kBandCount; ++b) {
        if (bandInRange[b])
            binsRead = std::max(binsRead, std::min(static_cast<size_t>(static_cast<double>(bandBin[b]) *
                                                                       kLocalMeanSpan) + 1, bins));
    }
    std::vector<double> binDb(binsRead, 0.0);
    std::vector<double> floored(binsRead, 0.0);
    std::vector<double> cumulativeDb(binsRead + 1, 0.0);
    std::array<double, kBandCount> state{};

    for (size_t j = 0; j < block.frames; ++j) {
        const double* p = block.power[j];
        const bool voiced = block.f0[j] > 0.0;
        // Unvoiced frames only let the depths fall.
        if (voiced) {
            // The vectorised log: this runs on every voiced frame's low bins.
            bool finite = true;
            for (size_t k = 0; k < binsRead; ++k) {
                floored[k] = std::max(p[k], kPowerFloor);
                finite = finite && std::isfinite(floored[k]);
            }
            if (finite) {
                dsp::logOf(floored.data(), static_cast<int>(binsRead), binDb.data());
                for (size_t k = 0; k < binsRead; ++k)
                    binDb[k] *= kDbPerNeper;
            } else {
                for (size_t k = 0; k < binsRead; ++k)
                    binDb[k] = 10.0 * std::log10(floored[k]);
            }
            for (size_t k = 0; k < binsRead; ++k)
                cumulativeDb[k + 1] = cumulativeDb[k] + binDb[k];
        }

        const double globalFrame = std::round(
            (static_cast<double>(j) * kFramePeriodSeconds + static_cast<double>(block.blockStart) / rate) *
            kFramesPerSecond);
        const size_t g = std::min(static_cast<size_t>(globalFrame), frames - 1);
        // The block owns the frames whose first sample lies in its own part;
        // its margins only warm the smoothing up, and the rows there are its
        // neighbours' to write.
        const uint64_t firstSample = (static_cast<uint64_t>(g) * static_cast<uint64_t>(fs) + kFramesPerSecond - 1) /
                                     kFramesPerSecond;
        const bool core = firstSample >= block.ownStart && firstSample < block.ownEnd;

        for (int b = 0; b < kBandCount; ++b) {
            double target = 0.0;
            if (voiced && bandInRange[b]) {
                const size_t bin = bandBin[b];
                const size_t lo = static_cast<size_t>(static_cast<double>(bin) / kLocalMeanSpan);
                const size_t hi =
                    std::min(static_cast<size_t>(static_cast<double>(bin) * kLocalMeanSpan) + 1, bins);
                const size_t width = hi - lo;
                const double d = width >= 2 ? static_cast<double>(width) : 1.0;
                // Only the bins the bands read need their local mean.
                const double localMeanDb = (cumulativeDb[hi] - cumulativeDb[lo]) / d;
                const double excess = binDb[bin] - localMeanDb - kExcessThresholdDb;
                target = std::min(std::max(excess, 0.0), kLargestCutDb) * amount;
            }
            const double r = target > state[b] ? kRiseRate : kFallRate;
            state[b] += (target - state[b]) * r;
            if (core) {
                const float value = static_cast<float>(state[b]);
                table->at(g, b) = value;
                totals->sumDb[b] += value;
                totals->count[b] += 1.0;
            }
        }
    }
}

std::vector<int> selectResonanceBands(const BandTotals& totals)
{
    std::array<double, kBandCount> mean{};
    for (int b = 0; b < kBandCount; ++b)
        mean[b] = totals.sumDb[b] / std::max(totals.count[b], 1.0);
    std::array<int, kBandCount> order{};
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return mean[a] > mean[b]; });

    std::vector<int> selected;
    for (int b : order) {
        if (static_cast<int>(selected.size()) >= kMaxCutBands)
            break;
        if (mean[b] < kSmallestMeanDb)
            continue;
        const bool tooClose = std::any_of(selected.begin(), selected.end(), [&](int s) {
            return std::abs(s - b) < kMinBandDistance;
        });
        if (!tooClose)
            selected.push_back(b);
    }
    return selected;
}

void applyResonanceCuts(const std::vector<int>& bands, const BandDepthTable& table, int fs,
                        StereoAudio* audio, size_t firstSample)
{
    const size_t n = audio->frameCount();
    if (bands.empty() || n == 0 || table.frameCount == 0)
        return;
    const uint32_t rate = static_cast<uint32_t>(fs);
    float* samples = audio->samples.data();
    // One pass for all bands: each sample goes through the cuts in band order
    // and is rounded to float after each, so every filter sees the samples
    // it would see in a pass of its own, and the cuts overlap in time.
    const size_t count = bands.size();
    std::vector<double> centre(count);
    for (size_t j = 0; j < count; ++j)
        centre[j] = bandCentreHz(bands[j]);
    // A voice resynthesised from the mid signal has the same samples in both
    // channels: then one channel is filtered and copied to the other, which
    // is what filtering both would give.
    bool sameChannels = true;
    for (size_t i = 0; i < n && sameChannels; ++i)
        sameChannels = std::memcmp(&samples[2 * i], &samples[2 * i + 1], sizeof(float)) == 0;
    std::vector<BiquadState> left(count), right(count);
    std::vector<BiquadCoefficients> c(count);
    size_t frame = 0;
    uint64_t nextFrameStart = 0;  // first sample of the take past the current frame
    for (size_t i = 0; i < n; ++i) {
        const uint64_t s = firstSample + i;
        if (s >= nextFrameStart) {
            frame = frameOfSample(s, rate, table.frameCount);
            nextFrameStart = frame + 1 < table.frameCount
                                 ? ((frame + 1) * uint64_t{rate} + kFramesPerSecond - 1) / kFramesPerSecond
                                 : UINT64_MAX;
            for (size_t j = 0; j < count; ++j)
                c[j] = peakingCutCoefficients(centre[j], fs, table.at(frame, bands[j]));
        }
        float l = samples[2 * i];
        if (sameChannels) {
            for (size_t j = 0; j < count; ++j)
                l = static_cast<float>(processBiquad(c[j], left[j], l));
            samples[2 * i] = l;
            samples[2 * i + 1] = l;
            continue;
        }
        float r = samples[2 * i + 1];
        for (size_t j = 0; j < count; ++j) {
            l = static_cast<float>(processBiquad(c[j], left[j], l));
            r = static_cast<float>(processBiquad(c[j], right[j], r));
        }
        samples[2 * i] = l;
        samples[2 * i + 1] = r;
    }
}

std::vector<BandPoint> buildBandPoints(const std::vector<int>& bands, const BandTotals& totals)
{
    std::vector<BandPoint> points;
    points.reserve(kBandCount);
    for (int b = 0; b < kBandCount; ++b) {
        const bool selected = std::find(bands.begin(), bands.end(), b) != bands.end();
        const double depth =
            selected && totals.count[b] != 0.0 ? -totals.sumDb[b] / totals.count[b] : 0.0;
        points.push_back({bandCentreHz(b), depth});
    }
    return points;
}

}  // namespace orv
