// The tests' way into a Session's private fields: what they read back, the
// stand-ins they put in place of the engine and the writers, the fields they
// set to reach states the commands alone do not, and stopping the worker so
// that commands only record their requests. Session befriends this class
// alone; product code never includes it.
//
// Fields the session guards with stateMutex are read and set here without
// taking it: the caller holds stateMutex() or has stopped the worker. The
// object only refers to the session, so copies are cheap and share it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "audio_files/capture.h"
#include "audio_files/wav_write.h"
#include "parameters/parameters.h"
#include "plugin/job_stop.h"
#include "plugin/session.h"

namespace orv::test {

class SessionTestAccess {
public:
    // [any thread] Access to session, which outlives this object.
    explicit SessionTestAccess(Session& session) : session_(session) {}

    // [test] Ends the worker thread and joins it, then lowers the shutdown
    // flag again: commands still record their requests and flags, but no job
    // runs them. The session's destructor copes with the joined thread.
    void stopWorker() const
    {
        session_.shuttingDown.store(true);
        {
            const std::lock_guard<std::mutex> lock(session_.stateMutex);
            session_.workerWake.notify_all();
        }
        session_.workerThread.join();
        session_.shuttingDown.store(false);
    }
    // [test] The worker thread's native handle, for its CPU clock.
    std::thread::native_handle_type workerHandle() const { return session_.workerThread.native_handle(); }

    // [any thread] The mutex the commands, getState and the worker serialise
    // on; a test holds it to read several guarded fields at once or to keep
    // the worker waiting.
    std::mutex& stateMutex() const { return session_.stateMutex; }

    // [test] Puts analyze in place of the analysis call, under stateMutex
    // (taken here); the worker takes it when it picks up the next analysis.
    void setAnalysisEngine(EngineFunction analyze) const
    {
        const std::lock_guard<std::mutex> lock(session_.stateMutex);
        session_.analysisEngine = analyze;
    }
    // [test] Puts render in place of the call that renders note edits again,
    // under stateMutex (taken here).
    void setRenderEngine(EngineFunction render) const
    {
        const std::lock_guard<std::mutex> lock(session_.stateMutex);
        session_.renderEngine = render;
    }
    // [test] Puts write in place of the capture's WAV writer, under
    // stateMutex (taken here).
    void setWavWriter(WavWriterFunction write) const
    {
        const std::lock_guard<std::mutex> lock(session_.stateMutex);
        session_.wavWriter = write;
    }
    // [test] Puts write in place of the export's WAV writer, under stateMutex
    // (taken here).
    void setExportWriter(BroadcastWavWriterFunction write) const
    {
        const std::lock_guard<std::mutex> lock(session_.stateMutex);
        session_.exportWriter = write;
    }

    // [any thread] The status code, a PluginStatus value.
    int32_t statusCode() const { return session_.statusCode.load(); }
    // [test] Sets the status code (a PluginStatus value) without its line.
    void setStatusCode(int32_t code) const { session_.statusCode.store(code); }
    // [any thread, stateMutex held] The status line.
    std::string statusMessage() const { return session_.statusMessage; }
    // [test, stateMutex held] Replaces the status line, keeping the code.
    void setStatusMessage(const std::string& message) const { session_.statusMessage = message; }

    // [any thread] Whether the published result is stale.
    bool dirty() const { return session_.dirty.load(); }
    // [test] Marks the published result stale or current.
    void setDirty(bool stale) const { session_.dirty.store(stale); }
    // [any thread] Analysis progress, 0..1.
    float progress() const { return session_.progress.load(); }
    // [test] Sets the analysis progress, 0..1.
    void setProgress(float fraction) const { session_.progress.store(fraction); }
    // [any thread] The pending preview seek, fraction 0..1; -1 = none.
    float seekRequest() const { return session_.seekRequest.load(); }
    // [test] Sets the pending preview seek, fraction 0..1; -1 = none.
    void setSeekRequest(float fraction) const { session_.seekRequest.store(fraction); }
    // [test] Stores value (the parameter's unit) as parameter index's live
    // value as it is, without setParameterValue's rules; outputs included.
    void storeParameter(uint32_t index, float value) const { session_.parameterValues[index].store(value); }
    // [any thread] Why the running job was asked to stop, None when it was not.
    StopReason stopReason() const { return session_.jobStop.reason(); }
    // [test] Withdraws every stop request, as the start of a job does.
    void clearStop() const { session_.jobStop.clear(); }
    // [any thread] Bit i: the next audio block tells the host about input parameter i.
    uint32_t hostNotifyMask() const { return session_.hostNotifyMask.load(); }
    // [test] Sets which input parameters the next audio block tells the host about.
    void setHostNotifyMask(uint32_t mask) const { session_.hostNotifyMask.store(mask); }
    // [any thread] Raised by each new take and each setting change that
    // makes the result stale; a job made before is dropped.
    int32_t sourceGeneration() const { return session_.sourceGeneration.load(); }
    // [any thread] The take's start on the host's timeline, s.
    double takeStartSeconds() const { return session_.takeStartSeconds.load(); }
    // [test] Sets the host's tempo (beats per minute) and beats per bar as
    // an audio block would; 0 = none given.
    void setHostTempo(double beatsPerMinute, float beatsPerBar) const
    {
        session_.hostBeatsPerMinute.store(beatsPerMinute);
        session_.hostBeatsPerBar.store(beatsPerBar);
    }

    // [any thread] The result the preview plays and the export writes, or null.
    PublishedResult* publishedResult() const { return session_.publishedResult.load(); }
    // [test] Publishes result in place of the worker; the session frees it.
    // Only with no result published yet, or the old one leaks.
    void setPublishedResult(PublishedResult* result) const { session_.publishedResult.store(result); }
    // [test] Announces result as read by an audio block, as run does; null = none.
    void setResultInUse(PublishedResult* result) const { session_.resultInUse.store(result); }
    // [test, worker stopped] Retires a result in place of the worker; the
    // session frees it.
    void addRetiredResult(const RetiredResult& retired) const { session_.retiredResults.push_back(retired); }
    // [any thread] Number of the last audio block's result, 0 = none.
    uint64_t lastSeenPublication() const { return session_.lastSeenPublication.load(); }
    // [test] Sets the number of the last audio block's result, 0 = none.
    void setLastSeenPublication(uint64_t number) const { session_.lastSeenPublication.store(number); }

    // [any thread, stateMutex held] Number of the last publication, 0 = none.
    uint64_t publicationCount() const { return session_.publicationCount; }
    // [any thread, stateMutex held] Whether an analysis waits for the worker.
    bool generateRequested() const { return session_.generateRequested; }
    // [any thread, stateMutex held] Whether an export waits for the worker.
    bool exportRequested() const { return session_.exportRequested; }
    // [any thread, stateMutex held] Where the waiting export goes.
    std::string exportPath() const { return session_.exportPath; }
    // [any thread, stateMutex held] The waiting export's gain, linear.
    float exportGain() const { return session_.exportGain; }
    // [any thread, stateMutex held] The take's start when the export was asked, s.
    double exportTakeStart() const { return session_.exportTakeStart; }
    // [any thread, stateMutex held] Whether an imported take's time
    // reference waits for the worker.
    bool timeReferenceRequested() const { return session_.timeReferenceRequested; }
    // [any thread, stateMutex held] Counts every change of the take's start.
    uint64_t takeStartRevision() const { return session_.takeStartRevision; }
    // [any thread, stateMutex held] Whether the worker renders note edits now.
    bool renderRunning() const { return session_.renderRunning; }
    // [any thread, stateMutex held] The settings the running or last job took.
    ParameterValues settingsSnapshot() const { return session_.settingsSnapshot; }

    // [test, no audio block running] The preview's position, frames of the
    // published result.
    double playhead() const { return session_.playhead; }
    // [test, no audio block running] Moves the preview to frame of the published result.
    void setPlayhead(double frame) const { session_.playhead = frame; }
    // [test, no audio block running] The preview's share of the output, 0 = input, 1 = preview.
    float previewMix() const { return session_.previewMix; }
    // [test, no audio block running] Sets the preview's share, 0 = input, 1 = preview.
    void setPreviewMix(float mix) const { session_.previewMix = mix; }
    // [test, no audio block running] Number of input channels run processes.
    uint32_t channelCount() const { return session_.channelCount; }

    // [any thread] The capture's ring, counters and flags; a test sets the
    // flags to stand for a capture that records or waits to be saved.
    CaptureState& capture() const { return session_.capture; }

private:
    Session& session_;
};

}  // namespace orv::test
