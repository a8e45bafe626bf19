// The take in 8-second blocks: each block is analysed (spectral envelope and
// aperiodicity at the measured F0), its resonances measured, its voice
// rendered at the target F0, and the blocks are joined with linear crossfades
// into the output. The steps of one block depend on no other block, so blocks
// run on several threads; joining them goes in block order.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

#include "audio_files/stereo_audio.h"
#include "engine/job.h"
#include "engine/pitch_tracking.h"
#include "engine/resonance_cleaning.h"
#include "engine/world_adapter.h"

namespace orv {

// One processing block: samples start..end-1 analysed, own part ownStart..ownEnd-1.
struct ProcessingBlock {
    size_t index = 0;
    size_t start = 0;
    size_t end = 0;
    size_t ownStart = 0;
    size_t ownEnd = 0;
    size_t margin = 0;      // samples analysed on each side of the own part
    bool fadesIn = false;   // does not begin at the take's first sample
    bool fadesOut = false;  // does not reach the take's end
    // [any thread] Samples analysed.
    size_t length() const { return end - start; }
};

// [any thread] Samples a block reaches past its own part on each side at fs
// Hz: a quarter of a second, so neighbours cross-fade over half a second.
size_t blockMargin(int fs);

// [any thread] The blocks of an n-sample take at fs Hz: 8 s hops, blockMargin margins.
std::vector<ProcessingBlock> planProcessingBlocks(size_t n, int fs);

// [any thread] Overlap-add weight of sample j of the block: a linear
// cross-fade over twice the margin where a neighbour overlaps it.
double blockWeight(const ProcessingBlock& block, size_t j);

// [any thread] Frames (5 ms) of the block's own clock: one every 5 ms from
// its first sample, covering it whole, at fs Hz.
size_t blockFrameCount(const ProcessingBlock& block, int fs);

// [any thread] The frame of the take's F0 track (frameCount frames) nearest
// to block frame j of the block, at fs Hz.
size_t takeFrameOfBlockFrame(const ProcessingBlock& block, size_t j, int fs, size_t frameCount);

// [any thread] FFT size (samples) of a block's spectral envelope at fs Hz.
int blockFftSize(int fs);

// Block frames first..last, both included.
struct FrameRange {
    size_t first = 0;
    size_t last = SIZE_MAX;  // clamped to the block's last frame
};

// What the analysis of one block gives: for each of its 5 ms frames the
// measured and target F0 (Hz) and the formant shift to render, and for the
// analysed frames rows of the spectral envelope and, when the voice is
// resynthesised, of the aperiodicity (fftSize / 2 + 1 values each).
struct BlockAnalysis {
    ProcessingBlock block;
    int fftSize = 0;  // samples
    size_t frames = 0;
    std::vector<double> measuredF0;
    std::vector<double> targetF0;
    std::vector<double> formantSemitones;  // empty when no frame is shifted
    size_t firstRow = 0;               // block frame of the first row
    std::vector<double> envelope;      // rows of the analysed frames
    std::vector<double> aperiodicity;  // rows of the analysed frames, or empty
    // [any thread] Row pointers as the vocoder calls take them, one per
    // frame, null for frames not analysed.
    std::vector<double*> envelopeRows();
    std::vector<double*> aperiodicityRows();
};

// Spare storage for block matrices, shared by a job's threads: a block's
// envelope and aperiodicity take tens of MB each, and memory fresh from the
// system costs a page fault per 4 KB the first time it is written.
class BlockMatrixPool {
public:
    // [worker, job threads] Storage to reuse; empty when none is spare.
    std::vector<double> take();
    // [worker, job threads] Keeps storage for a later block.
    void giveBack(std::vector<double>&& storage);

private:
    std::mutex mutex_;
    std::vector<std::vector<double>> spare_;
};

// [worker, job threads] Analyses the frames `rows` of one block of mid (the
// whole take's mid signal at fs Hz): CheapTrick always, D4C when
// withAperiodicity; each row equals the one the whole block's analysis
// gives, on any number of threads. targetF0 (Hz) and formantSemitones
// (empty: none) hold one value per frame of the track. Checks cancel after
// the analysis.
BlockAnalysis analyseBlock(const WorldCalls& world, const float* mid, int fs, const ProcessingBlock& block,
                           const F0Track& track, const std::vector<double>& targetF0,
                           const std::vector<double>& formantSemitones, bool withAperiodicity,
                           const std::atomic<bool>* cancel, BlockMatrixPool* pool = nullptr,
                           FrameRange rows = FrameRange{}, unsigned threads = 1);

// [any thread] Shifts one row of a power spectral envelope (bins values, bin
// k at k * fs / fftSize Hz) along frequency by 2^(semitones / 12): the new
// row at f is the old one at f / 2^(semitones / 12), held at the top bin's
// value beyond it.
void shiftSpectralEnvelope(double* row, size_t bins, double semitones);

// [worker, job threads] The block's voice, block.length() samples at fs Hz:
// Synthesis at the target F0, with the envelope of frames with a formant
// shift shifted first, when resynthesise, else a copy of mid; the same on
// any number of threads. Checks cancel afterwards.
std::vector<double> renderBlock(const WorldCalls& world, BlockAnalysis& analysis, const float* mid, int fs,
                                bool resynthesise, const std::atomic<bool>* cancel, unsigned threads = 1);

// Samples from..to-1 of a block's voice (block.length() samples).
struct BlockSpan {
    size_t index = 0;  // block
    size_t from = 0;   // block sample
    size_t to = 0;     // block sample, one past the last
};

// [any thread] The frames whose rows Synthesis reads to render samples
// from..to-1 of the block's voice at fs Hz.
FrameRange blockFramesForSpan(const ProcessingBlock& block, size_t from, size_t to, int fs);

// Joins block voices in block order into both channels of an output take:
// the voice where the take is voiced, mid elsewhere (by the local voiced
// fraction). Each sample is written as soon as no later block reaches it, so
// only the crossfade of two neighbouring blocks waits in between.
class BlockAccumulator {
public:
    // [worker] blocks as planProcessingBlocks gives them for the n samples of
    // mid at fs Hz; output is emptied and grows to n stereo frames as the
    // blocks are added.
    BlockAccumulator(const float* mid, size_t n, int fs, const F0Track& track,
                     std::vector<ProcessingBlock> blocks, StereoAudio* output);
    // [worker] Adds the voice of block k (blocks in order, each once). Fails
    // with the invalid-audio message on a non-finite sample.
    void add(size_t k, const std::vector<double>& voice);

private:
    void write(size_t to);

    const float* mid_;
    size_t n_;
    int fs_;
    std::vector<ProcessingBlock> blocks_;
    std::vector<double> fraction_;  // local voiced fraction per frame
    StereoAudio* output_;
    size_t written_ = 0;            // samples 0..written_-1 are final
    std::vector<double> sum_, weight_;  // samples written_.. of the pending crossfade
};

// The voice of one block where it overlaps its neighbours, kept so that a
// neighbour can be rendered and joined again without rendering this block.
struct BlockEdges {
    std::vector<double> head;  // samples start .. previous block's end - 1
    std::vector<double> tail;  // samples next block's start .. end - 1
};

// [any thread] The edges of block k's voice (blocks as planProcessingBlocks
// gives them).
BlockEdges blockEdgesOf(const std::vector<ProcessingBlock>& blocks, size_t k, const std::vector<double>& voice);

// [any thread] First and last frame of the F0 track (frameCount frames) that
// the block's analysis reads, at fs Hz.
std::pair<size_t, size_t> blockFrameRange(const ProcessingBlock& block, int fs, size_t frameCount);

// Samples from.. of a block's voice rendered again.
struct RenderedBlock {
    size_t index = 0;
    size_t from = 0;  // block sample of voice[0]
    std::vector<double> voice;
};

// [any thread] The edges of a block after a span of it was rendered again:
// the kept ones where the span does not reach.
BlockEdges blockEdgesAfter(const std::vector<ProcessingBlock>& blocks, const RenderedBlock& rendered,
                           BlockEdges kept);

// [worker] Analyses and renders the spans of blocks listed in which (block
// indices increasing) again as runProcessingBlocks renders them, bit for
// bit, analysing only the frames each span needs, on `threads` threads,
// without measuring resonances; returned in the order of which. Reports
// progress from `from` to `to` (fractions 0..1) as spans finish.
std::vector<RenderedBlock> renderBlocksAgain(const WorldCalls& world, const float* mid, int fs,
                                             const std::vector<ProcessingBlock>& blocks,
                                             const std::vector<BlockSpan>& which, const F0Track& track,
                                             const std::vector<double>& targetF0,
                                             const std::vector<double>& formantSemitones, bool resynthesise,
                                             unsigned threads, const std::atomic<bool>* cancel,
                                             std::atomic<float>* progress = nullptr, float from = 0.0f,
                                             float to = 1.0f);

// Joined and blended samples of one output span.
struct JoinedSpan {
    size_t start = 0;  // first sample
    std::vector<float> samples;
};

// [worker] The output samples of each rendered span, joined with the kept
// edges of its neighbours (edges, one per block) exactly as
// BlockAccumulator joins them, and blended with mid (n samples at fs Hz) by
// the local voiced fraction. Where a neighbour's own rendered span does not
// reach, its voice is its kept edge. Fails with the invalid-audio message
// on a non-finite sample.
std::vector<JoinedSpan> joinRenderedBlocks(const float* mid, size_t n, int fs, const F0Track& track,
                                           const std::vector<ProcessingBlock>& blocks,
                                           const std::vector<RenderedBlock>& rendered,
                                           const std::vector<BlockEdges>& edges);

// Where the resonance measurement goes; null members when cleaning is off.
struct ResonanceMeasurement {
    BandDepthTable* table = nullptr;
    BandTotals* totals = nullptr;
    double cleanPercent = 0.0;
};

// [worker] Analyses (and, when flags.resynthesises(), resynthesises at
// targetF0 with the formant shifts, both per frame of the track) mid (n
// samples at fs Hz) block by block on `threads` threads and writes the joined
// voice into output; measures resonances when flags.cleaningOn and resonance
// has its table and totals, adding the blocks' totals in block order.
// Reports progress from `from` to `to` (fractions 0..1) as blocks finish.
// When edges is not null it receives every block's edges, for rendering
// blocks again later. Returns the number of blocks run.
size_t runProcessingBlocks(const WorldCalls& world, const float* mid, size_t n, int fs,
                           const F0Track& track, const std::vector<double>& targetF0,
                           const std::vector<double>& formantSemitones, const JobFlags& flags,
                           const ResonanceMeasurement& resonance, unsigned threads, StereoAudio* output,
                           std::atomic<float>* progress, float from, float to, const std::atomic<bool>* cancel,
                           std::vector<BlockEdges>* edges = nullptr);

}  // namespace orv
