// The session's parameter rules, commands, readable state and status line.
#include "plugin/session.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <typeinfo>

#include "plugin/state_text.h"

namespace orv {

namespace {

// Host rates at which a capture can be recorded, Hz.
constexpr double kCaptureMinRate = 16000.0;
constexpr double kCaptureMaxRate = 96000.0;

// `play` switched on at or beyond this position (%) restarts from the beginning.
constexpr float kRewindPosition = 99.99f;

StateIndex findStateKey(const char* key)
{
    for (uint32_t i = 0; i < kStateCount; ++i)
        if (std::strcmp(kStateKeyNames[i], key) == 0)
            return static_cast<StateIndex>(i);
    return kStateCount;
}

constexpr int32_t code(PluginStatus status) { return static_cast<int32_t>(status); }

// The status line for a failed job. The engine, the reader, the writer and
// the capture fail with a plain runtime_error carrying a Spanish user
// message; any other exception carries a library's English text, which the
// user never sees.
const char* failureText(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::bad_alloc&) {
        return kMessageOutOfMemory;
    } catch (const std::runtime_error& e) {
        return typeid(e) == typeid(std::runtime_error) ? e.what() : kMessageUnexpectedFailure;
    } catch (...) {
        return kMessageUnexpectedFailure;
    }
}

}  // namespace

std::atomic<long> PublishedResult::live_{0};

PublishedResult::PublishedResult(EngineResult&& result, uint64_t publication, uint64_t analysis)
    : EngineResult(std::move(result)),
      number(publication),
      analysisNumber(analysis != 0 ? analysis : publication)
{
    live_.fetch_add(1);
}

PublishedResult::~PublishedResult()
{
    live_.fetch_sub(1);
}

long PublishedResult::liveCount()
{
    return live_.load();
}

Session::Session(SessionHost& host)
    : host_(host)
{
    for (uint32_t i = 0; i < kParamCount; ++i)
        parameterValues[i].store(kParameters[i].defaultValue);
    workerThread = std::thread(&Session::workerLoop, this);
}

Session::~Session()
{
    shuttingDown.store(true);
    jobStop.request(StopReason::Shutdown);
    {
        const std::lock_guard<std::mutex> lock(stateMutex);
        workerWake.notify_all();
    }
    if (workerThread.joinable())
        workerThread.join();

    delete publishedResult.exchange(nullptr);
    for (const RetiredResult& retired : retiredResults)
        delete retired.result;
    retiredResults.clear();
    capture.captureAudio.samples.clear();
    capture.captureAudio.samples.shrink_to_fit();
}

void Session::setStatusLocked(PluginStatus status, const char* message)
{
    if (message != nullptr) {
        try {
            statusMessage = message;
        } catch (const std::bad_alloc&) {
            // Out of memory even for the line: an empty line keeps the
            // editor's previous one, and the code below still tells.
            statusMessage.clear();
        }
    }
    statusCode.store(code(status));
    renderLineShown = false;
}

void Session::showFailureLocked(PluginStatus status, const std::exception_ptr& error)
{
    setStatusLocked(status, failureText(error));
}

void Session::reportJobFailure(const std::exception_ptr& error) noexcept
{
    try {
        const std::lock_guard<std::mutex> lock(stateMutex);
        showFailureLocked(jobStop.requested() ? PluginStatus::Cancelled : PluginStatus::Failed, error);
    } catch (...) {
        // Only the mutex itself can fail here; the status keeps its last value.
    }
}

float Session::getParameterValue(uint32_t index) const
{
    switch (index) {
    case kParamDirty:
        return dirty.load() ? 1.0f : 0.0f;
    case kParamStatus:
        return static_cast<float>(statusCode.load());
    case kParamProgress:
        return 100.0f * progress.load();
    default:
        return index < kParamCount ? parameterValues[index].load() : 0.0f;
    }
}

void Session::setParameterValue(uint32_t index, float value)
{
    if (index >= kParamCount || isOutputParameter(index) || !std::isfinite(value))
        return;
    const float stored = quantizeParameter(index, value);

    if (index == kParamPlay && stored > 0.5f) {
        if (parameterValues[kParamPosition].load() >= kRewindPosition)
            seekRequest.store(0.0f);
        parameterValues[index].store(stored);
        return;
    }

    const float previous = parameterValues[index].exchange(stored);
    if (index < kAnalysisParamCount && stored != previous) {
        dirty.store(true);
        sourceGeneration.fetch_add(1);
        jobStop.request(StopReason::Settings);
        stopPlay();
    }
}

void Session::stopPlay()
{
    if (parameterValues[kParamPlay].exchange(0.0f) != 0.0f)
        hostNotifyMask.fetch_or(kNotifyPlayBit);
}

void Session::setState(const char* key, const char* value)
{
    if (key == nullptr || value == nullptr)
        return;
    const StateIndex which = findStateKey(key);
    const std::lock_guard<std::mutex> lock(stateMutex);
    const bool captureBusy = capture.capturing.load() || capture.captureStopPending.load();

    switch (which) {
    case kStateSource:
        // How a project restore names the take: its start comes back on
        // `takeStart`, in whatever order the host restores the two, so the
        // file's own time reference is not read.
        if (setTakeLocked(value))
            timeReferenceRequested = false;
        return;

    case kStateImport:
        // A take the user chose: a new take, so no edits, and its start is
        // the file's own time reference, read by the worker.
        if (!setTakeLocked(value))
            return;
        clearNoteEditsLocked();
        ++takeStartRevision;
        timeReferenceRequested = true;
        workerWake.notify_one();
        return;

    case kStateTakeStart: {
        double seconds = 0.0;
        if (!readTakeStartText(value, seconds)) {
            setStatusLocked(static_cast<PluginStatus>(statusCode.load()), kMessageTakeStartRefused);
            return;
        }
        setTakeStartLocked(seconds);
        return;
    }

    case kStateGenerate:
        // The job takes the settings in force when the worker starts it, so
        // a change made while the request waits is not lost.
        if (value[0] == '\0')
            return;
        generateRequested = true;
        jobStop.request(StopReason::NewAnalysis);
        dirty.store(true);
        stopPlay();
        progress.store(0.0f);
        setStatusLocked(PluginStatus::Analysing, kMessageAnalysing);
        workerWake.notify_one();
        return;

    case kStateExport:
        if (value[0] == '\0')
            return;
        exportPath = value;
        exportRequested = true;
        exportGain = static_cast<float>(std::pow(10.0, 0.05 * parameterValues[kParamOutput].load()));
        exportTakeStart = takeStartSeconds.load();
        workerWake.notify_one();
        return;

    case kStateCapture: {
        if (value[0] == '\0')
            return;
        if (capture.capturing.load()) {
            capture.capturing.store(false);
            capture.captureStopPending.store(true);
            return;
        }
        if (statusCode.load() == code(PluginStatus::Analysing) || captureBusy)
            return;
        const double hostRate = host_.hostSampleRate();
        if (!(hostRate >= kCaptureMinRate && hostRate <= kCaptureMaxRate)) {
            setStatusLocked(PluginStatus::Failed, kMessageCaptureRateRefused);
            return;
        }
        capture.captureHostRate.store(hostRate);
        stopPlay();
        capture.captureStartRequested.store(true);
        workerWake.notify_one();
        return;
    }

    case kStateCancel:
        if (value[0] == '\0')
            return;
        jobStop.request(StopReason::User);
        generateRequested = false;
        dirty.store(true);
        setStatusLocked(PluginStatus::Cancelled, nullptr);
        return;

    case kStateSeek: {
        char* end = nullptr;
        const double fraction = std::strtod(value, &end);
        if (end == value || !std::isfinite(fraction))
            return;
        seekRequest.store(static_cast<float>(std::fmin(std::fmax(fraction, 0.0), 1.0)));
        return;
    }

    case kStateNoteEdits:
        setNoteEditsLocked(value);
        return;

    case kStateInfo:
    case kStatePlot:
    case kStateCount:
        return;
    }
}

bool Session::setTakeLocked(const char* path)
{
    // A project saved without a take restores an empty path; that is not an
    // import and must not claim one.
    if (path[0] == '\0' || capture.capturing.load() || capture.captureStopPending.load())
        return false;
    sourcePath = path;
    dirty.store(true);
    jobStop.request(StopReason::NewTake);
    sourceGeneration.fetch_add(1);
    stopPlay();
    setStatusLocked(PluginStatus::SourceReady, kMessageSourceImported);
    return true;
}

void Session::setTakeStartLocked(double seconds)
{
    takeStartSeconds.store(seconds);
    ++takeStartRevision;
    timeReferenceRequested = false;
}

void Session::setNoteEditsLocked(const char* json)
{
    NoteEdits edits;
    std::string text;
    std::vector<std::string> refusals;
    if (json[0] != '\0') {
        try {
            // A target the vocoder cannot sing is left out; the others stay.
            edits = singableEdits(parseNoteEdits(json), &refusals);
            if (!edits.notes.empty())
                text = noteEditsJson(edits);
        } catch (const std::exception&) {
            setStatusLocked(static_cast<PluginStatus>(statusCode.load()), kMessageNoteEditsUnreadable);
            return;
        }
    }
    noteEditRefusal = refusals.empty() ? std::string() : kMessageNoteEditIgnored + refusals.front();
    if (!noteEditRefusal.empty())
        setStatusLocked(static_cast<PluginStatus>(statusCode.load()), noteEditRefusal.c_str());
    if (text == noteEditsText)
        return;
    noteEdits = std::move(edits);
    noteEditsText.swap(text);
    ++noteEditsRevision;
    // A render of older edits is not worth finishing; the next one starts
    // as soon as it stops.
    if (renderRunning)
        jobStop.request(StopReason::NewerEdits);
    workerWake.notify_one();
}

void Session::clearNoteEditsLocked()
{
    if (noteEditsText.empty())
        return;
    noteEdits = NoteEdits();
    noteEditsText.clear();
    ++noteEditsRevision;
}

std::string Session::getState(const char* key) const
{
    if (key == nullptr)
        return std::string();
    const std::lock_guard<std::mutex> lock(stateMutex);
    switch (findStateKey(key)) {
    case kStateSource:
        return sourcePath;
    case kStateInfo:
        return infoTextLocked();
    case kStatePlot:
        return plotTextLocked();
    case kStateNoteEdits:
        return noteEditsText;
    case kStateTakeStart:
        return writeTakeStartText(takeStartSeconds.load());
    default:
        return std::string();
    }
}

std::string Session::infoTextLocked() const
{
    InfoValues values;
    values.statusCode = statusCode.load();
    values.progressPercent = 100.0f * progress.load();
    values.position = parameterValues[kParamPosition].load();
    values.duration = parameterValues[kParamDuration].load();
    values.dirty = dirty.load() ? 1 : 0;
    values.play = parameterValues[kParamPlay].load();
    values.transport = hostTransport.load();
    values.beatsPerMinute = hostBeatsPerMinute.load();
    values.beatsPerBar = hostBeatsPerBar.load();
    values.message = statusMessage;
    return writeInfoText(values);
}

std::string Session::plotTextLocked() const
{
    const EngineResult* result = publishedResult.load();
    if (result == nullptr)
        return std::string();
    return writePlotText(result->tonic, result->scale, result->keyConfidence, result->pitchPlotPoints,
                         result->bandPoints, result->notes);
}

void Session::activate()
{
    playhead = 0.0;
    previewMix = 0.0f;
    lastSeenPublication.store(0);
    lastPlayedAnalysis = 0;
    lastPlayed = nullptr;
    fadingFrom = nullptr;
    resultFading.store(nullptr);
    revisionMix = 1.0f;
    inPlaceMix = false;
    freePreviewArmed = false;
    playWasOn = false;
    syncPosition = 0.0;
}

void Session::ioChanged(uint16_t numInputs)
{
    channelCount = numInputs;
}

}  // namespace orv
