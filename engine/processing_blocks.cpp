#include "engine/processing_blocks.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>

#include "audio_files/large_buffers.h"
#include "engine/ordered_pool.h"

namespace orv {
namespace {

constexpr int kHopSeconds = 8;

// One output sample from the blocks' weighted voice at it: the voice where
// the take is voiced, the mid signal elsewhere (by the local voiced
// fraction), and the mid signal where no block weighs in.
float joinedSample(double voiceSum, double weightSum, double mid, double voicedFraction)
{
    const double voice = weightSum > 1e-10 ? voiceSum / weightSum : mid;
    const double x = voicedFraction * voice + (1.0 - voicedFraction) * mid;
    if (!std::isfinite(x))
        throw std::runtime_error(kMessageInvalidEngineAudio);
    return static_cast<float>(x);
}

std::vector<double*> rowsOf(std::vector<double>& matrix, size_t frames)
{
    std::vector<double*> rows(frames, nullptr);
    if (matrix.empty())
        return rows;
    const size_t width = matrix.size() / frames;
    for (size_t j = 0; j < frames; ++j)
        rows[j] = matrix.data() + j * width;
    return rows;
}

// Frames of a block with its own part whole and both margins.
size_t longestBlockFrames(int fs)
{
    const size_t length = static_cast<size_t>(kHopSeconds) * static_cast<size_t>(fs) + 2 * blockMargin(fs);
    return length * kFramesPerSecond / static_cast<size_t>(fs) + 1;
}

// What one block leaves for the join: its voice and its resonance totals.
struct BlockOutput {
    std::vector<double> voice;
    BandTotals totals;
};

}  // namespace

size_t blockMargin(int fs) { return static_cast<size_t>(fs / 4); }

std::vector<ProcessingBlock> planProcessingBlocks(size_t n, int fs)
{
    const size_t hop = static_cast<size_t>(kHopSeconds) * static_cast<size_t>(fs);
    const size_t margin = blockMargin(fs);
    std::vector<ProcessingBlock> blocks;
    for (size_t k = 0; k * hop < n; ++k) {
        ProcessingBlock block;
        block.index = k;
        block.ownStart = k * hop;
        block.ownEnd = std::min(block.ownStart + hop, n);
        block.start = block.ownStart > margin ? block.ownStart - margin : 0;
        block.end = std::min(n, block.ownStart + hop + margin);
        block.margin = margin;
        block.fadesIn = block.ownStart > margin;
        block.fadesOut = block.ownStart + hop + margin < n;
        blocks.push_back(block);
    }
    return blocks;
}

double blockWeight(const ProcessingBlock& block, size_t j)
{
    const double overlap = 2.0 * static_cast<double>(block.margin);
    const double position = static_cast<double>(j);
    const double length = static_cast<double>(block.length());
    double w = 1.0;
    if (block.fadesIn && position < overlap)
        w = std::min(position / overlap, 1.0);
    if (block.fadesOut && position > length - overlap)
        w = std::min((length - 1.0 - position) / overlap, w);
    return std::max(w, 0.0);
}

size_t blockFrameCount(const ProcessingBlock& block, int fs)
{
    return block.length() * kFramesPerSecond / static_cast<size_t>(fs) + 1;
}

size_t takeFrameOfBlockFrame(const ProcessingBlock& block, size_t j, int fs, size_t frameCount)
{
    const double position =
        static_cast<double>(j) * kFramePeriodSeconds + static_cast<double>(block.start) / fs;
    const double rounded = std::round(position * kFramesPerSecond);
    return std::min(static_cast<size_t>(rounded), frameCount - 1);
}

std::vector<double*> BlockAnalysis::envelopeRows() { return rowsOf(envelope, frames); }

std::vector<double*> BlockAnalysis::aperiodicityRows() { return rowsOf(aperiodicity, frames); }

std::vector<double> BlockMatrixPool::take()
{
    const std::lock_guard<std::mutex> lock(mutex_);
    if (spare_.empty())
        return {};
    std::vector<double> storage = std::move(spare_.back());
    spare_.pop_back();
    return storage;
}

void BlockMatrixPool::giveBack(std::vector<double>&& storage)
{
    if (storage.capacity() == 0)
        return;
    const std::lock_guard<std::mutex> lock(mutex_);
    spare_.push_back(std::move(storage));
}

BlockAnalysis analyseBlock(const WorldCalls& world, const float* mid, int fs, const ProcessingBlock& block,
                           const F0Track& track, const std::vector<double>& targetF0,
                           const std::vector<double>& formantSemitones, bool withAperiodicity,
                           const std::atomic<bool>* cancel, BlockMatrixPool* pool)
{
    checkpoint(cancel);
    BlockAnalysis analysis;
    analysis.block = block;
    const size_t len = block.length();
    const int length = static_cast<int>(len);

    CheapTrickOption cheapTrickOption;
    InitializeCheapTrickOption(fs, &cheapTrickOption);
    cheapTrickOption.f0_floor = kLowestUsableHz;
    cheapTrickOption.fft_size = GetFFTSizeForCheapTrick(fs, &cheapTrickOption);
    analysis.fftSize = cheapTrickOption.fft_size;
    const size_t bins = static_cast<size_t>(analysis.fftSize / 2 + 1);

    const size_t frames = blockFrameCount(block, fs);
    analysis.frames = frames;
    std::vector<double> times(frames);
    analysis.measuredF0.resize(frames);
    analysis.targetF0.resize(frames);
    for (size_t j = 0; j < frames; ++j) {
        const size_t g = takeFrameOfBlockFrame(block, j, fs, track.frameCount());
        times[j] = static_cast<double>(j) * kFramePeriodSeconds;
        analysis.measuredF0[j] = track.f0[g];
        analysis.targetF0[j] = targetF0[g];
        if (!formantSemitones.empty())
            analysis.formantSemitones.push_back(formantSemitones[g]);
    }

    // The vocoder reads doubles: a copy of the block, not of the take.
    std::vector<double> samples;
    reserveLarge(samples, len);
    samples.assign(mid + block.start, mid + block.end);
    const double* x = samples.data();
    const int frameCount = static_cast<int>(frames);
    // CheapTrick and D4C write every row, so storage from the pool is not
    // cleared first (a call stopped early leaves rows unspecified either way).
    // Pooled storage is sized once for the longest block: a later, longer
    // block would otherwise move it to twice the size, faulting in fresh pages.
    const size_t pooledSize = pool != nullptr ? std::max(frames, longestBlockFrames(fs)) * bins : frames * bins;
    if (pool != nullptr)
        analysis.envelope = pool->take();
    reserveLarge(analysis.envelope, pooledSize);
    analysis.envelope.resize(frames * bins);
    std::vector<double*> envelopeRows = analysis.envelopeRows();
    // Blocks run side by side, so each call keeps to one thread.
    const VocoderRun run{cancel, 1};
    world.cheapTrick(x, length, fs, times.data(), analysis.measuredF0.data(), frameCount, &cheapTrickOption,
                     envelopeRows.data(), run);
    if (withAperiodicity) {
        if (pool != nullptr)
            analysis.aperiodicity = pool->take();
        reserveLarge(analysis.aperiodicity, pooledSize);
        analysis.aperiodicity.resize(frames * bins);
        std::vector<double*> aperiodicityRows = analysis.aperiodicityRows();
        D4COption d4cOption;
        InitializeD4COption(&d4cOption);
        world.d4c(x, length, fs, times.data(), analysis.measuredF0.data(), frameCount, analysis.fftSize,
                  &d4cOption, aperiodicityRows.data(), run);
    }
    checkpoint(cancel);
    return analysis;
}

void shiftSpectralEnvelope(double* row, size_t bins, double semitones)
{
    if (bins == 0)
        return;
    // Each new bin reads the old row between its two neighbouring bins on
    // the linear frequency grid it is sampled on (a log axis would only
    // change the weight between the same two bins, by less than a bin, and
    // has no place for 0 Hz), in log power, which keeps a formant's peak and
    // skirts in shape where power would fill the valleys.
    std::vector<double> logPower(bins);
    for (size_t k = 0; k < bins; ++k)
        logPower[k] = std::log(std::max(row[k], std::numeric_limits<double>::min()));
    const double ratio = std::exp2(semitones / 12.0);
    const double top = static_cast<double>(bins - 1);
    for (size_t k = 0; k < bins; ++k) {
        const double from = static_cast<double>(k) / ratio;
        if (from >= top) {
            row[k] = std::exp(logPower[bins - 1]);
            continue;
        }
        const size_t below = static_cast<size_t>(from);
        const double share = from - static_cast<double>(below);
        row[k] = std::exp((1.0 - share) * logPower[below] + share * logPower[below + 1]);
    }
}

std::vector<double> renderBlock(const WorldCalls& world, BlockAnalysis& analysis, const float* mid, int fs,
                                bool resynthesise, const std::atomic<bool>* cancel)
{
    const ProcessingBlock& block = analysis.block;
    std::vector<double> voice;
    reserveLarge(voice, block.length());
    voice.assign(block.length(), 0.0);
    if (resynthesise) {
        const size_t bins = static_cast<size_t>(analysis.fftSize / 2 + 1);
        for (size_t j = 0; j < analysis.formantSemitones.size(); ++j)
            if (analysis.formantSemitones[j] != 0.0)
                shiftSpectralEnvelope(analysis.envelope.data() + j * bins, bins, analysis.formantSemitones[j]);
        std::vector<double*> envelopeRows = analysis.envelopeRows();
        std::vector<double*> aperiodicityRows = analysis.aperiodicityRows();
        world.synthesis(analysis.targetF0.data(), static_cast<int>(analysis.frames), envelopeRows.data(),
                        aperiodicityRows.data(), analysis.fftSize, kFramePeriodMs, fs,
                        static_cast<int>(block.length()), voice.data(), VocoderRun{cancel, 1});
    } else {
        std::copy(mid + block.start, mid + block.end, voice.begin());
    }
    checkpoint(cancel);
    return voice;
}

BlockAccumulator::BlockAccumulator(const float* mid, size_t n, int fs, const F0Track& track,
                                   std::vector<ProcessingBlock> blocks, StereoAudio* output)
    : mid_(mid), n_(n), fs_(fs), blocks_(std::move(blocks)),
      output_(output)
{
    fraction_.resize(track.frameCount());
    for (size_t k = 0; k < fraction_.size(); ++k)
        fraction_[k] = localVoicedFractionOfFrame(track, k);
    output_->sampleRate = static_cast<uint32_t>(fs);
    reserveLarge(output_->samples, 2 * n);
    output_->samples.resize(2 * n);
}

void BlockAccumulator::add(size_t k, const std::vector<double>& voice)
{
    const ProcessingBlock& block = blocks_[k];
    if (block.end > written_ + sum_.size()) {
        sum_.resize(block.end - written_, 0.0);
        weight_.resize(block.end - written_, 0.0);
    }
    for (size_t j = 0; j < voice.size(); ++j) {
        const double w = blockWeight(block, j);
        sum_[block.start + j - written_] += voice[j] * w;
        weight_[block.start + j - written_] += w;
    }
    // Samples before the next block's start are whole.
    write(k + 1 < blocks_.size() ? blocks_[k + 1].start : n_);
}

void BlockAccumulator::write(size_t to)
{
    const size_t frames = fraction_.size();
    const uint32_t rate = static_cast<uint32_t>(fs_);
    for (size_t s = written_; s < to; ++s) {
        const size_t i = s - written_;
        const double f = frames > 0 ? fraction_[frameOfSample(s, rate, frames)] : 0.0;
        const float sample = joinedSample(sum_[i], weight_[i], mid_[s], f);
        output_->samples[2 * s] = sample;
        output_->samples[2 * s + 1] = sample;
    }
    const auto done = static_cast<std::ptrdiff_t>(to - written_);
    sum_.erase(sum_.begin(), sum_.begin() + done);
    weight_.erase(weight_.begin(), weight_.begin() + done);
    written_ = to;
}

size_t runProcessingBlocks(const WorldCalls& world, const float* mid, size_t n, int fs,
                           const F0Track& track, const std::vector<double>& targetF0,
                           const std::vector<double>& formantSemitones, const JobFlags& flags,
                           const ResonanceMeasurement& resonance, unsigned threads,
                           StereoAudio* output, std::atomic<float>* progress,
                           const std::atomic<bool>* cancel, std::vector<BlockEdges>* edges)
{
    const std::vector<ProcessingBlock> blocks = planProcessingBlocks(n, fs);
    const bool measuring = flags.cleaningOn && resonance.table != nullptr && resonance.totals != nullptr;
    const bool resynthesise = flags.resynthesises();
    BlockAccumulator accumulator(mid, n, fs, track, blocks, output);
    BlockMatrixPool matrices;

    const std::function<BlockOutput(size_t)> work = [&](size_t k) {
        // A voice that is neither resynthesised nor cleaned (only notes'
        // levels change) is the mid signal and needs no analysis.
        BlockAnalysis analysis;
        analysis.block = blocks[k];
        if (resynthesise || flags.cleaningOn)
            analysis = analyseBlock(world, mid, fs, blocks[k], track, targetF0, formantSemitones, resynthesise,
                                    cancel, &matrices);
        BlockOutput out;
        if (measuring) {
            std::vector<double*> rows = analysis.envelopeRows();
            BlockEnvelope envelope;
            envelope.power = rows.data();
            envelope.frames = analysis.frames;
            envelope.fftSize = analysis.fftSize;
            envelope.blockStart = blocks[k].start;
            envelope.ownStart = blocks[k].ownStart;
            // The last block owns every frame up to the take's end.
            envelope.ownEnd = k + 1 < blocks.size() ? blocks[k].ownEnd : SIZE_MAX;
            envelope.f0 = analysis.measuredF0.data();
            measureResonances(envelope, fs, resonance.cleanPercent, resonance.table, &out.totals);
        }
        out.voice = renderBlock(world, analysis, mid, fs, resynthesise, cancel);
        matrices.giveBack(std::move(analysis.envelope));
        matrices.giveBack(std::move(analysis.aperiodicity));
        return out;
    };
    size_t done = 0;
    if (edges != nullptr)
        edges->assign(blocks.size(), BlockEdges{});
    const std::function<void(size_t, BlockOutput&)> take = [&](size_t k, BlockOutput& out) {
        accumulator.add(k, out.voice);
        if (edges != nullptr)
            (*edges)[k] = blockEdgesOf(blocks, k, out.voice);
        if (measuring) {
            for (int b = 0; b < kBandCount; ++b) {
                resonance.totals->sumDb[b] += out.totals.sumDb[b];
                resonance.totals->count[b] += out.totals.count[b];
            }
        }
        ++done;
        reportProgress(progress, kAnalysisProgress.blocksFrom + (kAnalysisProgress.blocksTo - kAnalysisProgress.blocksFrom) *
                                     static_cast<float>(done) / static_cast<float>(blocks.size()));
    };
    runInOrder<BlockOutput>(blocks.size(), threads, work, take);
    return blocks.size();
}

BlockEdges blockEdgesOf(const std::vector<ProcessingBlock>& blocks, size_t k, const std::vector<double>& voice)
{
    const ProcessingBlock& block = blocks[k];
    BlockEdges edges;
    if (k > 0 && blocks[k - 1].end > block.start)
        edges.head.assign(voice.begin(), voice.begin() + static_cast<std::ptrdiff_t>(blocks[k - 1].end - block.start));
    if (k + 1 < blocks.size() && block.end > blocks[k + 1].start)
        edges.tail.assign(voice.begin() + static_cast<std::ptrdiff_t>(blocks[k + 1].start - block.start), voice.end());
    return edges;
}

std::pair<size_t, size_t> blockFrameRange(const ProcessingBlock& block, int fs, size_t frameCount)
{
    if (frameCount == 0)
        return {0, 0};
    return {takeFrameOfBlockFrame(block, 0, fs, frameCount),
            takeFrameOfBlockFrame(block, blockFrameCount(block, fs) - 1, fs, frameCount)};
}

std::vector<RenderedBlock> renderBlocksAgain(const WorldCalls& world, const float* mid, int fs,
                                             const std::vector<ProcessingBlock>& blocks,
                                             const std::vector<size_t>& which, const F0Track& track,
                                             const std::vector<double>& targetF0,
                                             const std::vector<double>& formantSemitones, bool resynthesise,
                                             unsigned threads, const std::atomic<bool>* cancel,
                                             std::atomic<float>* progress, float from, float to)
{
    std::vector<RenderedBlock> rendered;
    rendered.reserve(which.size());
    const std::function<RenderedBlock(size_t)> work = [&](size_t i) {
        // Without resynthesis the voice is the mid signal and needs no analysis.
        BlockAnalysis analysis;
        analysis.block = blocks[which[i]];
        if (resynthesise)
            analysis = analyseBlock(world, mid, fs, blocks[which[i]], track, targetF0, formantSemitones, true, cancel);
        RenderedBlock block;
        block.index = which[i];
        block.voice = renderBlock(world, analysis, mid, fs, resynthesise, cancel);
        return block;
    };
    const std::function<void(size_t, RenderedBlock&)> take = [&](size_t, RenderedBlock& block) {
        rendered.push_back(std::move(block));
        const float done = static_cast<float>(rendered.size()) / static_cast<float>(which.size());
        reportProgress(progress, from + (to - from) * done);
    };
    runInOrder<RenderedBlock>(which.size(), threads, work, take);
    return rendered;
}

std::vector<JoinedSpan> joinRenderedBlocks(const float* mid, size_t n, int fs, const F0Track& track,
                                           const std::vector<ProcessingBlock>& blocks,
                                           const std::vector<RenderedBlock>& rendered,
                                           const std::vector<BlockEdges>& edges)
{
    std::vector<const std::vector<double>*> voiceOf(blocks.size(), nullptr);
    for (const RenderedBlock& block : rendered)
        voiceOf[block.index] = &block.voice;
    const size_t frames = track.frameCount();
    const uint32_t rate = static_cast<uint32_t>(fs);
    // The voice of block m at sample s: its new voice when rendered, else the
    // edge it shares with the rendered neighbour.
    auto voiceAt = [&](size_t m, size_t s) {
        const ProcessingBlock& block = blocks[m];
        if (voiceOf[m] != nullptr)
            return (*voiceOf[m])[s - block.start];
        if (m > 0 && s < blocks[m - 1].end)
            return edges[m].head[s - block.start];
        return edges[m].tail[s - blocks[m + 1].start];
    };

    std::vector<JoinedSpan> spans;
    for (const RenderedBlock& rendition : rendered) {
        const size_t k = rendition.index;
        const ProcessingBlock& block = blocks[k];
        JoinedSpan span;
        span.start = block.start;
        span.samples.resize(block.length());
        for (size_t s = block.start; s < block.end && s < n; ++s) {
            // In block order, as BlockAccumulator adds them.
            double sum = 0.0, weight = 0.0;
            const size_t from = k > 0 && s < blocks[k - 1].end ? k - 1 : k;
            const size_t to = k + 1 < blocks.size() && s >= blocks[k + 1].start ? k + 1 : k;
            for (size_t m = from; m <= to; ++m) {
                const double w = blockWeight(blocks[m], s - blocks[m].start);
                sum += voiceAt(m, s) * w;
                weight += w;
            }
            const double f = frames > 0 ? localVoicedFractionOfFrame(track, frameOfSample(s, rate, frames)) : 0.0;
            span.samples[s - block.start] = joinedSample(sum, weight, mid[s], f);
        }
        spans.push_back(std::move(span));
    }
    return spans;
}

}  // namespace orv
