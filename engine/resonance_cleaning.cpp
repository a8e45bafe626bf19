#include "engine/resonance_cleaning.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <future>
#include <numeric>
#include <thread>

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

namespace {

constexpr size_t kCutChunk = 4096;  // samples a pass runs between looks at the pass ahead

// Cuts firstCut..lastCut-1 of the selected bands over `channels` interleaved
// channels from `channel` on, each sample through the cuts in band order and
// rounded to float after each, so every filter sees the samples it would see
// in a pass of its own. A pass that follows another reads only the samples
// `ahead` says that pass has finished, and `passed` tells how far this one
// has got.
struct CutPass {
    const std::vector<int>& bands;
    const BandDepthTable& table;
    int fs = 0;
    size_t firstSample = 0;

    void run(float* samples, size_t n, size_t channel, size_t channels, bool copyToRight, size_t firstCut,
             size_t lastCut, const std::atomic<size_t>* ahead, std::atomic<size_t>* passed) const
    {
        const uint32_t rate = static_cast<uint32_t>(fs);
        const size_t count = lastCut - firstCut;
        std::vector<double> centre(count);
        for (size_t j = 0; j < count; ++j)
            centre[j] = bandCentreHz(bands[firstCut + j]);
        std::vector<BiquadState> state(count * channels);
        std::vector<BiquadCoefficients> c(count);
        size_t frame = 0;
        uint64_t nextFrameStart = 0;  // first sample of the take past the current frame
        for (size_t from = 0; from < n; from += kCutChunk) {
            const size_t to = std::min(n, from + kCutChunk);
            if (ahead != nullptr)
                while (ahead->load(std::memory_order_acquire) < to)
                    std::this_thread::yield();
            for (size_t i = from; i < to; ++i) {
                const uint64_t s = firstSample + i;
                if (s >= nextFrameStart) {
                    frame = frameOfSample(s, rate, table.frameCount);
                    nextFrameStart = frame + 1 < table.frameCount ? firstSampleOfFrame(frame + 1, rate) : UINT64_MAX;
                    for (size_t j = 0; j < count; ++j)
                        c[j] = peakingCutCoefficients(centre[j], fs, table.at(frame, bands[firstCut + j]));
                }
                for (size_t k = 0; k < channels; ++k) {
                    float x = samples[2 * i + channel + k];
                    for (size_t j = 0; j < count; ++j)
                        x = static_cast<float>(processBiquad(c[j], state[k * count + j], x));
                    samples[2 * i + channel + k] = x;
                    if (copyToRight)
                        samples[2 * i + 1] = x;
                }
            }
            if (passed != nullptr)
                passed->store(to, std::memory_order_release);
        }
    }
};

}  // namespace

void applyResonanceCuts(const std::vector<int>& bands, const BandDepthTable& table, int fs,
                        StereoAudio* audio, size_t firstSample, unsigned threads)
{
    const size_t n = audio->frameCount();
    if (bands.empty() || n == 0 || table.frameCount == 0)
        return;
    float* samples = audio->samples.data();
    // A voice resynthesised from the mid signal has the same samples in both
    // channels: then one channel is filtered and copied to the other, which
    // is what filtering both would give.
    bool sameChannels = true;
    for (size_t i = 0; i < n && sameChannels; ++i)
        sameChannels = std::memcmp(&samples[2 * i], &samples[2 * i + 1], sizeof(float)) == 0;
    const size_t count = bands.size();
    const CutPass pass{bands, table, fs, firstSample};
    const bool split = threads > 1 && n > kCutChunk && (!sameChannels || count > 1);
    if (!split) {
        pass.run(samples, n, 0, sameChannels ? 1 : 2, sameChannels, 0, count, nullptr, nullptr);
        return;
    }
    // On two threads one channel each; with one channel, the first cuts run
    // ahead on their own thread and the others follow a chunk behind.
    std::atomic<size_t> passed{0};
    const size_t half = (count + 1) / 2;
    std::future<void> first = startBeside([&] {
        // Done or failed, it no longer holds the other pass back; get()
        // rethrows a failure.
        struct Release {
            std::atomic<size_t>& passed;
            ~Release() { passed.store(SIZE_MAX, std::memory_order_release); }
        } release{passed};
        if (sameChannels)
            pass.run(samples, n, 0, 1, false, 0, half, nullptr, &passed);
        else
            pass.run(samples, n, 0, 1, false, 0, count, nullptr, nullptr);
    });
    // Without a thread of its own, the first pass runs here, ahead of the other.
    if (first.wait_for(std::chrono::seconds(0)) == std::future_status::deferred)
        first.wait();
    if (sameChannels)
        pass.run(samples, n, 0, 1, true, half, count, &passed, nullptr);
    else
        pass.run(samples, n, 1, 1, false, 0, count, nullptr, nullptr);
    first.get();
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
