#include "engine/engine.h"

#include <algorithm>
#include <cmath>
#include <future>
#include <memory>
#include <stdexcept>

#include "audio_files/wav_read.h"
#include "engine/job.h"
#include "engine/key_suggestion.h"
#include "engine/output_conditioning.h"
#include "engine/pitch_correction.h"
#include "engine/pitch_tracking.h"
#include "engine/processing_blocks.h"
#include "engine/resonance_cleaning.h"
#include "engine/result_records.h"
#include "engine/take_session.h"
#include "engine/world_adapter.h"

namespace orv {

const char* const kMessageInvalidSetting = "Control no valido.";
const char* const kMessageCancelled = "Cancelado.";
const char* const kMessageNoVoice = "No se detecta voz: silencio o cancelacion entre canales.";
const char* const kMessageNotCentred =
    "Usa una voz principal mono o centrada, sin coros ni instrumental.";
const char* const kMessageNotEnoughVoice =
    "No hay suficiente voz afinada para corregir. Usa una toma vocal aislada.";
const char* const kMessageInvalidEngineAudio = "El motor genero audio no valido.";
const char* const kMessageInvalidCleaning =
    "La limpieza genero un valor invalido; no se publicara este resultado.";

void checkpoint(const std::atomic<bool>* cancel)
{
    if (cancel != nullptr && cancel->load())
        throw std::runtime_error(kMessageCancelled);
}

void reportProgress(std::atomic<float>* progress, float fraction)
{
    if (progress != nullptr)
        progress->exchange(fraction);
}

size_t frameOfSample(uint64_t i, uint32_t fs, size_t frameCount)
{
    if (frameCount == 0)
        return 0;
    const uint64_t frame = static_cast<uint64_t>(kFramesPerSecond) * i / fs;
    return static_cast<size_t>(std::min<uint64_t>(frame, frameCount - 1));
}

uint64_t firstSampleOfFrame(uint64_t frame, uint32_t fs)
{
    return (frame * fs + kFramesPerSecond - 1) / kFramesPerSecond;
}

StereoAudio takeAtEngineRate(StereoAudio take)
{
    if (take.sampleRate > kMaxEngineRate)
        take = resampleTake(take, kMaxEngineRate);
    return take;
}

StereoAudio loadTakeAtEngineRate(const std::string& sourcePath) { return takeAtEngineRate(loadWavTake(sourcePath)); }

namespace {

// What the plan asks of the vocoder and the level: one rule for a new
// analysis and a render.
void setVoiceFlags(const F0Track& track, const PitchPlan& plan, JobFlags* flags)
{
    flags->needsPitchChange = needsPitchChange(track, plan.targetF0);
    flags->shiftsFormants = !plan.formantSemitones.empty();
    flags->changesNoteLevel = !plan.gainDb.empty();
}

// The key a result reports: the plan's.
void setKey(const KeyResult& key, EngineResult* result)
{
    result->tonic = key.tonic;
    result->scale = key.scale;
    result->snappingScale = key.snappingScale;
    result->keyConfidence = static_cast<float>(key.keyConfidence);
}

// The job's calls and where it reports.
struct JobContext {
    const WorldCalls& world;
    std::atomic<float>* progress;
    const std::atomic<bool>* cancel;
    EngineJobStats* stats;
    StageClock& clock;
};

// [worker] A new analysis of a take read: its mid signal, pitch, key, note
// segments, rumble check and blocks. Its targets, voice and resonances come
// with its first render.
std::unique_ptr<TakeAnalysis> analyseTake(const StereoAudio& take, const EngineOptions& options,
                                          const JobContext& job)
{
    auto analysis = std::make_unique<TakeAnalysis>();
    TakeAnalysis& a = *analysis;
    a.options = options;
    a.fs = static_cast<int>(take.sampleRate);
    a.n = take.frameCount();
    VoicePresence voice = checkVoicePresence(take);
    job.clock.lap("checkVoicePresence");
    // The rumble check needs no pitch: with a thread to spare it runs while
    // the pitch is measured.
    const unsigned threads = std::max(options.threads, 1u);
    const auto checkRumble = [&voice, &a] { return detectRumble(voice.mid.data(), a.n, a.fs, voice.midEnergy); };
    std::future<bool> rumble =
        threads > 1 ? startBeside(checkRumble) : std::async(std::launch::deferred, checkRumble);
    a.track = measureTakePitch(job.world, voice.mid.data(), a.n, a.fs, VocoderRun{job.cancel, threads});
    job.clock.lap("measureF0");
    checkpoint(job.cancel);
    reportProgress(job.progress, kAnalysisProgress.pitchMeasured);
    a.plan = planPitchCorrection(a.track, options);
    job.clock.lap("planPitchCorrection");
    checkEnoughVoice(a.track);
    job.clock.lap("checkEnoughVoice");
    a.flags.cleaningOn = options.cleanPercent > 0.0 && options.cleanOn;
    a.flags.rumbleDetected = rumble.get();
    job.clock.lap("detectRumble");
    a.mid = std::move(voice.mid);
    a.blocks = planProcessingBlocks(a.n, a.fs);
    a.depthTable = BandDepthTable(a.flags.cleaningOn ? a.track.frameCount() : 0);
    return analysis;
}

// What the first render of a new analysis does besides rendering: it
// measures the take's resonances into the analysis, makes the take as read
// the comparison copy, and frees the mid signal once its last use is past
// when nothing is kept.
struct FirstRender {
    TakeAnalysis* analysis = nullptr;  // the analysis the render reads
    StereoAudio take;
    bool keep = false;
};

// Samples whose output changed.
struct ChangedSpan {
    size_t start = 0;  // sample
    size_t end = 0;    // one past the last sample
};

// The spans, sorted, with those that touch or overlap made one.
std::vector<ChangedSpan> mergedSpans(std::vector<ChangedSpan> spans)
{
    std::sort(spans.begin(), spans.end(), [](const ChangedSpan& x, const ChangedSpan& y) { return x.start < y.start; });
    std::vector<ChangedSpan> merged;
    for (const ChangedSpan& span : spans) {
        if (!merged.empty() && span.start <= merged.back().end)
            merged.back().end = std::max(merged.back().end, span.end);
        else
            merged.push_back(span);
    }
    return merged;
}

double curveAt(const std::vector<double>& curve, size_t f) { return curve.empty() ? 0.0 : curve[f]; }

// The span of each block whose voice the new targets and formant shifts
// change. A change reaches from the frame before the first changed one
// (the vocoder interpolates between frames) to the next frame unvoiced in
// both plans, where the vocoder's pulses start again from a fixed phase,
// and a pulse's response further on each side.
std::vector<BlockSpan> spansToRender(const TakeAnalysis& a, const PitchPlan& before, const PitchPlan& after)
{
    const size_t frames = a.track.frameCount();
    const double samplesPerFrame = static_cast<double>(a.fs) / kFramesPerSecond;
    const size_t reach = static_cast<size_t>(SynthesisReach(blockFftSize(a.fs))) + 2;
    std::vector<BlockSpan> spans;
    for (const ProcessingBlock& block : a.blocks) {
        const size_t blockFrames = blockFrameCount(block, a.fs);
        std::vector<size_t> take(blockFrames);
        for (size_t j = 0; j < blockFrames; ++j)
            take[j] = takeFrameOfBlockFrame(block, j, a.fs, frames);
        auto differs = [&](size_t j) {
            const size_t g = take[j];
            return curveAt(before.targetF0, g) != curveAt(after.targetF0, g) ||
                   curveAt(before.formantSemitones, g) != curveAt(after.formantSemitones, g);
        };
        auto unvoiced = [&](size_t j) {
            return curveAt(before.targetF0, take[j]) <= 0.0 && curveAt(after.targetF0, take[j]) <= 0.0;
        };
        size_t first = blockFrames, last = 0;
        for (size_t j = 0; j < blockFrames; ++j) {
            if (differs(j)) {
                first = std::min(first, j);
                last = j;
            }
        }
        if (first == blockFrames)
            continue;
        size_t anchor = last + 1;
        while (anchor < blockFrames && !unvoiced(anchor))
            ++anchor;
        const double startSample = first > 0 ? std::floor(static_cast<double>(first - 1) * samplesPerFrame) : 0.0;
        const size_t from = static_cast<size_t>(startSample) > reach ? static_cast<size_t>(startSample) - reach : 0;
        const size_t to = anchor < blockFrames
                              ? std::min(block.length(),
                                         static_cast<size_t>(std::ceil(static_cast<double>(anchor + 1) * samplesPerFrame)) + reach)
                              : block.length();
        spans.push_back({block.index, from, to});
    }
    return spans;
}

// The samples where the notes' gain curves differ, with a frame to spare on
// each side for the gain's interpolation between frames.
std::vector<ChangedSpan> gainSpans(const TakeAnalysis& a, const std::vector<double>& before,
                                   const std::vector<double>& after)
{
    const size_t frames = a.track.frameCount();
    const double samplesPerFrame = static_cast<double>(a.fs) / kFramesPerSecond;
    std::vector<ChangedSpan> spans;
    for (size_t f = 0; f < frames; ++f) {
        if (curveAt(before, f) == curveAt(after, f))
            continue;
        const size_t start = static_cast<size_t>(std::floor(static_cast<double>(f > 0 ? f - 1 : 0) * samplesPerFrame));
        const size_t end = std::min(a.n, static_cast<size_t>(std::ceil(static_cast<double>(f + 2) * samplesPerFrame)));
        spans.push_back({start, end});
    }
    return mergedSpans(std::move(spans));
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
    applyResonanceCuts(analysis.bands, analysis.depthTable, analysis.fs, audio, from,
                       std::max(analysis.options.threads, 1u));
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

// F0 of the output between whole half seconds around samples start..end-1,
// with at least half a second more on each side (seconds at an odd rate),
// written into the frames of that span in track; the caller checks its
// cancel flag next.
void measureResultPitchAround(const WorldCalls& world, const StereoAudio& output, int fs, ChangedSpan span,
                              const VocoderRun& run, F0Track* track)
{
    // Starting on a whole half second (a whole second at an odd rate)
    // keeps Harvest's frames on the take's frame clock.
    const size_t half = static_cast<size_t>(fs % 2 == 0 ? fs / 2 : fs);
    const size_t framesPerHalf = half * kFramesPerSecond / static_cast<size_t>(fs);
    const size_t n = output.frameCount();
    const size_t from = (span.start / half >= 1 ? span.start / half - 1 : 0) * half;
    const size_t to = std::min(n, (span.end / half + 2) * half);
    const std::vector<float> sum = channelSum(output, from, to);
    const F0Track measured = measureF0(world, sum.data(), sum.size(), fs, run);
    const size_t offset = from / half * framesPerHalf;
    const size_t frames = track->frameCount();
    const size_t first = frameOfSample(span.start, static_cast<uint32_t>(fs), frames);
    const size_t last = frameOfSample(span.end - 1, static_cast<uint32_t>(fs), frames);
    for (size_t f = first; f <= last && f - offset < measured.frameCount(); ++f)
        track->f0[f] = measured.f0[f - offset];
}

// [worker] Renders the analysis a with edits over the spans they change:
// every block for a first render (first not null) or when resynthesis
// switches on or off, else the spans of blocks whose target F0 or formant
// shift changed since the result previous (spansToRender), joined with the
// kept voice and edges as the full job joins them.
// - Resonance cleaning keeps the analysis's bands and depth table (they
//   come from the take's own envelope, which edits do not change) and cleans
//   the changed spans again from half a second before to half a second
//   after, where the cuts' filters have long forgotten any difference.
// - The notes' own gains are applied to the cleaned changed spans; the
//   output gain and the comparison copy are kept unless the gain would lift
//   a changed span above the output's peak ceiling: then the level is
//   matched again over the whole take, as for every span.
// - The result's pitch is measured again only around the changed spans
//   (whole half seconds, at least one more on each side).
// A render that leaves a processed take unprocessed (no pitch change, no
// cleaning) plays the mid signal in both channels, where a first render
// plays the take as read.
EngineOutcome renderSpans(const TakeAnalysis& a, const NoteEdits& edits, const EngineResult* previous,
                          FirstRender* first, const JobContext& job)
{
    const ProgressPlan& progressPlan = first != nullptr ? kAnalysisProgress : kRenderProgress;
    const WorldCalls& world = job.world;
    const std::atomic<bool>* cancel = job.cancel;
    const float* mid = a.mid.data();

    EngineOutcome outcome;
    TakeRevision& revision = outcome.revision;
    revision.plan = a.plan;
    planNoteTargets(a.track, a.options, edits, &revision.plan);
    const PitchPlan& plan = revision.plan;
    JobFlags flags = a.flags;
    setVoiceFlags(a.track, plan, &flags);
    const double maxAdjustment = maxRequestedAdjustmentCents(a.track, plan.targetF0);
    // Switching resynthesis on or off changes every block.
    const bool everyBlock = flags.resynthesises() != a.flags.resynthesises() || a.voice.empty();
    std::vector<BlockSpan> which;       // spans of blocks to render again, when only some are
    std::vector<ChangedSpan> changed;  // samples whose output changes: rendered, or with a note's level changed
    if (flags.processed() && !everyBlock) {
        which = spansToRender(a, a.plan, plan);
        // A note's level is set after cleaning, on the kept voice.
        changed = gainSpans(a, a.plan.gainDb, plan.gainDb);
        for (const BlockSpan& span : which)
            changed.push_back({a.blocks[span.index].start + span.from, a.blocks[span.index].start + span.to});
        changed = mergedSpans(std::move(changed));
    }
    if (first == nullptr)
        job.clock.lap("planPitchCorrection");

    EngineResult& result = outcome.result;
    setKey(plan.key, &result);
    if (first != nullptr) {
        result.originalAudio = std::move(first->take);
    } else {
        result.originalAudio = previous->originalAudio;
        result.bandPoints = previous->bandPoints;
    }
    revision.outputGain = a.outputGain;
    revision.comparisonScale = a.comparisonScale;
    revision.resultTrack = a.resultTrack;
    // The level is matched again over the whole take, the comparison copy with it.
    auto matchLevelAgain = [&](StereoAudio* output, bool processed) {
        const LevelMatch level =
            matchOutputLevel(output, &result.originalAudio, mid, a.n, processed, a.comparisonScale, plan.gainDb);
        revision.outputGain = level.gain;
        revision.comparisonScale = level.comparisonScale;
    };
    const unsigned threads = std::max(a.options.threads, 1u);
    const bool keepVoice = first == nullptr || first->keep;
    size_t blocksRendered = 0;

    if (!flags.processed()) {
        revision.voiceChange = TakeRevision::Voice::Cleared;
        if (first != nullptr) {
            result.correctedAudio = result.originalAudio;
            matchLevelAgain(&result.correctedAudio, false);
        } else if (a.flags.processed()) {
            result.correctedAudio.sampleRate = static_cast<uint32_t>(a.fs);
            result.correctedAudio.samples.resize(2 * a.n);
            for (size_t i = 0; i < a.n; ++i) {
                result.correctedAudio.samples[2 * i] = a.mid[i];
                result.correctedAudio.samples[2 * i + 1] = a.mid[i];
            }
            matchLevelAgain(&result.correctedAudio, false);
        } else {
            result.correctedAudio = previous->correctedAudio;
        }
        if (first != nullptr)
            result.bandPoints = buildBandPoints({}, BandTotals{});
        job.clock.lap("matchOutputLevel");
    } else if (everyBlock) {
        revision.voiceChange = TakeRevision::Voice::Whole;
        // A first render measures the take's resonances on the way.
        BandTotals totals;
        ResonanceMeasurement resonance;
        if (first != nullptr && flags.cleaningOn) {
            resonance.table = &first->analysis->depthTable;
            resonance.totals = &totals;
            resonance.cleanPercent = a.options.cleanPercent;
        }
        StereoAudio output;
        blocksRendered = runProcessingBlocks(world, mid, a.n, a.fs, a.track, plan.targetF0, plan.formantSemitones,
                                             flags, resonance, threads, &output, job.progress,
                                             progressPlan.blocksFrom, progressPlan.blocksTo, cancel,
                                             keepVoice ? &revision.edges : nullptr);
        job.clock.lap("runProcessingBlocks");
        if (keepVoice) {
            // Both channels are the same; cleaning a render again starts from here.
            revision.wholeVoice.resize(a.n);
            for (size_t i = 0; i < a.n; ++i)
                revision.wholeVoice[i] = output.samples[2 * i];
        }
        if (first != nullptr) {
            if (flags.cleaningOn)
                first->analysis->bands = selectResonanceBands(totals);
            result.bandPoints = buildBandPoints(first->analysis->bands, totals);
        }
        cleanBetween(a, flags, 0, &output);
        job.clock.lap("applyResonanceCuts");
        matchLevelAgain(&output, true);
        job.clock.lap("matchOutputLevel");
        result.correctedAudio = std::move(output);
    } else {
        std::vector<RenderedBlock> rendered =
            renderBlocksAgain(world, mid, a.fs, a.blocks, which, a.track, plan.targetF0, plan.formantSemitones,
                              flags.resynthesises(), threads, cancel, job.progress, progressPlan.blocksFrom,
                              progressPlan.blocksTo);
        blocksRendered = rendered.size();  // one span per block
        std::vector<JoinedSpan> joined = joinRenderedBlocks(mid, a.n, a.fs, a.track, a.blocks, rendered, a.edges);
        job.clock.lap("renderBlocksAgain");
        const std::vector<ChangedSpan>& spans = changed;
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
            // match the level again over the whole take.
            StereoAudio whole = voiceBetween(a, joined, 0, a.n);
            cleanBetween(a, flags, 0, &whole);
            matchLevelAgain(&whole, true);
            result.correctedAudio = std::move(whole);
        } else {
            result.correctedAudio = previous->correctedAudio;
            for (size_t i = 0; i < spans.size(); ++i) {
                applyGain(&parts[i], a.outputGain);
                std::copy(parts[i].samples.begin(), parts[i].samples.end(),
                          result.correctedAudio.samples.begin() + static_cast<std::ptrdiff_t>(2 * spans[i].start));
            }
        }
        for (const RenderedBlock& block : rendered) {
            revision.renderedBlocks.push_back(block.index);
            revision.edges.push_back(blockEdgesAfter(a.blocks, block, a.edges[block.index]));
        }
        revision.voiceSpans = std::move(joined);
        job.clock.lap("cleanChangedSpans");
        for (const ChangedSpan& span : spans) {
            checkpoint(cancel);
            measureResultPitchAround(world, result.correctedAudio, a.fs, span, VocoderRun{cancel, threads},
                                     &revision.resultTrack);
        }
    }
    reportProgress(job.progress, progressPlan.finishing);
    checkpoint(cancel);

    result.notes = buildResultNotes(plan, mid, a.n, a.fs);
    if (first != nullptr && !first->keep) {
        // The mid signal's last use: free it before the result's pitch
        // measurement makes its own.
        std::vector<float>().swap(first->analysis->mid);
        mid = nullptr;
    }
    if (!flags.processed())
        revision.resultTrack = a.track;
    else if (everyBlock)
        revision.resultTrack = measureResultPitch(world, result.correctedAudio, a.fs, a.track, true, cancel, threads);
    result.pitchPlotPoints = buildPitchPlotPoints(a.track, revision.resultTrack);
    result.summary = buildSummary(maxAdjustment, flags.rumbleDetected, flags.cleaningOn, a.options.autoKey,
                                  plan.key.keyConfidence);
    job.clock.lap("measureResultPitch");

    if (job.stats != nullptr) {
        EngineJobStats& stats = *job.stats;
        stats.engineRate = static_cast<uint32_t>(a.fs);
        stats.frameCount = a.n;
        stats.pitchFrameCount = a.track.frameCount();
        stats.blockCount = blocksRendered;
        stats.flags = flags;
        stats.maxRequestedAdjustmentCents = maxAdjustment;
        stats.outputGain = revision.outputGain;
        stats.noteEdits = edits.notes.size();
        stats.ignoredNoteEdits = plan.ignoredEdits;
    }
    revision.flags = flags;
    revision.edits = edits;
    return outcome;
}

}  // namespace

EngineOutcome analyzeAndCorrect(EngineRequest request)
{
    StageClock clock(request.stats);
    const WorldCalls world = request.world != nullptr ? *request.world : worldLibraryCalls();
    const JobContext job{world, request.progress, request.cancel, request.stats, clock};

    if (request.analysis != nullptr) {
        const TakeAnalysis& analysis = *request.analysis;
        if (request.previous == nullptr || request.previous->correctedAudio.frameCount() != analysis.n ||
            request.previous->originalAudio.frameCount() != analysis.n)
            throw std::invalid_argument("analyzeAndCorrect: previous is not a result of this analysis");
        checkpoint(request.cancel);
        reportProgress(request.progress, kRenderProgress.started);
        EngineOutcome outcome = renderSpans(analysis, request.edits, request.previous, nullptr, job);
        reportProgress(request.progress, 1.0f);
        return outcome;
    }

    reportProgress(request.progress, kAnalysisProgress.started);
    checkpoint(request.cancel);
    if (request.take.samples.empty()) {
        request.take = loadTakeAtEngineRate(request.sourcePath);
        clock.lap("loadWavTake");
    }
    std::unique_ptr<TakeAnalysis> analysis = analyseTake(request.take, request.options, job);
    if (request.notesOnly) {
        EngineOutcome outcome;
        PitchPlan plan = analysis->plan;
        planNoteTargets(analysis->track, analysis->options, request.edits, &plan);
        outcome.result.notes = buildResultNotes(plan, analysis->mid.data(), analysis->n, analysis->fs);
        setKey(plan.key, &outcome.result);
        return outcome;
    }
    FirstRender first{analysis.get(), std::move(request.take), request.keepAnalysis};
    EngineOutcome outcome = renderSpans(*analysis, request.edits, nullptr, &first, job);
    if (request.keepAnalysis) {
        applyTakeRevision(analysis.get(), std::move(outcome.revision));
        outcome.analysis = std::move(analysis);
    }
    reportProgress(request.progress, 1.0f);
    return outcome;
}

}  // namespace orv
