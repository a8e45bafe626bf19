// The background worker: capture start, drain and save, analysis jobs and
// exports, publication of results and freeing of the ones they replace.
#include "plugin/ORVPlugin.hpp"

#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "audio_files/capture.h"
#include "audio_files/wav_write.h"

namespace orv {
namespace {

// The longest the worker sleeps without a wake-up, so a lost notification
// costs at most this much.
constexpr auto kWorkerPollInterval = std::chrono::nanoseconds(10000000);

constexpr int32_t code(PluginStatus status) { return static_cast<int32_t>(status); }

// Shows a job's failure; a failure while the cancel flag is up reads as a cancel.
void reportJobFailure(ORVPlugin& plugin, const char* message)
{
    const std::lock_guard<std::mutex> lock(plugin.stateMutex);
    plugin.statusMessage = message;
    plugin.statusCode.store(code(plugin.cancelRequested.load() ? PluginStatus::Cancelled : PluginStatus::Failed));
}

// stateMutex held. Makes result the one the preview plays and the export
// writes; the one it replaces waits in retiredResults until no block reads it.
void publishResultLocked(ORVPlugin& plugin, EngineResult&& result)
{
    auto owned = std::make_unique<EngineResult>(std::move(result));
    plugin.statusMessage = owned->summary;
    const double frames = static_cast<double>(owned->correctedAudio.frameCount());
    const double rate = owned->correctedAudio.sampleRate;
    if (EngineResult* const previous = plugin.publishedResult.exchange(owned.release()))
        plugin.retiredResults.push_back(previous);
    plugin.dirty.store(false);
    plugin.stopPlay();
    plugin.parameterValues[kParamDuration].store(static_cast<float>(frames / rate));
    plugin.parameterValues[kParamPosition].store(0.0f);
    plugin.statusCode.store(code(PluginStatus::ResultReady));
}

}  // namespace

void ORVPlugin::workerLoop()
{
    while (!shuttingDown.load()) {
        WorkerJob job;
        {
            std::unique_lock<std::mutex> lock(stateMutex);
            const auto deadline = std::chrono::steady_clock::now() + kWorkerPollInterval;
            // An analysis or export cannot start while a capture records or
            // waits to be saved, so such a request must not cut the wait
            // short: the worker would spin instead of draining every 10 ms.
            const auto jobCanStart = [this] {
                return (generateRequested || exportRequested) && !capture.capturing.load() &&
                       !capture.captureStopPending.load();
            };
            while (!shuttingDown.load() && !capture.captureStartRequested.load() && !jobCanStart()) {
                if (workerWake.wait_until(lock, deadline) == std::cv_status::timeout)
                    break;
            }
            if (shuttingDown.load())
                return;
            if (capture.captureStartRequested.load())
                startCapture();
            const bool captureBusy = capture.capturing.load() || capture.captureStopPending.load();
            if (!captureBusy && generateRequested) {
                generateRequested = false;
                cancelRequested.store(false);
                job.kind = WorkerJob::Kind::Analysis;
                job.takePath = sourcePath;
                job.settings = settingsSnapshot;
                job.generation = sourceGeneration.load();
                job.analyze = analysisEngine;
                // A job that failed while this request waited has replaced the line.
                statusMessage = kMessageAnalysing;
            } else if (!captureBusy && exportRequested) {
                exportRequested = false;
                job.kind = WorkerJob::Kind::Export;
                job.takePath = sourcePath;
                job.targetPath = exportPath;
                job.exportGain = exportGain;
            }
        }

        if (capture.capturing.load() || capture.captureStopPending.load()) {
            serviceCapture();
            continue;
        }

        freeRetiredResults();
        if (job.kind == WorkerJob::Kind::None)
            continue;
        if (job.kind == WorkerJob::Kind::Analysis)
            runAnalysisJob(job);
        else
            runExportJob(job);
        freeRetiredResults();
    }
}

void ORVPlugin::freeRetiredResults()
{
    auto it = retiredResults.begin();
    while (it != retiredResults.end()) {
        if (*it == resultInUse.load()) {
            ++it;
            continue;
        }
        delete *it;
        it = retiredResults.erase(it);
    }
}

void ORVPlugin::startCapture()
{
    orv::startCapture(capture);
    statusCode.store(code(PluginStatus::Capturing));
    statusMessage = kMessageCapturing;
}

void ORVPlugin::serviceCapture()
{
    drainCapture(capture);
    // A recording not yet saved when the plug-in closes is dropped without a file.
    if (shuttingDown.load() || !captureReadyToSave(capture))
        return;
    const std::lock_guard<std::mutex> lock(stateMutex);
    try {
        sourcePath = saveCapture(capture, captureFolder());
        dirty.store(true);
        sourceGeneration.fetch_add(1);
        statusCode.store(code(PluginStatus::SourceReady));
        statusMessage = kMessageCaptureSaved;
    } catch (const std::exception& e) {
        statusCode.store(code(PluginStatus::Failed));
        statusMessage = e.what();
    }
}

void ORVPlugin::runAnalysisJob(const WorkerJob& job)
{
    statusCode.store(code(PluginStatus::Analysing));
    try {
        EngineResult result = job.analyze(job.takePath, job.settings, &progress, &cancelRequested);
        const std::lock_guard<std::mutex> lock(stateMutex);
        // A result for a take or settings that changed meanwhile is dropped
        // silently; the change already marked the old result dirty.
        if (cancelRequested.load() || shuttingDown.load() || sourceGeneration.load() != job.generation)
            return;
        publishResultLocked(*this, std::move(result));
    } catch (const std::exception& e) {
        reportJobFailure(*this, e.what());
    }
}

void ORVPlugin::runExportJob(const WorkerJob& job)
{
    try {
        // Only this thread publishes and frees results, so the one read here
        // stays alive for the whole write.
        const EngineResult* const result = publishedResult.load();
        if (result == nullptr || dirty.load())
            throw std::runtime_error(kMessageExportStale);
        if (isSameFile(job.takePath, job.targetPath))
            throw std::runtime_error(kMessageExportOntoTake);
        writeStereoWav(job.targetPath, result->correctedAudio, job.exportGain);
        statusCode.store(code(PluginStatus::Exported));
        const std::lock_guard<std::mutex> lock(stateMutex);
        statusMessage = kMessageExported;
    } catch (const std::exception& e) {
        reportJobFailure(*this, e.what());
    }
}

}  // namespace orv
