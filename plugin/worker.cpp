// The session's background worker: capture start, drain and save, analysis
// jobs and exports, publication of results and freeing of the ones they
// replace. Nothing here lets an exception out of the worker thread.
#include "plugin/session.h"

#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "audio_files/wav_read.h"
#include "engine/parameter_options.h"
#include "plugin/state_text.h"

namespace orv {

namespace {

// The job's blocks run on every core but one, which stays with the host.
unsigned analysisThreads()
{
    const unsigned cores = std::thread::hardware_concurrency();
    return cores > 1 ? cores - 1 : 1;
}

// The longest the worker sleeps without a wake-up, so a lost notification
// costs at most this much.
constexpr auto kWorkerPollInterval = std::chrono::nanoseconds(10000000);

constexpr int32_t code(PluginStatus status) { return static_cast<int32_t>(status); }

}  // namespace

void Session::workerLoop()
{
    for (;;) {
        try {
            if (!workerIteration())
                return;
        } catch (...) {
            // Only the pick-up can get here (memory exhausted copying a
            // request); the request was withdrawn before the copy.
            reportJobFailure(std::current_exception());
        }
    }
}

bool Session::workerIteration()
{
    if (shuttingDown.load())
        return false;
    WorkerJob job;
    {
        std::unique_lock<std::mutex> lock(stateMutex);
        const auto deadline = std::chrono::steady_clock::now() + kWorkerPollInterval;
        // An analysis or export cannot start while a capture records or
        // waits to be saved, so such a request must not cut the wait
        // short: the worker would spin instead of draining every 10 ms.
        const auto jobCanStart = [this] {
            return (timeReferenceRequested || generateRequested || exportRequested || renderDueLocked()) &&
                   !capture.capturing.load() && !capture.captureStopPending.load();
        };
        while (!shuttingDown.load() && !capture.captureStartRequested.load() && !jobCanStart()) {
            if (workerWake.wait_until(lock, deadline) == std::cv_status::timeout)
                break;
        }
        if (shuttingDown.load())
            return false;
        if (capture.captureStartRequested.load())
            startCaptureLocked();
        const bool captureBusy = capture.capturing.load() || capture.captureStopPending.load();
        if (!captureBusy && timeReferenceRequested) {
            // First, so an analysis asked right after the import finds the start in place.
            timeReferenceRequested = false;
            job.kind = WorkerJob::Kind::TimeReference;
            job.takePath = sourcePath;
            job.generation = sourceGeneration.load();
            job.takeStartRevision = takeStartRevision;
        } else if (!captureBusy && generateRequested) {
            generateRequested = false;
            jobStop.clear();
            // The generation is read before the settings: a change landing
            // between the two reads moves the generation, so its result is
            // dropped instead of being shown as current.
            job.generation = sourceGeneration.load();
            for (uint32_t i = 0; i < kParamCount; ++i)
                settingsSnapshot[i] = getParameterValue(i);
            job.kind = WorkerJob::Kind::Analysis;
            job.settings = settingsSnapshot;
            job.analyze = analysisEngine;
            job.takePath = sourcePath;
            job.edits = noteEdits;
            job.editsRevision = noteEditsRevision;
            progress.store(0.0f);
            // A job that failed while this request waited has replaced the line.
            setStatusLocked(PluginStatus::Analysing, kMessageAnalysing);
        } else if (!captureBusy && renderDueLocked()) {
            jobStop.clear();
            job.kind = WorkerJob::Kind::Render;
            job.generation = keptGeneration;
            job.render = renderEngine;
            job.edits = noteEdits;
            job.editsRevision = noteEditsRevision;
            renderRunning = true;
            setStatusLocked(PluginStatus::ResultReady, kMessageRenderingEdits);
            renderLineShown = true;
        } else if (!captureBusy && exportRequested) {
            exportRequested = false;
            job.kind = WorkerJob::Kind::Export;
            job.exportGain = exportGain;
            job.takeStart = exportTakeStart;
            job.writeExport = exportWriter;
            job.takePath = sourcePath;
            job.targetPath = exportPath;
        }
    }

    if (capture.capturing.load() || capture.captureStopPending.load()) {
        serviceCapture();
        return true;
    }

    freeRetiredResults();
    if (job.kind == WorkerJob::Kind::Analysis)
        runAnalysisJob(job);
    else if (job.kind == WorkerJob::Kind::Render)
        runRenderJob(job);
    else if (job.kind == WorkerJob::Kind::Export)
        runExportJob(job);
    else if (job.kind == WorkerJob::Kind::TimeReference)
        runTimeReferenceJob(job);
    freeRetiredResults();
    return true;
}

void Session::freeRetiredResults()
{
    // Read in the reverse of the order the audio thread writes them: a block
    // announces the result it fades from before it says it has moved on.
    const uint64_t played = lastSeenPublication.load();
    const PublishedResult* const fading = resultFading.load();
    const PublishedResult* const inUse = resultInUse.load();
    auto it = retiredResults.begin();
    while (it != retiredResults.end()) {
        const PublishedResult* const result = it->result;
        const bool fadeSource = it->replacedByRevision && result->number == played;
        if (result == inUse || result == fading || fadeSource) {
            ++it;
            continue;
        }
        delete result;
        it = retiredResults.erase(it);
    }
}

void Session::startCaptureLocked()
{
    startCapture(capture);
    setStatusLocked(PluginStatus::Capturing, kMessageCapturing);
}

void Session::serviceCapture()
{
    try {
        drainCapture(capture);
    } catch (...) {
        abandonCapture(std::current_exception());
        return;
    }
    // A recording not yet saved when the plug-in closes is dropped without a file.
    if (shuttingDown.load() || !captureReadyToSave(capture))
        return;
    saveStoppedCapture();
}

void Session::saveStoppedCapture()
{
    // The file is written without the lock, so the host and the editor are
    // never held up by the disk; captureStopPending stays set meanwhile, so
    // imports, captures and analyses keep waiting for the new take.
    StereoAudio recording;
    WavWriterFunction write = nullptr;
    std::string path;
    const CapturePlacement placement = capturePlacement(capture);
    try {
        {
            const std::lock_guard<std::mutex> lock(stateMutex);
            write = wavWriter;
            recording = takeStoppedRecording(capture);
        }
        path = writeCaptureFile(recording, captureFolder(), write);
    } catch (...) {
        abandonCapture(std::current_exception());
        return;
    }
    recording = StereoAudio();

    // A take recorded while the transport stood, or past a day of
    // timeline, has no place on it.
    const double start = static_cast<double>(placement.frame) / capture.captureHostRate.load();
    const std::lock_guard<std::mutex> lock(stateMutex);
    clearNoteEditsLocked();
    sourcePath.swap(path);
    setTakeStartLocked(placement.placed && start <= kTakeStartMaxSeconds ? start : 0.0);
    dirty.store(true);
    sourceGeneration.fetch_add(1);
    capture.captureStopPending.store(false);
    setStatusLocked(PluginStatus::SourceReady, placement.onePass ? kMessageCaptureSaved : kMessageCaptureNotOnePass);
}

void Session::abandonCapture(const std::exception_ptr& error)
{
    const std::lock_guard<std::mutex> lock(stateMutex);
    // An analysis requested during the capture was meant for the new take;
    // run on the previous one it would also hide why the capture failed.
    generateRequested = false;
    // The failure is told before the capture flags drop: whoever sees the
    // capture over (the editor, the host) reads why at the same time.
    showFailureLocked(PluginStatus::Failed, error);
    std::vector<float>().swap(capture.captureAudio.samples);
    capture.captureStopPending.store(false);
    capture.capturing.store(false);
}

void Session::runAnalysisJob(const WorkerJob& job)
{
    try {
        {
            // The analysis kept for the published result is of no use to a
            // new one; dropping it first keeps the job's peak memory as it was.
            const std::lock_guard<std::mutex> lock(stateMutex);
            keptTake.reset();
            keptGeneration = -1;
        }
        EngineOptions options = engineOptionsFromParameters(job.settings);
        options.threads = analysisThreads();
        EngineRequest request;
        request.sourcePath = job.takePath;
        request.options = options;
        request.edits = job.edits;
        request.keepAnalysis = true;
        request.progress = &progress;
        request.cancel = jobStop.flag();
        EngineOutcome outcome = job.analyze(std::move(request));
        const std::lock_guard<std::mutex> lock(stateMutex);
        if (jobStop.requested() || shuttingDown.load() || sourceGeneration.load() != job.generation) {
            // The change that made this result stale already marked the old
            // one dirty. Unless a command has spoken since (a new request,
            // a cancel, an import), say that the result is pending.
            if (!generateRequested && statusCode.load() == code(PluginStatus::Analysing))
                setStatusLocked(PluginStatus::SourceReady, kMessageResultPending);
            return;
        }
        publishResultLocked(std::move(outcome.result), false);
        // An engine that keeps nothing (a stand-in) returns no analysis.
        if (outcome.analysis != nullptr) {
            keptTake = std::move(outcome.analysis);
            keptGeneration = job.generation;
            keptEditsRevision = job.editsRevision;
        }
    } catch (...) {
        reportJobFailure(std::current_exception());
    }
}

bool Session::renderDueLocked() const
{
    return keptTake != nullptr && keptGeneration == sourceGeneration.load() && !dirty.load() &&
           publishedResult.load() != nullptr && keptEditsRevision != noteEditsRevision;
}

void Session::runRenderJob(const WorkerJob& job)
{
    EngineOutcome outcome;
    std::exception_ptr failure;
    try {
        // Only this thread publishes and frees results and changes the kept
        // analysis, so both stay as they are for the whole render.
        EngineRequest request;
        request.edits = job.edits;
        request.analysis = keptTake.get();
        request.previous = publishedResult.load();
        request.cancel = jobStop.flag();
        outcome = job.render(std::move(request));
    } catch (...) {
        failure = std::current_exception();
    }
    const std::lock_guard<std::mutex> lock(stateMutex);
    renderRunning = false;
    const bool sameTake = !shuttingDown.load() && sourceGeneration.load() == job.generation;
    if (sameTake && !jobStop.requested()) {
        // Whatever happens now, these edits are not tried again, so a render
        // that keeps failing cannot hold the worker in a loop.
        keptEditsRevision = job.editsRevision;
        try {
            if (failure)
                std::rethrow_exception(failure);
            // The analysis follows the result it belongs to, or neither changes.
            publishResultLocked(std::move(outcome.result), true);
            applyTakeRevision(keptTake.get(), std::move(outcome.revision));
            // The line says what of the document was left out, over the summary.
            if (!noteEditRefusal.empty())
                setStatusLocked(PluginStatus::ResultReady, noteEditRefusal.c_str());
        } catch (...) {
            // The published result lacks these edits; a new analysis applies them.
            dirty.store(true);
            stopPlay();
            showFailureLocked(PluginStatus::Failed, std::current_exception());
        }
        return;
    }
    // Newer edits stopped it: the next render starts at once.
    if (jobStop.reason() == StopReason::NewerEdits)
        return;
    // A cancel, a setting or a take change stopped it; the command that did
    // it has spoken, unless only the render's own line is left.
    const PublishedResult* const published = publishedResult.load();
    if (renderLineShown) {
        if (dirty.load())
            setStatusLocked(PluginStatus::SourceReady, kMessageResultPending);
        else
            setStatusLocked(PluginStatus::ResultReady, published->summary.c_str());
    }
}

void Session::publishResultLocked(EngineResult&& result, bool revision)
{
    // Everything that can fail comes before the first change.
    retiredResults.reserve(retiredResults.size() + 1);
    PublishedResult* const previous = publishedResult.load();
    const bool revises = revision && previous != nullptr;
    auto owned = std::make_unique<PublishedResult>(std::move(result), publicationCount + 1,
                                                   revises ? previous->analysisNumber : 0);
    ++publicationCount;
    const double frames = static_cast<double>(owned->correctedAudio.frameCount());
    const double rate = owned->correctedAudio.sampleRate;
    PublishedResult* const fresh = owned.release();
    // The result it replaces waits in retiredResults until no block reads it.
    if (publishedResult.exchange(fresh) != nullptr)
        retiredResults.push_back(RetiredResult{previous, revises});
    dirty.store(false);
    setStatusLocked(PluginStatus::ResultReady, fresh->summary.c_str());
    if (revises)
        return;
    stopPlay();
    parameterValues[kParamDuration].store(static_cast<float>(frames / rate));
    parameterValues[kParamPosition].store(0.0f);
}

void Session::runExportJob(const WorkerJob& job)
{
    try {
        // Only this thread publishes and frees results, so the one read here
        // stays alive for the whole write.
        const EngineResult* const result = publishedResult.load();
        if (result == nullptr || dirty.load())
            throw std::runtime_error(kMessageExportStale);
        if (isSameFile(job.takePath, job.targetPath))
            throw std::runtime_error(kMessageExportOntoTake);
        BroadcastInfo broadcast;
        broadcast.timeReferenceSeconds = job.takeStart;
        job.writeExport(job.targetPath, result->correctedAudio, job.exportGain, broadcast);
        const std::lock_guard<std::mutex> lock(stateMutex);
        setStatusLocked(PluginStatus::Exported, kMessageExported);
    } catch (...) {
        reportJobFailure(std::current_exception());
    }
}

void Session::runTimeReferenceJob(const WorkerJob& job)
{
    double start = 0.0;
    bool ignored = false;
    try {
        const WavTake take = loadWavTakeWithTimeReference(job.takePath);
        start = take.timeReferenceSeconds.value_or(0.0);
        ignored = take.timeReferenceIgnored();
    } catch (...) {
        // Unreadable: no time reference, and the analysis will say why.
    }
    const std::lock_guard<std::mutex> lock(stateMutex);
    if (sourceGeneration.load() != job.generation || takeStartRevision != job.takeStartRevision)
        return;
    if (ignored)
        setStatusLocked(static_cast<PluginStatus>(statusCode.load()), kTimeReferenceIgnoredMessage);
    else
        setTakeStartLocked(start);
}

}  // namespace orv
