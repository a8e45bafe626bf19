#include "engine/processing_blocks.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <future>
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

std::vector<double*> rowsOf(std::vector<double>& matrix, size_t frames, size_t firstRow, int fftSize)
{
    std::vector<double*> rows(frames, nullptr);
    const size_t width = static_cast<size_t>(fftSize / 2 + 1);
    const size_t count = matrix.size() / width;
    for (size_t j = 0; j < count && firstRow + j < frames; ++j)
        rows[firstRow + j] = matrix.data() + j * width;
    return rows;
}

// Frames of a block with its own part whole and both margins.
size_t longestBlockFrames(int fs)
{
    const size_t length = static_cast<size_t>(kHopSeconds) * static_cast<size_t>(fs) + 2 * blockMargin(fs);
    return length * kFramesPerSecond / static_cast<size_t>(fs) + 1;
}

// Samples from..to-1 of the block's voice: Synthesis of the analysed rows
// at the target F0, the rows with a formant shift shifted first, when
// resynthesise, else a copy of mid.
std::vector<double> renderVoice(const WorldCalls& world, BlockAnalysis& analysis, const float* mid, int fs,
                                bool resynthesise, size_t from, size_t to, const std::atomic<bool>* cancel,
                                unsigned threads = 1)
{
    const ProcessingBlock& block = analysis.block;
    std::vector<double> voice;
    reserveLarge(voice, to - from);
    voice.assign(to - from, 0.0);
    if (resynthesise) {
        const size_t bins = static_cast<size_t>(analysis.fftSize / 2 + 1);
        const size_t rows = analysis.envelope.size() / bins;
        for (size_t r = 0; r < rows; ++r) {
            const size_t j = analysis.firstRow + r;
            if (j < analysis.formantSemitones.size() && analysis.formantSemitones[j] != 0.0)
                shiftSpectralEnvelope(analysis.envelope.data() + r * bins, bins, analysis.formantSemitones[j]);
        }
        std::vector<double*> envelopeRows = analysis.envelopeRows();
        std::vector<double*> aperiodicityRows = analysis.aperiodicityRows();
        auto synthesise = [&](size_t a, size_t b) {
            world.synthesis(analysis.targetF0.data(), static_cast<int>(analysis.frames), envelopeRows.data(),
                            aperiodicityRows.data(), analysis.fftSize, kFramePeriodMs, fs,
                            static_cast<int>(block.length()), static_cast<int>(a), static_cast<int>(b),
                            voice.data() + (a - from), VocoderRun{cancel, 1});
        };
        // A span renders alone as the whole would: the second half may go
        // to a thread of its own, waited for (and its failure rethrown) by
        // get(), or by the future's destructor if the first half fails.
        const size_t middle = from + (to - from) / 2;
        std::future<void> second;
        if (threads > 1 && middle > from)
            second = startBeside([&] { synthesise(middle, to); });
        synthesise(from, second.valid() ? middle : to);
        if (second.valid())
            second.get();
    } else {
        std::copy(mid + block.start + from, mid + block.start + to, voice.begin());
    }
    checkpoint(cancel);
    return voice;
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

int blockFftSize(int fs)
{
    CheapTrickOption option;
    InitializeCheapTrickOption(fs, &option);
    option.f0_floor = kLowestUsableHz;
    return GetFFTSizeForCheapTrick(fs, &option);
}

std::vector<double*> BlockAnalysis::envelopeRows() { return rowsOf(envelope, frames, firstRow, fftSize); }

std::vector<double*> BlockAnalysis::aperiodicityRows() { return rowsOf(aperiodicity, frames, firstRow, fftSize); }

FrameRange blockFramesForSpan(const ProcessingBlock& block, size_t from, size_t to, int fs)
{
    const size_t reach = static_cast<size_t>(SynthesisReach(blockFftSize(fs))) + 1;
    const size_t rate = static_cast<size_t>(fs);
    const size_t first = from > reach ? (from - reach) * kFramesPerSecond / rate : 0;
    const size_t last = std::min(to + reach, block.length()) * kFramesPerSecond / rate + 2;
    // One frame more on each side for the rounding of pulse positions.
    return {first > 0 ? first - 1 : 0, std::min(last, blockFrameCount(block, fs) - 1)};
}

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
                           const std::atomic<bool>* cancel, BlockMatrixPool* pool, FrameRange rows,
                           unsigned threads)
{
    checkpoint(cancel);
    BlockAnalysis analysis;
    analysis.block = block;
    const size_t len = block.length();
    const int length = static_cast<int>(len);

    CheapTrickOption cheapTrickOption;
    InitializeCheapTrickOption(fs, &cheapTrickOption);
    cheapTrickOption.f0_floor = kLowestUsableHz;
    cheapTrickOption.fft_size = blockFftSize(fs);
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

    // Each frame's rows depend on the block's samples around it and on its
    // F0, D4C's also on its neighbours' F0: one more frame on each side of a
    // range keeps the range's rows exact (the extra rows' aperiodicity may
    // not be).
    const size_t last = std::min(rows.last, frames - 1);
    const size_t first = std::min(rows.first, last);
    analysis.firstRow = first > 0 ? first - 1 : 0;
    const size_t count = std::min(last + 2, frames) - analysis.firstRow;
    const size_t at = analysis.firstRow;

    // The vocoder reads doubles: a copy of the block, not of the take.
    std::vector<double> samples;
    reserveLarge(samples, len);
    samples.assign(mid + block.start, mid + block.end);
    const double* x = samples.data();
    const int frameCount = static_cast<int>(count);
    // CheapTrick and D4C write every row, so storage from the pool is not
    // cleared first (a call stopped early leaves rows unspecified either way).
    // Pooled storage is sized once for the longest block: a later, longer
    // block would otherwise move it to twice the size, faulting in fresh pages.
    const size_t pooledSize = pool != nullptr ? std::max(frames, longestBlockFrames(fs)) * bins : count * bins;
    if (pool != nullptr)
        analysis.envelope = pool->take();
    reserveLarge(analysis.envelope, pooledSize);
    analysis.envelope.resize(count * bins);
    std::vector<double*> envelopeRows = analysis.envelopeRows();
    const VocoderRun run{cancel, threads};
    world.cheapTrick(x, length, fs, times.data() + at, analysis.measuredF0.data() + at, frameCount,
                     &cheapTrickOption, envelopeRows.data() + at, run);
    if (withAperiodicity) {
        if (pool != nullptr)
            analysis.aperiodicity = pool->take();
        reserveLarge(analysis.aperiodicity, pooledSize);
        analysis.aperiodicity.resize(count * bins);
        std::vector<double*> aperiodicityRows = analysis.aperiodicityRows();
        D4COption d4cOption;
        InitializeD4COption(&d4cOption);
        world.d4c(x, length, fs, times.data() + at, analysis.measuredF0.data() + at, frameCount, analysis.fftSize,
                  &d4cOption, aperiodicityRows.data() + at, run);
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
                                bool resynthesise, const std::atomic<bool>* cancel, unsigned threads)
{
    return renderVoice(world, analysis, mid, fs, resynthesise, 0, analysis.block.length(), cancel, threads);
}

BlockAccumulator::BlockAccumulator(const float* mid, size_t n, int fs, const F0Track& track,
                                   std::vector<ProcessingBlock> blocks, StereoAudio* output)
    : mid_(mid), n_(n), fs_(fs), blocks_(std::move(blocks)),
      output_(output)
{
    fraction_.resize(track.frameCount());
    for (size_t k = 0; k < fraction_.size(); ++k)
        fraction_[k] = localVoicedFractionOfFrame(track, k);
    // The pending crossfade is never longer than a block: storage sized once.
    size_t longest = 0;
    for (const ProcessingBlock& block : blocks_)
        longest = std::max(longest, block.length());
    sum_.reserve(longest);
    weight_.reserve(longest);
    output_->sampleRate = static_cast<uint32_t>(fs);
    // Written in order as the blocks come: no clearing of a whole take first.
    output_->samples.clear();
    reserveLarge(output_->samples, 2 * n);
}

void BlockAccumulator::add(size_t k, const std::vector<double>& voice)
{
    const ProcessingBlock& block = blocks_[k];
    if (block.end > written_ + sum_.size()) {
        sum_.resize(block.end - written_, 0.0);
        weight_.resize(block.end - written_, 0.0);
    }
    // Weight 1 between the fades: only the fades need blockWeight.
    const size_t length = voice.size();
    const size_t overlap = 2 * block.margin;
    const size_t fadeInEnd = block.fadesIn ? std::min(overlap, length) : 0;
    const size_t fadeOutFrom = !block.fadesOut ? length : length > overlap ? length - overlap + 1 : 0;
    const size_t fadeOutStart = std::max(fadeOutFrom, fadeInEnd);
    double* sum = sum_.data() + (block.start - written_);
    double* weight = weight_.data() + (block.start - written_);
    for (size_t j = 0; j < fadeInEnd; ++j) {
        const double w = blockWeight(block, j);
        sum[j] += voice[j] * w;
        weight[j] += w;
    }
    for (size_t j = fadeInEnd; j < std::min(fadeOutStart, length); ++j) {
        sum[j] += voice[j];
        weight[j] += 1.0;
    }
    for (size_t j = fadeOutStart; j < length; ++j) {
        const double w = blockWeight(block, j);
        sum[j] += voice[j] * w;
        weight[j] += w;
    }
    // Samples before the next block's start are whole.
    write(k + 1 < blocks_.size() ? blocks_[k + 1].start : n_);
}

void BlockAccumulator::write(size_t to)
{
    const size_t frames = fraction_.size();
    const uint32_t rate = static_cast<uint32_t>(fs_);
    for (size_t s = written_; s < to;) {
        // One frame's samples at a time: the frame's first sample is the
        // first whose frameOfSample reaches it; the last frame runs to the end.
        const size_t frame = frameOfSample(s, rate, frames);
        const size_t frameEnd = frame + 1 < frames ? std::min<size_t>(to, firstSampleOfFrame(frame + 1, rate)) : to;
        const double f = frames > 0 ? fraction_[frame] : 0.0;
        for (; s < frameEnd; ++s) {
            const size_t i = s - written_;
            const float sample = joinedSample(sum_[i], weight_[i], mid_[s], f);
            output_->samples.push_back(sample);
            output_->samples.push_back(sample);
        }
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
                           StereoAudio* output, std::atomic<float>* progress, float from, float to,
                           const std::atomic<bool>* cancel, std::vector<BlockEdges>* edges)
{
    const std::vector<ProcessingBlock> blocks = planProcessingBlocks(n, fs);
    const bool measuring = flags.cleaningOn && resonance.table != nullptr && resonance.totals != nullptr;
    const bool resynthesise = flags.resynthesises();
    BlockAccumulator accumulator(mid, n, fs, track, blocks, output);
    BlockMatrixPool matrices;

    const std::function<BlockOutput(size_t)> work = [&](size_t k) {
        // Blocks run side by side, one thread each, until no more blocks are
        // left to start than there are threads: the last ones share out
        // their frames and spans, so no thread waits idle for them.
        const unsigned blockThreads = blocks.size() - k <= threads ? threads : 1;
        // A voice that is not resynthesised is the mid signal and needs no
        // analysis unless its resonances are measured.
        BlockAnalysis analysis;
        analysis.block = blocks[k];
        if (resynthesise || measuring)
            analysis = analyseBlock(world, mid, fs, blocks[k], track, targetF0, formantSemitones, resynthesise,
                                    cancel, &matrices, FrameRange{}, blockThreads);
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
        out.voice = renderBlock(world, analysis, mid, fs, resynthesise, cancel, blockThreads);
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
        reportProgress(progress, from + (to - from) * static_cast<float>(done) / static_cast<float>(blocks.size()));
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
                                             const std::vector<BlockSpan>& which, const F0Track& track,
                                             const std::vector<double>& targetF0,
                                             const std::vector<double>& formantSemitones, bool resynthesise,
                                             unsigned threads, const std::atomic<bool>* cancel,
                                             std::atomic<float>* progress, float from, float to)
{
    std::vector<RenderedBlock> rendered;
    rendered.reserve(which.size());
    const std::function<RenderedBlock(size_t)> work = [&](size_t i) {
        const BlockSpan& span = which[i];
        const ProcessingBlock& block = blocks[span.index];
        // Without resynthesis the voice is the mid signal and needs no analysis.
        BlockAnalysis analysis;
        analysis.block = block;
        if (resynthesise)
            analysis = analyseBlock(world, mid, fs, block, track, targetF0, formantSemitones, true, cancel, nullptr,
                                    blockFramesForSpan(block, span.from, span.to, fs));
        RenderedBlock rendition;
        rendition.index = span.index;
        rendition.from = span.from;
        rendition.voice = renderVoice(world, analysis, mid, fs, resynthesise, span.from, span.to, cancel);
        return rendition;
    };
    const std::function<void(size_t, RenderedBlock&)> take = [&](size_t, RenderedBlock& rendition) {
        rendered.push_back(std::move(rendition));
        const float done = static_cast<float>(rendered.size()) / static_cast<float>(which.size());
        reportProgress(progress, from + (to - from) * done);
    };
    runInOrder<RenderedBlock>(which.size(), threads, work, take);
    return rendered;
}

BlockEdges blockEdgesAfter(const std::vector<ProcessingBlock>& blocks, const RenderedBlock& rendered,
                           BlockEdges kept)
{
    const ProcessingBlock& block = blocks[rendered.index];
    const size_t spanEnd = rendered.from + rendered.voice.size();
    // Block sample `first` of the block's voice is edge[0].
    auto overwrite = [&](std::vector<double>& edge, size_t first) {
        const size_t a = std::max(rendered.from, first);
        const size_t b = std::min(spanEnd, first + edge.size());
        for (size_t j = a; j < b; ++j)
            edge[j - first] = rendered.voice[j - rendered.from];
    };
    overwrite(kept.head, 0);
    if (rendered.index + 1 < blocks.size())
        overwrite(kept.tail, blocks[rendered.index + 1].start - block.start);
    return kept;
}

std::vector<JoinedSpan> joinRenderedBlocks(const float* mid, size_t n, int fs, const F0Track& track,
                                           const std::vector<ProcessingBlock>& blocks,
                                           const std::vector<RenderedBlock>& rendered,
                                           const std::vector<BlockEdges>& edges)
{
    std::vector<const RenderedBlock*> renditionOf(blocks.size(), nullptr);
    for (const RenderedBlock& rendition : rendered)
        renditionOf[rendition.index] = &rendition;
    const size_t frames = track.frameCount();
    const uint32_t rate = static_cast<uint32_t>(fs);
    // The voice of block m at sample s: its new voice where rendered, else
    // the edge it shares with the neighbour being joined.
    auto voiceAt = [&](size_t m, size_t s) {
        const ProcessingBlock& block = blocks[m];
        const size_t j = s - block.start;
        if (const RenderedBlock* rendition = renditionOf[m];
            rendition != nullptr && j >= rendition->from && j < rendition->from + rendition->voice.size())
            return rendition->voice[j - rendition->from];
        if (m > 0 && s < blocks[m - 1].end)
            return edges[m].head[j];
        return edges[m].tail[s - blocks[m + 1].start];
    };

    std::vector<JoinedSpan> spans;
    for (const RenderedBlock& rendition : rendered) {
        const size_t k = rendition.index;
        const ProcessingBlock& block = blocks[k];
        JoinedSpan span;
        span.start = block.start + rendition.from;
        const size_t end = std::min(span.start + rendition.voice.size(), n);
        span.samples.resize(end - span.start);
        for (size_t s = span.start; s < end; ++s) {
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
            span.samples[s - span.start] = joinedSample(sum, weight, mid[s], f);
        }
        spans.push_back(std::move(span));
    }
    return spans;
}

}  // namespace orv
