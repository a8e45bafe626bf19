// Lowering narrow, persistent resonances of the voice between 180 Hz and 12 kHz.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "audio_files/stereo_audio.h"
#include "engine/engine_result.h"

namespace orv {

constexpr int kBandCount = 48;
constexpr int kMaxCutBands = 6;

// [any thread] Centre of band b (0..47) in Hz: 180 * (12000 / 180)^(b / 47).
double bandCentreHz(int b);

// Smoothed cut depth in dB (>= 0) per 5 ms frame and band.
struct BandDepthTable {
    size_t frameCount = 0;
    std::vector<float> depthDb;  // frameCount rows of kBandCount values

    // [worker] frames rows of zero depth.
    explicit BandDepthTable(size_t frames = 0)
        : frameCount(frames), depthDb(frames * kBandCount, 0.0f) {}
    // [worker] Depth (dB) of band 0..47 at a frame.
    float at(size_t frame, int band) const { return depthDb[frame * kBandCount + band]; }
    float& at(size_t frame, int band) { return depthDb[frame * kBandCount + band]; }
};

// Per-band sum of smoothed depth (dB) over core frames, and the frames counted.
struct BandTotals {
    std::array<double, kBandCount> sumDb{};
    std::array<double, kBandCount> count{};
};

// One processing block's envelope, as the block analysis produced it.
struct BlockEnvelope {
    const double* const* power = nullptr;  // frames rows of fftSize / 2 + 1 power values
    size_t frames = 0;
    int fftSize = 0;        // samples
    size_t blockStart = 0;  // first sample analysed
    size_t ownStart = 0;    // first sample of the block's own part
    size_t ownEnd = 0;      // one past the last sample of the block's own part
    const double* f0 = nullptr;  // original F0 (Hz) at each block frame
};

// [worker, job threads] Measures the block's per-frame resonance depths at fs
// Hz with a clean amount in percent; writes the rows of the frames the block
// owns (those starting in its own part) and adds them to totals. Blocks own
// disjoint rows, so they may measure at the same time.
void measureResonances(const BlockEnvelope& block, int fs, double cleanPercent,
                       BandDepthTable* table, BandTotals* totals);

// [worker] At most six bands, mean depth >= 0.15 dB, indices at least 4 apart,
// deepest first.
std::vector<int> selectResonanceBands(const BandTotals& totals);

// [worker] Filters audio (at fs Hz) in place with one time-varying peaking cut
// per selected band, following the table's per-frame depth. audio starts at
// sample firstSample of the take the table was measured on; each band's
// filter starts from rest there. With threads > 1 two threads share the
// work; the samples are the same on any number.
void applyResonanceCuts(const std::vector<int>& bands, const BandDepthTable& table, int fs,
                        StereoAudio* audio, size_t firstSample = 0, unsigned threads = 1);

// [worker] The 48 band points: centre (Hz) and negated mean cut (dB) of the
// selected bands, 0 dB elsewhere.
std::vector<BandPoint> buildBandPoints(const std::vector<int>& bands, const BandTotals& totals);

}  // namespace orv
