// Capturing the host input as a new take.
//
// Three threads share one CaptureState:
//   command thread  sets captureHostRate and captureStartRequested to start; to
//                   stop, clears capturing and sets captureStopPending (under stateMutex)
//   audio thread    produceCapture, once per audio block: the single producer
//   worker          startCapture, drainCapture, captureReadyToSave, saveCapture:
//                   the single consumer
//
// Real-time contract of produceCapture: it takes no lock, allocates nothing,
// makes no system call and touches no file; it only reads and writes the
// atomics and the fixed ring inside CaptureState. Everything else here may
// allocate or block and must stay off the audio thread.
//
// Worker use, once per loop iteration while capturing or captureStopPending is set:
//
//     drainCapture(capture);
//     if (captureReadyToSave(capture)) {
//         StereoAudio recording = takeStoppedRecording(capture);      // stateMutex held
//         path = writeCaptureFile(recording, folder, writeStereoWav);  // no lock: slow
//         sourcePath = path; captureStopPending = false; ...           // stateMutex held
//     }
//
// A failure of either step leaves no file and keeps the previous take; the
// caller clears captureStopPending whatever the outcome.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "audio_files/stereo_audio.h"
#include "audio_files/wav_write.h"

namespace orv {

constexpr uint32_t kCaptureRingSize = 131072;       // floats: interleaved L R samples
constexpr uint32_t kCaptureRingMaxUnread = 131070;  // samples (65535 frames)
constexpr uint32_t kCaptureMaxSeconds = 360;        // seconds; longer recordings stop by themselves

// One capture's shared state; hold one per plug-in instance. It is 512 KiB,
// so it belongs inside a heap-allocated object, never on a stack.
struct CaptureState {
    // Slot k mod kCaptureRingSize holds sample number k of the recording.
    float captureRing[kCaptureRingSize] = {};
    std::atomic<int32_t> ringWrite{0};  // samples written so far (audio thread); wraps freely
    std::atomic<int32_t> ringRead{0};   // samples consumed so far (worker); wraps freely

    std::atomic<bool> capturing{false};              // recording is on
    std::atomic<bool> captureStopPending{false};     // recording ended; drain and save remain
    std::atomic<bool> captureOverflow{false};        // some block found the ring full
    std::atomic<bool> captureWriting{false};         // audio thread inside produceCapture
    std::atomic<bool> captureStartRequested{false};  // a start waits for the worker
    std::atomic<double> captureHostRate{48000.0};    // Hz, noted when the start was requested

    // The recording (worker only): rate = truncated host rate (Hz), interleaved L R.
    StereoAudio captureAudio;

    // Where the recording lies on the host's timeline: written by the audio
    // thread while it records, read by the worker once the stop is complete.
    std::atomic<uint64_t> recordedFrames{0};  // frames recorded so far
    std::atomic<bool> placed{false};          // the host's transport played some recorded block
    std::atomic<uint64_t> placedFrame{0};     // timeline position of the first such block, host samples
    std::atomic<uint64_t> leadFrames{0};      // frames recorded before that block
    std::atomic<bool> brokenPass{false};      // a later played block was not where one pass puts it
};

static_assert(std::atomic<int32_t>::is_always_lock_free, "ring counters must be lock-free");
static_assert(std::atomic<bool>::is_always_lock_free, "capture flags must be lock-free");
static_assert(std::atomic<double>::is_always_lock_free, "host rate must be lock-free");
static_assert(std::atomic<uint64_t>::is_always_lock_free, "timeline counters must be lock-free");

// Where a stopped recording lies on the host's timeline.
struct CapturePlacement {
    bool placed = false;     // the host's transport played while it recorded
    uint64_t frame = 0;      // timeline position of the take's first frame, host samples
    bool onePass = true;     // false: the transport jumped, looped or paused during it
};

// [worker] Starts recording, with stateMutex held: clears the request, frees
// the previous recording, sets its rate from captureHostRate (Hz, truncated),
// resets the ring and sets capturing. The caller then shows status 8 with
// "Reproduce la voz sola en el DAW y pulsa DETENER al terminar."
void startCapture(CaptureState& capture);

// [audio] Copies one block of host input into the ring while capturing.
// inputs holds channelCount channel pointers of frames samples each; with one
// channel it feeds both sides. Non-finite samples are stored as 0. A block that
// finds the ring full sets captureOverflow and drops the rest of the block.
// transportPlaying and timelineFrame (host samples) say where the host's
// transport put the block's first sample. Lock-free and wait-free; no allocation.
void produceCapture(CaptureState& capture, const float* const* inputs, uint32_t channelCount,
                    uint32_t frames, bool transportPlaying = false, uint64_t timelineFrame = 0);

// [worker] Moves every sample in the ring into captureAudio. When the
// recording already holds kCaptureMaxSeconds of frames, stops it (capturing
// cleared, captureStopPending set) and drops what is left.
void drainCapture(CaptureState& capture);

// [worker] True right after a drain when the stop is complete: captureStopPending
// set, capturing and captureWriting clear, ring empty.
bool captureReadyToSave(const CaptureState& capture);

// [worker] Moves a stopped recording out of capture, leaving captureAudio
// empty at the same rate. What was recorded before the host's transport first
// played is not on the timeline and is left out. Fails with
// std::runtime_error carrying the user message when the ring overflowed or
// the recording is shorter than rate / 10 frames; the recording is dropped
// then. captureStopPending is left as it is: the caller clears it once the
// outcome is shown.
StereoAudio takeStoppedRecording(CaptureState& capture);

// [worker] Where a stopped recording lies on the host's timeline; read once
// the stop is complete (captureReadyToSave).
CapturePlacement capturePlacement(const CaptureState& capture);

// [worker] Writes recording with write (gain 1: a 24-bit stereo WAV at its own
// rate) as a new capture file in folder, created with mode 0700 when missing,
// and returns its path. Needs no lock. Fails with the writer's user message,
// leaving no file; an empty folder (no home directory known) is refused the
// same way rather than writing at the root.
std::string writeCaptureFile(const StereoAudio& recording, const std::string& folder,
                             WavWriterFunction write);

// [worker] Path of a new capture file in folder: folder + "/ORV-captura-" +
// steady clock reading (nanoseconds) + ".wav".
std::string makeCapturePath(const std::string& folder);

// [any thread] The per-user folder for captures, without a trailing slash.
// macOS: $HOME/Library/Application Support/Vantrel. Elsewhere:
// $XDG_DATA_HOME/Vantrel when that is an absolute path, else
// $HOME/.local/share/Vantrel. Without HOME, the account's home directory from
// the password database; empty when no home directory is known, which
// saveCapture refuses rather than writing at the root. Not safe while another
// thread changes the environment.
std::string captureFolder();

// [worker] Creates folder and any missing parent with mode 0700. True when the
// folder exists afterwards.
bool createCaptureFolder(const std::string& folder);

}  // namespace orv
