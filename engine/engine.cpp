#include "engine/engine.h"

#include <algorithm>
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
#include "engine/take_session.h"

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


EngineResult correctTake(StereoAudio take, const EngineOptions& options,
                         const WorldCalls& world, std::atomic<float>* progress,
                         const std::atomic<bool>* cancel, EngineJobStats* stats)
{
    return correctTakeWithEdits(std::move(take), options, NoteEdits{}, world, progress, cancel, stats, nullptr);
}

StereoAudio loadTakeAtEngineRate(const std::string& sourcePath)
{
    StereoAudio take = loadWavTake(sourcePath);
    if (take.sampleRate > kMaxEngineRate)
        take = resampleTake(take, kMaxEngineRate);
    return take;
}

EngineResult analyzeAndCorrectWith(const std::string& sourcePath, const EngineOptions& options,
                                   const WorldCalls& world, std::atomic<float>* progress,
                                   const std::atomic<bool>* cancel, EngineJobStats* stats)
{
    return analyzeAndCorrectWith(sourcePath, options, NoteEdits{}, world, progress, cancel, stats);
}

EngineResult analyzeAndCorrectWith(const std::string& sourcePath, const EngineOptions& options,
                                   const NoteEdits& edits, const WorldCalls& world,
                                   std::atomic<float>* progress, const std::atomic<bool>* cancel,
                                   EngineJobStats* stats, TakeAnalysis* kept)
{
    reportProgress(progress, kAnalysisProgress.started);
    checkpoint(cancel);
    StageClock clock(stats);
    StereoAudio take = loadTakeAtEngineRate(sourcePath);
    clock.lap("loadWavTake");
    return correctTakeWithEdits(std::move(take), options, edits, world, progress, cancel, stats, kept);
}

NoteAnalysis analyzeNotesWith(const std::string& sourcePath, const EngineOptions& options,
                              const WorldCalls& world, const std::atomic<bool>* cancel)
{
    checkpoint(cancel);
    const StereoAudio take = loadTakeAtEngineRate(sourcePath);
    const int fs = static_cast<int>(take.sampleRate);
    VoicePresence voice = checkVoicePresence(take);
    const F0Track track =
        measureTakePitch(world, voice.mid.data(), voice.mid.size(), fs, VocoderRun{cancel, std::max(options.threads, 1u)});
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

EngineResult analyzeAndCorrect(const std::string& sourcePath, const EngineOptions& options,
                               const NoteEdits& edits, TakeAnalysis* kept, std::atomic<float>* progress,
                               const std::atomic<bool>* cancel)
{
    return analyzeAndCorrectWith(sourcePath, options, edits, worldLibraryCalls(), progress, cancel, nullptr,
                                 kept);
}

}  // namespace orv
