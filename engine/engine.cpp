#include "engine/engine.h"

#include <algorithm>
#include <chrono>
#include <cmath>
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

namespace {

// Times consecutive stages into the job statistics.
class StageClock {
public:
    explicit StageClock(EngineJobStats* stats) : stats_(stats), last_(now()) {}
    void lap(const char* name)
    {
        const auto t = now();
        if (stats_ != nullptr)
            stats_->stages.push_back({name, std::chrono::duration<double>(t - last_).count()});
        last_ = t;
    }

private:
    static std::chrono::steady_clock::time_point now() { return std::chrono::steady_clock::now(); }
    EngineJobStats* stats_;
    std::chrono::steady_clock::time_point last_;
};

}  // namespace

EngineResult correctTake(StereoAudio take, const EngineOptions& options,
                         const WorldCalls& world, std::atomic<float>* progress,
                         const std::atomic<bool>* cancel, EngineJobStats* stats)
{
    StageClock clock(stats);
    const size_t n = take.frameCount();
    const int fs = static_cast<int>(take.sampleRate);

    VoicePresence voice = checkVoicePresence(take);
    const double* mid = voice.mid.data();
    clock.lap("checkVoicePresence");
    const unsigned threads = std::max(options.threads, 1u);
    const F0Track track = measureF0(world, mid, n, fs, VocoderRun{cancel, threads});
    clock.lap("measureF0");
    checkpoint(cancel);
    reportProgress(progress, 0.22f);

    const PitchPlan plan = planPitchCorrection(track, options);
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
    flags.needsPitchChange = needsPitchChange(track, plan.targetF0);
    flags.cleaningOn = options.cleanPercent > 0.0 && options.cleanOn;
    flags.rumbleDetected = detectRumble(mid, n, fs, voice.midEnergy);
    const double maxAdjustment = maxRequestedAdjustmentCents(track, plan.targetF0);
    clock.lap("detectRumble");

    BandDepthTable depthTable(flags.cleaningOn ? track.frameCount() : 0);
    BandTotals totals;
    size_t blockCount = 0;
    if (flags.processed()) {
        ResonanceMeasurement resonance;
        if (flags.cleaningOn) {
            resonance.table = &depthTable;
            resonance.totals = &totals;
            resonance.cleanPercent = options.cleanPercent;
        }
        blockCount = runProcessingBlocks(world, mid, n, fs, track, plan.targetF0, flags, resonance,
                                         threads, &result.correctedAudio, progress,
                                         cancel);
        clock.lap("runProcessingBlocks");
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
    matchOutputLevel(&result.correctedAudio, &result.originalAudio, mid, n, flags.processed());
    clock.lap("matchOutputLevel");
    reportProgress(progress, 0.95f);
    checkpoint(cancel);

    result.notes = buildResultNotes(plan, mid, n, fs);
    // The last use of the mid signal: free it before the result's pitch
    // measurement makes its own.
    std::vector<double>().swap(voice.mid);
    mid = nullptr;

    const F0Track resultTrack =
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
    }
    reportProgress(progress, 1.0f);
    return result;
}

namespace {

StereoAudio loadTakeAtEngineRate(const std::string& sourcePath)
{
    StereoAudio take = loadWavTake(sourcePath);
    if (take.sampleRate > kMaxEngineRate)
        take = resampleTake(take, kMaxEngineRate);
    return take;
}

}  // namespace

EngineResult analyzeAndCorrectWith(const std::string& sourcePath, const EngineOptions& options,
                                   const WorldCalls& world, std::atomic<float>* progress,
                                   const std::atomic<bool>* cancel, EngineJobStats* stats)
{
    reportProgress(progress, 0.01f);
    checkpoint(cancel);
    StageClock clock(stats);
    StereoAudio take = loadTakeAtEngineRate(sourcePath);
    clock.lap("loadWavTake");
    return correctTake(std::move(take), options, world, progress, cancel, stats);
}

NoteAnalysis analyzeNotesWith(const std::string& sourcePath, const EngineOptions& options,
                              const WorldCalls& world, const std::atomic<bool>* cancel)
{
    checkpoint(cancel);
    const StereoAudio take = loadTakeAtEngineRate(sourcePath);
    const int fs = static_cast<int>(take.sampleRate);
    VoicePresence voice = checkVoicePresence(take);
    const F0Track track =
        measureF0(world, voice.mid.data(), voice.mid.size(), fs, VocoderRun{cancel, std::max(options.threads, 1u)});
    checkpoint(cancel);
    const PitchPlan plan = planPitchCorrection(track, options);
    checkEnoughVoice(track);
    NoteAnalysis analysis;
    analysis.notes = buildResultNotes(plan, voice.mid.data(), voice.mid.size(), fs);
    analysis.tonic = plan.key.tonic;
    analysis.scale = plan.key.scale;
    analysis.snappingScale = plan.key.snappingScale;
    analysis.keyConfidence = static_cast<float>(plan.key.keyConfidence);
    return analysis;
}

EngineResult analyzeAndCorrect(const std::string& sourcePath, const EngineOptions& options,
                               std::atomic<float>* progress, const std::atomic<bool>* cancel)
{
    return analyzeAndCorrectWith(sourcePath, options, worldLibraryCalls(), progress, cancel,
                                 nullptr);
}

}  // namespace orv
