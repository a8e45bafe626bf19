#include "engine/pitch_correction.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace orv {
namespace {

constexpr double kLargestOffset = 1.5;      // semitones
constexpr size_t kMeanHalfWindow = 18;      // frames (+-90 ms)
constexpr double kFadeStep = 0.125;         // fade over 8 frames
constexpr double kDriftKeptShare = 0.8;     // of the expression setting
constexpr double kChangeThreshold = 0.001;  // semitones
constexpr int kHopSeconds = 8;
constexpr double kAccidentalReach = 0.3;    // semitones

// Index of the global frame nearest to block frame j of a block starting at
// sample start.
size_t globalFrameOf(size_t j, size_t start, int fs, size_t frames)
{
    const double position =
        static_cast<double>(j) * kFramePeriodSeconds + static_cast<double>(start) / fs;
    const double rounded = std::round(position * kFramesPerSecond);
    return std::min(static_cast<size_t>(rounded), frames - 1);
}

// The note a segment is pulled to: the semitone nearest its median when the
// median lies within kAccidentalReach of it (a note outside the scale sung on
// purpose stays where it was sung), else the nearest note of the scale.
int targetNote(double median, int tonic, int snappingScale)
{
    const double nearest = std::round(median);
    if (std::fabs(median - nearest) <= kAccidentalReach)
        return static_cast<int>(nearest);

    const long base = static_cast<long>(std::trunc(median));
    long best = base;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (long k = base - 12; k <= base + 12; ++k) {
        if (!scaleAllowsDegree(snappingScale, static_cast<int>(k - tonic)))
            continue;
        const double distance = std::fabs(static_cast<double>(k) - median);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = k;
        }
    }
    return static_cast<int>(best);
}

}  // namespace

PitchPlan planPitchCorrection(const F0Track& track, const EngineOptions& options)
{
    PitchPlan plan;
    plan.key = suggestKey(track, options.tonic, options.scale, options.autoKey);
    plan.segments = segmentNotes(track);
    plan.targetF0 = buildTargetCurve(track, plan.segments, plan.key.tonic, plan.key.snappingScale,
                                     options.tunePercent, options.naturalPercent, options.pitchOn);
    for (const NoteSegment& segment : plan.segments)
        plan.noteTargets.push_back(segmentTarget(segment, plan.key.tonic, plan.key.snappingScale,
                                                 options.tunePercent, options.pitchOn));
    return plan;
}

std::optional<int> segmentTarget(const NoteSegment& segment, int tonic, int snappingScale,
                                 double tune, bool pitchOn)
{
    if (!pitchOn || !(tune > 0.0) || segment.length() < kShortestCorrectedSegment)
        return std::nullopt;
    return targetNote(segment.medianNote, tonic, snappingScale);
}

std::vector<double> buildTargetCurve(const F0Track& track, const std::vector<NoteSegment>& segments,
                                     int tonic, int snappingScale, double tune, double natural,
                                     bool pitchOn)
{
    std::vector<double> target = track.f0;
    if (!pitchOn || !(tune > 0.0))
        return target;
    const double amount = tune * 0.01;
    const double expression = natural * 0.01;
    const double driftFactor = 1.0 - kDriftKeptShare * expression;
    const double vibratoFactor = 1.0 - expression;

    for (const NoteSegment& segment : segments) {
        const std::optional<int> note = segmentTarget(segment, tonic, snappingScale, tune, pitchOn);
        if (!note)
            continue;
        const double median = segment.medianNote;
        const double offset =
            std::clamp(static_cast<double>(*note) - median, -kLargestOffset, kLargestOffset);
        for (size_t u = segment.first; u <= segment.last; ++u) {
            const double m = segment.notes[u - segment.first];
            const size_t lo = std::max(segment.first, u >= kMeanHalfWindow ? u - kMeanHalfWindow : 0);
            const size_t hi = std::min(segment.last, u + kMeanHalfWindow);
            double sum = 0.0;
            for (size_t w = lo; w <= hi; ++w)
                sum += segment.notes[w - segment.first];
            const double mean = sum / static_cast<double>(hi - lo + 1);
            const double edge =
                static_cast<double>(std::min(u - segment.first + 1, segment.last + 1 - u));
            const double fade = std::min(edge * kFadeStep, 1.0);
            const double correction =
                amount * fade *
                (offset - driftFactor * (mean - median) - vibratoFactor * (m - mean));
            target[u] = noteFrequency(m + correction);
        }
    }
    return target;
}

bool needsPitchChange(const F0Track& track, const std::vector<double>& targetF0)
{
    for (size_t k = 0; k < track.frameCount(); ++k) {
        if (isVoiced(track.f0[k]) &&
            std::fabs(noteNumber(targetF0[k]) - noteNumber(track.f0[k])) > kChangeThreshold)
            return true;
    }
    return false;
}

double maxRequestedAdjustmentCents(const F0Track& track, const std::vector<double>& targetF0)
{
    double largest = 0.0;
    for (size_t k = 0; k < track.frameCount(); ++k) {
        if (isVoiced(track.f0[k]))
            largest = std::max(
                largest, std::fabs(noteNumber(targetF0[k]) - noteNumber(track.f0[k])) * 100.0);
    }
    return largest;
}

std::vector<ProcessingBlock> planProcessingBlocks(size_t n, int fs)
{
    const size_t hop = static_cast<size_t>(kHopSeconds) * static_cast<size_t>(fs);
    const size_t margin = static_cast<size_t>(fs / 4);
    std::vector<ProcessingBlock> blocks;
    for (size_t k = 0; k * hop < n; ++k) {
        ProcessingBlock block;
        block.index = k;
        block.ownStart = k * hop;
        block.ownEnd = std::min(block.ownStart + hop, n);
        block.start = block.ownStart > margin ? block.ownStart - margin : 0;
        block.end = std::min(n, block.ownStart + hop + margin);
        block.fadesIn = block.ownStart > margin;
        block.fadesOut = block.ownStart + hop + margin < n;
        blocks.push_back(block);
    }
    return blocks;
}

double blockWeight(const ProcessingBlock& block, size_t j, size_t margin)
{
    const double overlap = 2.0 * static_cast<double>(margin);
    const double position = static_cast<double>(j);
    const double length = static_cast<double>(block.length());
    double w = 1.0;
    if (block.fadesIn && position < overlap)
        w = std::min(position / overlap, 1.0);
    if (block.fadesOut && position > length - overlap)
        w = std::min((length - 1.0 - position) / overlap, w);
    return std::max(w, 0.0);
}

size_t runProcessingBlocks(const WorldCalls& world, const double* mid, size_t n, int fs,
                           const F0Track& track, const std::vector<double>& targetF0,
                           const JobFlags& flags, const ResonanceMeasurement& resonance,
                           BlockSums* sums, std::atomic<float>* progress,
                           const std::atomic<bool>* cancel)
{
    sums->output.assign(n, 0.0);
    sums->weight.assign(n, 0.0);
    const size_t frames = track.frameCount();
    const std::vector<ProcessingBlock> blocks = planProcessingBlocks(n, fs);
    const size_t margin = static_cast<size_t>(fs / 4);

    for (const ProcessingBlock& block : blocks) {
        checkpoint(cancel);
        const size_t len = block.length();
        const int length = static_cast<int>(len);

        CheapTrickOption cheapTrickOption;
        InitializeCheapTrickOption(fs, &cheapTrickOption);
        cheapTrickOption.f0_floor = kLowestUsableHz;
        cheapTrickOption.fft_size = GetFFTSizeForCheapTrick(fs, &cheapTrickOption);
        const int fftSize = cheapTrickOption.fft_size;
        const size_t bins = static_cast<size_t>(fftSize / 2 + 1);

        const size_t blockFrames = len * kFramesPerSecond / static_cast<size_t>(fs) + 1;
        std::vector<double> times(blockFrames), measured(blockFrames), wanted(blockFrames);
        for (size_t j = 0; j < blockFrames; ++j) {
            const size_t g = globalFrameOf(j, block.start, fs, frames);
            times[j] = static_cast<double>(j) * kFramePeriodSeconds;
            measured[j] = track.f0[g];
            wanted[j] = targetF0[g];
        }

        std::vector<double> envelope(blockFrames * bins, 0.0);
        std::vector<double*> envelopeRows(blockFrames);
        for (size_t j = 0; j < blockFrames; ++j)
            envelopeRows[j] = envelope.data() + j * bins;
        std::vector<double> aperiodicity;
        std::vector<double*> aperiodicityRows;

        const double* x = mid + block.start;
        const int frameCount = static_cast<int>(blockFrames);
        world.cheapTrick(x, length, fs, times.data(), measured.data(), frameCount,
                         &cheapTrickOption, envelopeRows.data());
        if (flags.needsPitchChange) {
            aperiodicity.assign(blockFrames * bins, 0.0);
            aperiodicityRows.resize(blockFrames);
            for (size_t j = 0; j < blockFrames; ++j)
                aperiodicityRows[j] = aperiodicity.data() + j * bins;
            D4COption d4cOption;
            InitializeD4COption(&d4cOption);
            world.d4c(x, length, fs, times.data(), measured.data(), frameCount, fftSize,
                      &d4cOption, aperiodicityRows.data());
        }
        checkpoint(cancel);

        if (flags.cleaningOn && resonance.table != nullptr && resonance.totals != nullptr) {
            BlockEnvelope blockEnvelope;
            blockEnvelope.power = envelopeRows.data();
            blockEnvelope.frames = blockFrames;
            blockEnvelope.fftSize = fftSize;
            blockEnvelope.blockStart = block.start;
            blockEnvelope.ownStart = block.ownStart;
            blockEnvelope.ownEnd = block.ownEnd;
            blockEnvelope.f0 = measured.data();
            measureResonances(blockEnvelope, fs, resonance.cleanPercent, resonance.table,
                              resonance.totals);
        }

        std::vector<double> y(len, 0.0);
        if (flags.needsPitchChange) {
            world.synthesis(wanted.data(), frameCount, envelopeRows.data(),
                            aperiodicityRows.data(), fftSize, kFramePeriodMs, fs, length,
                            y.data());
        } else {
            std::copy(x, x + len, y.begin());
        }
        checkpoint(cancel);

        for (size_t j = 0; j < len; ++j) {
            const double w = blockWeight(block, j, margin);
            sums->output[block.start + j] += y[j] * w;
            sums->weight[block.start + j] += w;
        }
        reportProgress(progress, static_cast<float>(block.end) * 0.68f / static_cast<float>(n) + 0.25f);
    }
    return blocks.size();
}

void blendVoiced(const BlockSums& sums, const double* mid, size_t n, const F0Track& track, int fs,
                 StereoAudio* output)
{
    const size_t frames = track.frameCount();
    std::vector<double> fraction(frames);
    for (size_t k = 0; k < frames; ++k)
        fraction[k] = localVoicedFractionOfFrame(track, k);
    output->samples.resize(2 * n);
    const uint32_t rate = static_cast<uint32_t>(fs);
    for (size_t s = 0; s < n; ++s) {
        const double v = sums.weight[s] > 1e-10 ? sums.output[s] / sums.weight[s] : mid[s];
        const double f = frames > 0 ? fraction[frameOfSample(s, rate, frames)] : 0.0;
        const double x = f * v + (1.0 - f) * mid[s];
        if (!std::isfinite(x))
            throw std::runtime_error(kMessageInvalidEngineAudio);
        const float sample = static_cast<float>(x);
        output->samples[2 * s] = sample;
        output->samples[2 * s + 1] = sample;
    }
}

}  // namespace orv
