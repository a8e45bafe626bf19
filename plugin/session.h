// One plug-in instance without the plug-in framework: its parameters, the
// commands the editor and the host send through state keys, the real-time
// audio path, the background worker and the publication of results. The
// framework class (ORVPlugin) forwards every call here, so the whole job
// lifecycle can be driven and tested directly.
//
// Threads: the host's audio thread calls run (and may call
// setParameterValue); the host's main thread and the editor call the
// commands, getState and the parameter calls; the worker thread runs
// workerLoop. The commands, getState and the worker serialise on stateMutex;
// run never takes it.
//
// The status code and line change only through setStatusLocked.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio_files/capture.h"
#include "audio_files/stereo_audio.h"
#include "audio_files/wav_write.h"
#include "engine/engine.h"
#include "engine/note_edits.h"
#include "engine/take_session.h"
#include "parameters/parameters.h"
#include "plugin/job_stop.h"
#include "plugin/plugin_status.h"
#include "plugin/state_keys.h"

namespace orv {

// Bit of hostNotifyMask that asks run() to tell the host about a changed `play`.
constexpr uint32_t kNotifyPlayBit = 1u << kParamPlay;
static_assert(kParamCount <= 32, "hostNotifyMask has one bit per parameter");

// The engine call of an analysis or render job: analyzeAndCorrect in the
// product; tests put stand-ins in the session's analysisEngine and
// renderEngine.
using EngineFunction = EngineOutcome (*)(EngineRequest request);

// A result as the session publishes it: immutable, numbered in publication
// order so the audio thread can tell a new result from an old one even when
// the allocator hands the new one the old one's address.
struct PublishedResult : EngineResult {
    // [worker] number is 1 for the first publication of a session, then 2, 3...
    // analysis is the number of the new analysis this result renders again
    // with other note edits (same take and length); 0 for a new analysis.
    PublishedResult(EngineResult&& result, uint64_t number, uint64_t analysis = 0);
    ~PublishedResult();
    PublishedResult(const PublishedResult&) = delete;
    PublishedResult& operator=(const PublishedResult&) = delete;

    const uint64_t number;
    // The number of the analysis it renders, its own for a new analysis. A
    // revision of the playing result replaces it under the preview, which
    // goes on where it is, cross-fading from the old samples to the new.
    const uint64_t analysisNumber;

    // [any thread] Results alive in this process, for leak checks.
    static long liveCount();

private:
    static std::atomic<long> live_;
};

// The host's transport during one audio block, as the plug-in framework
// reports it.
struct HostTime {
    bool reported = false;  // the host gives a time position; some never do
    bool playing = false;   // the transport plays: frame moves with the audio
    uint64_t frame = 0;     // timeline position of the block's first sample, host samples
    double beatsPerMinute = 0.0;  // the host's tempo; 0 when it gives none
    float beatsPerBar = 0.0f;     // the time signature's upper number; 0 when it gives none
};

// The private copies a worker job takes under stateMutex when it is picked up.
struct WorkerJob {
    // TimeReference: an imported take's bext time reference becomes its start.
    enum class Kind { None, Analysis, Render, Export, TimeReference };
    Kind kind = Kind::None;
    std::string takePath;
    std::string targetPath;
    float exportGain = 1.0f;  // linear
    double takeStart = 0.0;   // s on the host's timeline, written into the export's bext chunk
    uint64_t takeStartRevision = 0;
    ParameterValues settings = defaultParameterValues();
    NoteEdits edits;
    uint64_t editsRevision = 0;
    int32_t generation = 0;
    EngineFunction analyze = analyzeAndCorrect;
    EngineFunction render = analyzeAndCorrect;
    BroadcastWavWriterFunction writeExport = writeStereoWav;
};

// A replaced result waiting until no audio block can read it.
struct RetiredResult {
    PublishedResult* result = nullptr;
    // Replaced by a revision: the preview may still cross-fade from it.
    bool replacedByRevision = false;
};

// What the session needs from the host around it.
class SessionHost {
public:
    // [any thread] The host's sample rate, Hz.
    virtual double hostSampleRate() const = 0;
    // [audio] Tells the host that the plug-in itself set input parameter
    // index to value (in the parameter's unit).
    virtual void requestParameterChange(uint32_t index, float value) = 0;

protected:
    ~SessionHost() = default;
};

namespace test {
class SessionTestAccess;
}

class Session {
public:
    // [main] Starts the worker thread; throws std::system_error if it cannot.
    explicit Session(SessionHost& host);
    // [main] Stops and joins the worker (an export or capture save finishes
    // first), then frees every result.
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // [any thread] Current value of a parameter in its own unit (%, dB, s,
    // index); indices 13, 14 and 17 are computed from the live fields.
    float getParameterValue(uint32_t index) const;
    // [any thread, including audio] Clamps, rounds integer parameters halves
    // away from zero and applies the dirty/stop-play side effects. Lock-free.
    void setParameterValue(uint32_t index, float value);

    // [main] Runs one command (source, import, generate, export, seek,
    // cancel, capture) or sets the note edits or the take's start, under
    // stateMutex; other keys and null values are ignored.
    void setState(const char* key, const char* value);
    // [main, editor] Live value of a state key under stateMutex (info and
    // plot are built at the moment of the request). Never waits for a file.
    std::string getState(const char* key) const;

    // [main] Resets the preview so the next block starts a fresh, faded-in
    // one; only while the host is not running run().
    void activate();
    // [audio] Preview, capture feed and output parameters; inputs and
    // outputs hold channelCount channels of frames samples each. With `sync`
    // on and the host's transport playing, the result plays where the take
    // sits on the timeline (takeStartSeconds); otherwise as a free preview.
    void run(const float** inputs, float** outputs, uint32_t frames, const HostTime& time = HostTime());
    // [main] Number of host input channels processed by run (1 or 2).
    void ioChanged(uint16_t numInputs);

    // [worker] The background loop: capture, analysis and export jobs. No
    // exception leaves it.
    void workerLoop();
    // [worker] Frees every retired result except the ones the audio thread
    // has announced in resultInUse and resultFading, and the one its last
    // block played when a revision replaced it (the next block fades from it).
    void freeRetiredResults();
    // [any thread, stateMutex held] Whether the published result lacks the
    // latest note edits and its kept analysis can render them.
    bool renderDueLocked() const;
    // [any thread] Switches `play` off and, when it was on, asks the next
    // audio block to tell the host.
    void stopPlay();

private:
    // The test interface (tests/support/session_test_access.h) reads and
    // sets the fields below; product code reaches them only through the
    // operations above.
    friend class test::SessionTestAccess;

    // Fields shared between the host threads, the audio thread and the
    // worker; the comment on each says how it is guarded.
    std::array<std::atomic<float>, kParamCount> parameterValues;  // atomic per value
    std::atomic<float> progress{0.0f};         // analysis progress 0..1
    std::atomic<float> seekRequest{-1.0f};     // preview seek, fraction 0..1; -1 = none
    std::atomic<bool> shuttingDown{false};
    JobStop jobStop;                           // the running job's stop request and its reason
    std::atomic<bool> dirty{true};
    std::atomic<int32_t> statusCode{static_cast<int32_t>(PluginStatus::Idle)};  // written under stateMutex
    std::atomic<uint32_t> hostNotifyMask{0};   // bit i: tell the host about input parameter i
    std::atomic<int32_t> sourceGeneration{0};
    std::atomic<PublishedResult*> publishedResult{nullptr};
    std::atomic<PublishedResult*> resultInUse{nullptr};
    std::atomic<PublishedResult*> resultFading{nullptr};  // the result a revision fades from
    // The take's position on the host's timeline, s, 0..kTakeStartMaxSeconds;
    // written under stateMutex, read by the audio thread.
    std::atomic<double> takeStartSeconds{0.0};
    std::atomic<int32_t> hostTransport{0};      // a HostTransport code, written by the audio thread
    // The host's tempo and beats per bar, 0 when it gives none; written by
    // the audio thread, read by the main thread for `info`.
    std::atomic<double> hostBeatsPerMinute{0.0};
    std::atomic<float> hostBeatsPerBar{0.0f};
    // Number of the last audio block's result, 0 = none; written by the
    // audio thread, read by the worker.
    std::atomic<uint64_t> lastSeenPublication{0};
    std::vector<RetiredResult> retiredResults;  // worker thread only
    mutable std::mutex stateMutex;
    std::condition_variable workerWake;         // with stateMutex
    std::string sourcePath;                     // stateMutex
    std::string exportPath;                     // stateMutex
    std::string statusMessage;                  // stateMutex
    // The take's note edits and their document as getState gives it ("" =
    // none); the revision counts every change, so the worker can tell
    // whether the published result has the latest edits.
    NoteEdits noteEdits;                        // stateMutex
    std::string noteEditsText;                  // stateMutex
    uint64_t noteEditsRevision = 0;             // stateMutex
    std::string noteEditRefusal;                // stateMutex; the status line of an edit left out of the document, or ""
    // Counts every change of takeStartSeconds, so a time reference read for
    // an import is dropped when the start was set since.
    uint64_t takeStartRevision = 0;             // stateMutex
    bool timeReferenceRequested = false;        // stateMutex; an import's time reference waits for the worker
    bool generateRequested = false;             // stateMutex
    bool exportRequested = false;               // stateMutex
    float exportGain = 1.0f;                    // stateMutex, linear
    double exportTakeStart = 0.0;               // stateMutex, s; the take's start when the export was asked
    ParameterValues settingsSnapshot = defaultParameterValues();  // stateMutex; the running job's settings
    uint64_t publicationCount = 0;              // stateMutex; number of the last publication
    EngineFunction analysisEngine = analyzeAndCorrect;  // stateMutex; tests put a stand-in here
    EngineFunction renderEngine = analyzeAndCorrect;    // stateMutex; tests put a stand-in here
    bool renderRunning = false;                 // stateMutex
    bool renderLineShown = false;               // stateMutex; the status line is still the running render's own
    // The analysis of the published result, kept so note edits render
    // without measuring the take again, with the generation and the edit
    // revision it was made for. Changed by the worker under stateMutex,
    // together with the publication of the result it belongs to; the worker
    // reads the analysis itself without it.
    std::unique_ptr<TakeAnalysis> keptTake;
    int32_t keptGeneration = -1;
    uint64_t keptEditsRevision = 0;
    WavWriterFunction wavWriter = writeStereoWav;  // stateMutex; capture saves; tests put a stand-in here
    BroadcastWavWriterFunction exportWriter = writeStereoWav;  // stateMutex; exports; tests put a stand-in here
    double playhead = 0.0;                      // audio thread, frames of the published result
    float previewMix = 0.0f;                    // audio thread, 0 = input, 1 = preview
    float compareMix = 0.0f;                    // audio thread, 0 = corrected, 1 = original
    float smoothedGain = 1.0f;                  // audio thread, linear
    uint32_t channelCount = 2;                  // audio thread
    uint64_t lastPlayedAnalysis = 0;            // audio thread; analysisNumber of the last block's result
    PublishedResult* lastPlayed = nullptr;      // audio thread; the last block's result
    PublishedResult* fadingFrom = nullptr;      // audio thread; announced in resultFading
    float revisionMix = 1.0f;                   // audio thread, 0 = fadingFrom, 1 = the published result
    // Audio thread: the preview is mixed in place (the input goes on around
    // the take) rather than over the input; kept while it fades out.
    bool inPlaceMix = false;
    // Audio thread: with sync on, a free preview runs only once `play` is
    // switched on with the transport stopped, not when the transport stops.
    bool freePreviewArmed = false;
    bool playWasOn = false;                     // audio thread; `play` in the last block
    double syncPosition = 0.0;                  // audio thread, frames of the published result under the host's transport
    bool hostGivesPosition = false;             // audio thread; some block came with a time position
    // The capture ring, its counters and flags, the host rate noted at the
    // request and the recording; the audio thread is its single producer and
    // the worker its single consumer.
    CaptureState capture;
    std::thread workerThread;                   // last: starts once everything above exists

    // stateMutex held: the one place the status changes. A null message
    // keeps the line as it is.
    void setStatusLocked(PluginStatus status, const char* message);
    // stateMutex held: shows status with the user message of a failure.
    // Never throws.
    void showFailureLocked(PluginStatus status, const std::exception_ptr& error);
    // [worker] Shows a failed analysis or export under stateMutex: Cancelled
    // when the cancel flag is up, else Failed. Never throws.
    void reportJobFailure(const std::exception_ptr& error) noexcept;
    // stateMutex held: the info text of the live fields.
    std::string infoTextLocked() const;
    // stateMutex held: the plot text of the published result, or empty.
    std::string plotTextLocked() const;

    // [worker] One pass of the loop; false when the worker must end.
    bool workerIteration();
    // [worker, stateMutex held] Starts recording the host input.
    void startCaptureLocked();
    // [worker] Moves captured samples out of the ring and saves the take
    // once the stop is complete.
    void serviceCapture();
    // [worker] Writes a stopped recording outside stateMutex and makes it the take.
    void saveStoppedCapture();
    // [worker] Ends a capture that failed: no file, the previous take stays,
    // an analysis that waited for it is withdrawn.
    void abandonCapture(const std::exception_ptr& error);
    // [worker] Runs one analysis job and publishes its result when it is still current.
    void runAnalysisJob(const WorkerJob& job);
    // [worker] Renders the kept analysis with the job's edits and publishes
    // the revision when it is still current.
    void runRenderJob(const WorkerJob& job);
    // [worker] Writes the published result to the job's target path.
    void runExportJob(const WorkerJob& job);
    // stateMutex held: replaces the note edits with the document json ("" =
    // none). An unreadable document changes nothing and says so.
    void setNoteEditsLocked(const char* json);
    // stateMutex held: a captured or imported take drops the edits made for
    // the previous one. A `source` command keeps them: hosts restore a
    // project's keys in any order, and `source` is how a restore names the take.
    void clearNoteEditsLocked();
    // stateMutex held: makes path the take (`source` and `import`); false
    // when a capture holds the take.
    bool setTakeLocked(const char* path);
    // stateMutex held: the take starts at seconds on the host's timeline.
    void setTakeStartLocked(double seconds);
    // [worker] Reads the imported take's bext time reference and makes it the
    // take's start, unless the start or the take changed meanwhile.
    void runTimeReferenceJob(const WorkerJob& job);
    // [worker, stateMutex held] Makes result the one the preview plays and
    // the export writes. A new analysis rewinds and stops the preview; a
    // revision leaves it playing where it is.
    void publishResultLocked(EngineResult&& result, bool revision);

    SessionHost& host_;
};

}  // namespace orv
