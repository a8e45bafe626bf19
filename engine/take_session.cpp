#include "engine/take_session.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <stdexcept>

#include "engine/output_conditioning.h"
#include "engine/result_records.h"

namespace orv {
namespace {

// What the plan asks of the vocoder and the level: one rule for a job and a render.
void setVoiceFlags(const F0Track& track, const PitchPlan& plan, JobFlags* flags)
{
    flags->needsPitchChange = needsPitchChange(track, plan.targetF0);
    flags->shiftsFormants = !plan.formantSemitones.empty();
    flags->changesNoteLevel = !plan.gainDb.empty();
}

}  // namespace

EngineResult correctTakeWithEdits(StereoAudio take, const EngineOptions& options, const NoteEdits& edits,
                                  const WorldCalls& world, std::atomic<float>* progress,
                                  const std::atomic<bool>* cancel, EngineJobStats* stats, TakeAnalysis* kept)
{
    StageClock clock(stats);
    const size_t n = take.frameCount();
    const int fs = static_cast<int>(take.sampleRate);

    VoicePresence voice = checkVoicePresence(take);
    const float* mid = voice.mid.data();
    clock.lap("checkVoicePresence");
    const unsigned threads = std::max(options.threads, 1u);
    F0Track track = measureTakePitch(world, mid, n, fs, VocoderRun{cancel, threads});
    clock.lap("measureF0");
    checkpoint(cancel);
    reportProgress(progress, kAnalysisProgress.pitchMeasured);

    PitchPlan plan = planPitchCorrection(track, options, edits);
    clock.lap("planPitchCorrection");
    EngineResult result;
    // The take itself becomes the comparison copy.
    result.originalAudio = std::move(take);
    result.tonic = plan.key.tonic;
    result.scale = plan.key.scale;
    result.keyConfidence = static_cast<float>(plan.key.keyConfidence);
    checkEnoughVoice(track);
    clock.lap("checkEnoughVoice");

    JobFlags flags;
    setVoiceFlags(track, plan, &flags);
    flags.cleaningOn = options.cleanPercent > 0.0 && options.cleanOn;
    flags.rumbleDetected = detectRumble(mid, n, fs, voice.midEnergy);
    const double maxAdjustment = maxRequestedAdjustmentCents(track, plan.targetF0);
    clock.lap("detectRumble");

    BandDepthTable depthTable(flags.cleaningOn ? track.frameCount() : 0);
    BandTotals totals;
    size_t blockCount = 0;
    std::vector<BlockEdges> edges;
    std::vector<float> joined;
    if (flags.processed()) {
        ResonanceMeasurement resonance;
        if (flags.cleaningOn) {
            resonance.table = &depthTable;
            resonance.totals = &totals;
            resonance.cleanPercent = options.cleanPercent;
        }
        blockCount = runProcessingBlocks(world, mid, n, fs, track, plan.targetF0, plan.formantSemitones, flags,
                                         resonance, threads, &result.correctedAudio, progress,
                                         cancel, kept != nullptr ? &edges : nullptr);
        clock.lap("runProcessingBlocks");
        if (kept != nullptr) {
            // Both channels are the same; cleaning a render again starts from here.
            joined.resize(n);
            for (size_t i = 0; i < n; ++i)
                joined[i] = result.correctedAudio.samples[2 * i];
        }
    } else {
        result.correctedAudio = result.originalAudio;
    }

    std::vector<int> bands;
    if (flags.cleaningOn) {
        bands = selectResonanceBands(totals);
        applyResonanceCuts(bands, depthTable, fs, &result.correctedAudio);
        clock.lap("applyResonanceCuts");
        if (flags.rumbleDetected && n > 0) {
            applyRumbleFilter(&result.correctedAudio, fs, options.cleanPercent);
            clock.lap("applyRumbleFilter");
        }
    }
    result.bandPoints = buildBandPoints(bands, totals);
    const LevelMatch level = matchOutputLevel(&result.correctedAudio, &result.originalAudio, mid, n,
                                              flags.processed(), 1.0, plan.gainDb);
    const double gain = level.gain;
    clock.lap("matchOutputLevel");
    reportProgress(progress, kAnalysisProgress.finishing);
    checkpoint(cancel);

    result.notes = buildResultNotes(plan, mid, n, fs);
    // The last use of the mid signal in a job that keeps nothing: free it
    // before the result's pitch measurement makes its own.
    std::vector<float> keptMid;
    if (kept != nullptr)
        keptMid = std::move(voice.mid);
    std::vector<float>().swap(voice.mid);
    mid = nullptr;

    F0Track resultTrack =
        measureResultPitch(world, result.correctedAudio, fs, track, flags.processed(), cancel, threads);
    result.pitchPlotPoints = buildPitchPlotPoints(track, resultTrack);
    result.summary = buildSummary(maxAdjustment, flags.rumbleDetected, flags.cleaningOn,
                                  options.autoKey, plan.key.keyConfidence);
    clock.lap("measureResultPitch");

    if (stats != nullptr) {
        stats->engineRate = static_cast<uint32_t>(fs);
        stats->frameCount = n;
        stats->pitchFrameCount = track.frameCount();
        stats->blockCount = blockCount;
        stats->flags = flags;
        stats->maxRequestedAdjustmentCents = maxAdjustment;
        stats->outputGain = gain;
        stats->noteEdits = edits.notes.size();
        stats->ignoredNoteEdits = plan.ignoredEdits;
    }
    if (kept != nullptr) {
        kept->options = options;
        kept->fs = fs;
        kept->n = n;
        kept->mid = std::move(keptMid);
        kept->track = std::move(track);
        kept->plan = std::move(plan);
        kept->flags = flags;
        kept->blocks = planProcessingBlocks(n, fs);
        kept->edges = std::move(edges);
        kept->voice = std::move(joined);
        kept->bands = std::move(bands);
        kept->depthTable = std::move(depthTable);
        kept->outputGain = gain;
        kept->comparisonScale = level.comparisonScale;
        kept->resultTrack = std::move(resultTrack);
        kept->edits = edits;
    }
    reportProgress(progress, 1.0f);
    return result;
}

namespace {

// One run of neighbouring rendered blocks: the samples whose voice changed.
struct ChangedSpan {
    size_t start = 0;  // sample
    size_t end = 0;    // one past the last sample
};

std::vector<ChangedSpan> changedSpans(const std::vector<ProcessingBlock>& blocks, const std::vector<size_t>& which)
{
    std::vector<ChangedSpan> spans;
    for (size_t i = 0; i < which.size(); ++i) {
        const ProcessingBlock& block = blocks[which[i]];
        if (i > 0 && which[i] == which[i - 1] + 1)
            spans.back().end = block.end;
        else
            spans.push_back({block.start, block.end});
    }
    return spans;
}

// Blocks whose analysis reads a frame where the two per-frame curves differ;
// an empty curve is 0 at every frame.
std::vector<size_t> blocksWhereCurvesDiffer(const TakeAnalysis& analysis, const std::vector<double>& before,
                                            const std::vector<double>& after)
{
    auto at = [](const std::vector<double>& curve, size_t f) { return curve.empty() ? 0.0 : curve[f]; };
    std::vector<size_t> which;
    const size_t frames = analysis.track.frameCount();
    for (const ProcessingBlock& block : analysis.blocks) {
        const auto [first, last] = blockFrameRange(block, analysis.fs, frames);
        for (size_t f = first; f <= last && f < frames; ++f) {
            if (at(before, f) != at(after, f)) {
                which.push_back(block.index);
                break;
            }
        }
    }
    return which;
}

// Block indices in either increasing list, increasing, each once.
std::vector<size_t> eitherBlocks(const std::vector<size_t>& a, const std::vector<size_t>& b)
{
    std::vector<size_t> both;
    std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(both));
    return both;
}

// The output of samples from..to-1 before cleaning: the new spans where
// rendered, else the kept voice.
StereoAudio voiceBetween(const TakeAnalysis& analysis, const std::vector<JoinedSpan>& joined, size_t from, size_t to)
{
    StereoAudio audio;
    audio.sampleRate = static_cast<uint32_t>(analysis.fs);
    audio.samples.resize(2 * (to - from));
    std::vector<float> mono(analysis.voice.begin() + static_cast<std::ptrdiff_t>(from),
                            analysis.voice.begin() + static_cast<std::ptrdiff_t>(to));
    for (const JoinedSpan& span : joined) {
        const size_t a = std::max(span.start, from);
        const size_t b = std::min(span.start + span.samples.size(), to);
        for (size_t s = a; s < b; ++s)
            mono[s - from] = span.samples[s - span.start];
    }
    for (size_t i = 0; i < mono.size(); ++i) {
        audio.samples[2 * i] = mono[i];
        audio.samples[2 * i + 1] = mono[i];
    }
    return audio;
}

void cleanBetween(const TakeAnalysis& analysis, const JobFlags& flags, size_t from, StereoAudio* audio)
{
    if (!flags.cleaningOn)
        return;
    applyResonanceCuts(analysis.bands, analysis.depthTable, analysis.fs, audio, from);
    if (flags.rumbleDetected && analysis.n > 0)
        applyRumbleFilter(audio, analysis.fs, analysis.options.cleanPercent);
}

void applyGain(StereoAudio* audio, double gain)
{
    for (float& sample : audio->samples) {
        if (!std::isfinite(sample))
            throw std::runtime_error(kMessageInvalidCleaning);
        sample = static_cast<float>(static_cast<double>(sample) * gain);
    }
}

// F0 of the output between whole seconds around samples start..end-1, written
// into the frames of that span in track; the caller checks its cancel flag next.
void measureResultPitchAround(const WorldCalls& world, const StereoAudio& output, int fs, ChangedSpan span,
                              const VocoderRun& run, F0Track* track)
{
    const size_t second = static_cast<size_t>(fs);
    const size_t n = output.frameCount();
    // Whole seconds keep Harvest's frames on the take's frame clock.
    const size_t from = (span.start / second >= 1 ? span.start / second - 1 : 0) * second;
    const size_t to = std::min(n, (span.end / second + 2) * second);
    std::vector<double> o(to - from);
    for (size_t i = from; i < to; ++i) {
        const float sum = output.samples[2 * i] + output.samples[2 * i + 1];
        o[i - from] = static_cast<double>(sum) * 0.5;
    }
    const F0Track measured = measureF0(world, o.data(), o.size(), fs, run);
    const size_t offset = from / second * kFramesPerSecond;
    const size_t frames = track->frameCount();
    const size_t first = frameOfSample(span.start, static_cast<uint32_t>(fs), frames);
    const size_t last = frameOfSample(span.end - 1, static_cast<uint32_t>(fs), frames);
    for (size_t f = first; f <= last && f - offset < measured.frameCount(); ++f)
        track->f0[f] = measured.f0[f - offset];
}

}  // namespace

RenderOutcome renderTakeAgain(const TakeAnalysis& a, const NoteEdits& edits, const EngineResult& previous,
                              const WorldCalls& world, std::atomic<float>* progress,
                              const std::atomic<bool>* cancel, EngineJobStats* stats)
{
    StageClock clock(stats);
    if (previous.correctedAudio.frameCount() != a.n || previous.originalAudio.frameCount() != a.n)
        throw std::invalid_argument("renderTakeAgain: previous is not a result of this analysis");
    checkpoint(cancel);
    reportProgress(progress, kRenderProgress.started);
    const float* mid = a.mid.data();

    RenderOutcome outcome;
    TakeRevision& revision = outcome.revision;
    revision.plan = a.plan;
    planNoteTargets(a.track, a.options, edits, &revision.plan);
    const PitchPlan& plan = revision.plan;
    JobFlags flags = a.flags;
    setVoiceFlags(a.track, plan, &flags);
    const double maxAdjustment = maxRequestedAdjustmentCents(a.track, plan.targetF0);
    // Switching resynthesis on or off changes every block.
    const bool everyBlock = flags.resynthesises() != a.flags.resynthesises() || a.voice.empty();
    std::vector<size_t> which;    // blocks to render, none when nothing is processed
    std::vector<size_t> changed;  // blocks whose output changes: rendered, or with a note's level changed
    if (flags.processed() && everyBlock) {
        for (const ProcessingBlock& block : a.blocks)
            which.push_back(block.index);
        changed = which;
    } else if (flags.processed()) {
        which = eitherBlocks(blocksWhereCurvesDiffer(a, a.plan.targetF0, plan.targetF0),
                             blocksWhereCurvesDiffer(a, a.plan.formantSemitones, plan.formantSemitones));
        // A note's level is set after cleaning, on the kept voice.
        changed = eitherBlocks(which, blocksWhereCurvesDiffer(a, a.plan.gainDb, plan.gainDb));
    }
    clock.lap("planPitchCorrection");

    const unsigned threads = std::max(a.options.threads, 1u);
    std::vector<RenderedBlock> rendered =
        renderBlocksAgain(world, mid, a.fs, a.blocks, which, a.track, plan.targetF0, plan.formantSemitones,
                          flags.resynthesises(), threads, cancel, progress, kRenderProgress.blocksFrom,
                          kRenderProgress.blocksTo);
    const bool someBlocks = flags.processed() && !everyBlock;
    std::vector<JoinedSpan> joined =
        someBlocks ? joinRenderedBlocks(mid, a.n, a.fs, a.track, a.blocks, rendered, a.edges)
                   : std::vector<JoinedSpan>{};
    clock.lap("renderBlocksAgain");
    reportProgress(progress, kRenderProgress.blocksTo);

    EngineResult& result = outcome.result;
    result.originalAudio = previous.originalAudio;
    result.bandPoints = previous.bandPoints;
    result.tonic = previous.tonic;
    result.scale = previous.scale;
    result.keyConfidence = previous.keyConfidence;
    revision.outputGain = a.outputGain;
    revision.comparisonScale = a.comparisonScale;
    revision.resultTrack = a.resultTrack;
    const std::vector<ChangedSpan> spans = changedSpans(a.blocks, changed);
    // The level is matched again over the whole take, the comparison copy with it.
    auto matchLevelAgain = [&](StereoAudio* output, bool processed) {
        const LevelMatch level =
            matchOutputLevel(output, &result.originalAudio, mid, a.n, processed, a.comparisonScale, plan.gainDb);
        revision.outputGain = level.gain;
        revision.comparisonScale = level.comparisonScale;
    };

    if (!flags.processed()) {
        revision.voiceChange = TakeRevision::Voice::Cleared;
        if (a.flags.processed()) {
            result.correctedAudio.sampleRate = static_cast<uint32_t>(a.fs);
            result.correctedAudio.samples.resize(2 * a.n);
            for (size_t i = 0; i < a.n; ++i) {
                result.correctedAudio.samples[2 * i] = a.mid[i];
                result.correctedAudio.samples[2 * i + 1] = a.mid[i];
            }
            matchLevelAgain(&result.correctedAudio, false);
        } else {
            result.correctedAudio = previous.correctedAudio;
        }
        revision.resultTrack = a.track;
    } else if (everyBlock) {
        // Joined as the full job joins, from fresh edges.
        revision.voiceChange = TakeRevision::Voice::Whole;
        StereoAudio output;
        BlockAccumulator accumulator(mid, a.n, a.fs, a.track, a.blocks, &output);
        revision.edges.resize(a.blocks.size());
        for (const RenderedBlock& block : rendered) {
            accumulator.add(block.index, block.voice);
            revision.edges[block.index] = blockEdgesOf(a.blocks, block.index, block.voice);
        }
        revision.wholeVoice.resize(a.n);
        for (size_t i = 0; i < a.n; ++i)
            revision.wholeVoice[i] = output.samples[2 * i];
        cleanBetween(a, flags, 0, &output);
        matchLevelAgain(&output, true);
        result.correctedAudio = std::move(output);
        checkpoint(cancel);
        revision.resultTrack = measureResultPitch(world, result.correctedAudio, a.fs, a.track, true, cancel, threads);
    } else {
        const size_t settle = static_cast<size_t>(a.fs / 2);
        std::vector<StereoAudio> parts;  // per span: cleaned, with the notes' gains, before the output gain
        bool tooLoud = false;
        for (const ChangedSpan& span : spans) {
            const size_t from = span.start > settle ? span.start - settle : 0;
            const size_t to = std::min(a.n, span.end + settle);
            StereoAudio part = voiceBetween(a, joined, from, to);
            cleanBetween(a, flags, from, &part);
            part.samples.erase(part.samples.begin(),
                               part.samples.begin() + static_cast<std::ptrdiff_t>(2 * (span.start - from)));
            applyNoteGains(&part, span.start, plan.gainDb);
            for (const float sample : part.samples)
                tooLoud = tooLoud || std::fabs(static_cast<double>(sample) * a.outputGain) > kOutputPeakCeiling;
            parts.push_back(std::move(part));
        }
        if (tooLoud) {
            // The kept gain would lift a changed note above the ceiling:
            // match the level again over the whole take, as the full job does.
            StereoAudio whole = voiceBetween(a, joined, 0, a.n);
            cleanBetween(a, flags, 0, &whole);
            matchLevelAgain(&whole, true);
            result.correctedAudio = std::move(whole);
        } else {
            result.correctedAudio = previous.correctedAudio;
            for (size_t i = 0; i < spans.size(); ++i) {
                applyGain(&parts[i], a.outputGain);
                std::copy(parts[i].samples.begin(), parts[i].samples.end(),
                          result.correctedAudio.samples.begin() + static_cast<std::ptrdiff_t>(2 * spans[i].start));
            }
        }
        for (const RenderedBlock& block : rendered) {
            revision.renderedBlocks.push_back(block.index);
            revision.edges.push_back(blockEdgesOf(a.blocks, block.index, block.voice));
        }
        revision.voiceSpans = std::move(joined);
        clock.lap("cleanChangedSpans");
        for (const ChangedSpan& span : spans) {
            checkpoint(cancel);
            measureResultPitchAround(world, result.correctedAudio, a.fs, span, VocoderRun{cancel, threads},
                                     &revision.resultTrack);
        }
        checkpoint(cancel);
    }
    clock.lap("measureResultPitch");
    reportProgress(progress, kRenderProgress.finishing);

    result.notes = buildResultNotes(plan, mid, a.n, a.fs);
    result.pitchPlotPoints = buildPitchPlotPoints(a.track, revision.resultTrack);
    result.summary = buildSummary(maxAdjustment, flags.rumbleDetected, flags.cleaningOn, a.options.autoKey,
                                  plan.key.keyConfidence);

    if (stats != nullptr) {
        stats->engineRate = static_cast<uint32_t>(a.fs);
        stats->frameCount = a.n;
        stats->pitchFrameCount = a.track.frameCount();
        stats->blockCount = rendered.size();
        stats->flags = flags;
        stats->maxRequestedAdjustmentCents = maxAdjustment;
        stats->outputGain = revision.outputGain;
        stats->noteEdits = edits.notes.size();
        stats->ignoredNoteEdits = plan.ignoredEdits;
    }
    revision.flags = flags;
    revision.edits = edits;
    reportProgress(progress, 1.0f);
    return outcome;
}

RenderOutcome renderTakeAgain(const TakeAnalysis& analysis, const NoteEdits& edits, const EngineResult& previous,
                              std::atomic<float>* progress, const std::atomic<bool>* cancel)
{
    return renderTakeAgain(analysis, edits, previous, worldLibraryCalls(), progress, cancel, nullptr);
}

void applyTakeRevision(TakeAnalysis* analysis, TakeRevision&& revision) noexcept
{
    TakeAnalysis& a = *analysis;
    switch (revision.voiceChange) {
    case TakeRevision::Voice::Cleared:
        a.voice.clear();
        a.edges.clear();
        break;
    case TakeRevision::Voice::Whole:
        a.voice = std::move(revision.wholeVoice);
        a.edges = std::move(revision.edges);
        break;
    case TakeRevision::Voice::Spans:
        for (const JoinedSpan& span : revision.voiceSpans)
            std::copy(span.samples.begin(), span.samples.end(), a.voice.begin() + static_cast<std::ptrdiff_t>(span.start));
        for (size_t i = 0; i < revision.renderedBlocks.size(); ++i)
            a.edges[revision.renderedBlocks[i]] = std::move(revision.edges[i]);
        break;
    }
    a.plan = std::move(revision.plan);
    a.flags = revision.flags;
    a.outputGain = revision.outputGain;
    a.comparisonScale = revision.comparisonScale;
    a.resultTrack = std::move(revision.resultTrack);
    a.edits = std::move(revision.edits);
}

}  // namespace orv
