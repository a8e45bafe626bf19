/*
 * Records host input into a take and saves it as a WAV file. produceCapture pushes interleaved
 * samples into a ring, and drainCapture moves them into captureAudio; ringWrite and ringRead hand
 * the samples over between the two threads. After a stop, captureReadyToSave confirms that nothing
 * is in flight, takeStoppedRecording trims and checks the take, and writeCaptureFile stores it.
 * startCapture must precede each recording, because overflow and placement stay set until it
 * resets them.
 */
#include "audio_files/capture.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <stdexcept>
#include <utility>
#include <vector>

#include "audio_files/wav_write.h"

namespace orv {
namespace {

// Maps a free-running counter to its slot. 2^32 is a whole number of power-of-two rings, so slots
// stay in sequence when the counter wraps.
constexpr uint32_t kRingMask = kCaptureRingSize - 1;
static_assert((kCaptureRingSize & kRingMask) == 0, "ring size must be a power of two");

inline float finiteOrZero(float x) { return std::isfinite(x) ? x : 0.0f; }

// Any non-empty HOME is taken as it stands, while a password database entry must be an absolute
// path.
std::string homeDirectory() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0') return home;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/')
        return found->pw_dir;
    return {};
}

}  // namespace

void startCapture(CaptureState& capture) {
    capture.captureStartRequested.store(false);
    std::vector<float>().swap(capture.captureAudio.samples);
    capture.captureAudio.sampleRate = static_cast<uint32_t>(capture.captureHostRate.load());
    capture.ringWrite.store(0);
    capture.ringRead.store(0);
    capture.captureOverflow.store(false);
    capture.captureStopPending.store(false);
    capture.recordedFrames.store(0);
    capture.placed.store(false);
    capture.placedFrame.store(0);
    capture.leadFrames.store(0);
    capture.brokenPass.store(false);
    // Last: the audio thread starts writing only after the counters are reset.
    capture.capturing.store(true);
}

void produceCapture(CaptureState& capture, const float* const* inputs, uint32_t channelCount,
                    uint32_t frames, bool transportPlaying, uint64_t timelineFrame) {
    // Raised before capturing is read, both sequentially consistent: a worker that sees capturing
    // clear and then this flag clear knows that the last block has finished and its writes are
    // visible.
    capture.captureWriting.store(true);
    if (capture.capturing.load() && channelCount > 0) {
        // Inside captureWriting, so the worker reads the placement only after the last block's.
        const uint64_t recorded = capture.recordedFrames.load(std::memory_order_relaxed);
        if (transportPlaying && !capture.placed.load(std::memory_order_relaxed)) {
            capture.placedFrame.store(timelineFrame, std::memory_order_relaxed);
            capture.leadFrames.store(recorded, std::memory_order_relaxed);
            capture.placed.store(true, std::memory_order_relaxed);
        } else if (transportPlaying) {
            // Where an unbroken pass would put this block: placedFrame 96000, leadFrames 4800 and
            // 5312 recorded give 96512. Frames recorded during a pause still count, so resuming
            // from the paused position does not match.
            const uint64_t onePassFrame = capture.placedFrame.load(std::memory_order_relaxed) + recorded -
                                          capture.leadFrames.load(std::memory_order_relaxed);
            if (timelineFrame != onePassFrame) capture.brokenPass.store(true, std::memory_order_relaxed);
        }
        const float* left = inputs[0];
        const float* right = channelCount > 1 ? inputs[1] : inputs[0];
        // Unsigned arithmetic: the counters wrap freely and only their difference matters.
        uint32_t w = static_cast<uint32_t>(capture.ringWrite.load(std::memory_order_relaxed));
        // Pairs with the release in drainCapture: slots counted as read have already been copied
        // out.
        const uint32_t r = static_cast<uint32_t>(capture.ringRead.load(std::memory_order_acquire));
        uint32_t written = 0;
        for (; written < frames; ++written) {
            // Both counters move in twos, so 131068 unread samples still admit a frame and 131070
            // do not, one frame short of the full ring.
            if (w - r > kCaptureRingMaxUnread - 1) {
                capture.captureOverflow.store(true);
                break;
            }
            capture.captureRing[w & kRingMask] = finiteOrZero(left[written]);
            capture.captureRing[(w + 1) & kRingMask] = finiteOrZero(right[written]);
            w += 2;
        }
        capture.recordedFrames.store(recorded + written, std::memory_order_relaxed);
        capture.ringWrite.store(static_cast<int32_t>(w), std::memory_order_release);
    }
    capture.captureWriting.store(false);
}

void drainCapture(CaptureState& capture) {
    uint32_t r = static_cast<uint32_t>(capture.ringRead.load(std::memory_order_relaxed));
    const uint32_t w = static_cast<uint32_t>(capture.ringWrite.load(std::memory_order_acquire));
    std::vector<float>& samples = capture.captureAudio.samples;
    const size_t limit = size_t{capture.captureAudio.sampleRate} * kCaptureMaxSeconds * 2;
    const size_t pending = w - r;
    const size_t room = samples.size() < limit ? (limit - samples.size()) & ~size_t{1} : 0;
    size_t remaining = std::min(pending, room);
    while (remaining > 0) {
        const size_t start = r & kRingMask;
        // Stops at the ring's end and continues from slot 0: 200 samples from slot 131000 go as
        // runs of 72 and 128.
        const size_t run = std::min(remaining, kCaptureRingSize - start);
        samples.insert(samples.end(), capture.captureRing + start, capture.captureRing + start + run);
        r += static_cast<uint32_t>(run);
        remaining -= run;
    }
    if (pending > room) {
        // Set before capturing is cleared, so the two flags are never both clear while this take
        // waits to be saved.
        capture.captureStopPending.store(true);
        capture.capturing.store(false);
    }
    // Stores w, not r, which also discards samples past the limit; otherwise the ring would not
    // empty and captureReadyToSave would stay false.
    capture.ringRead.store(static_cast<int32_t>(w), std::memory_order_release);
}

// The flags are read before the counters: once both show the producer is done, ringWrite is final.
// A block that landed after the drain leaves the counters unequal until the next drain.
bool captureReadyToSave(const CaptureState& capture) {
    return capture.captureStopPending.load() && !capture.capturing.load() &&
           !capture.captureWriting.load() &&
           capture.ringRead.load(std::memory_order_acquire) ==
               capture.ringWrite.load(std::memory_order_acquire);
}

StereoAudio takeStoppedRecording(CaptureState& capture) {
    StereoAudio recording = std::move(capture.captureAudio);
    capture.captureAudio.samples.clear();
    capture.captureAudio.sampleRate = recording.sampleRate;
    if (capture.captureOverflow.load())
        throw std::runtime_error(
            "Captura interrumpida: no se guardo audio incompleto. Importa un WAV.");
    if (capture.placed.load()) {
        // recordedFrames also counts samples dropped at the length limit, so the lead can exceed
        // what was stored and must be clamped.
        const uint64_t lead = std::min<uint64_t>(capture.leadFrames.load(), recording.frameCount());
        recording.samples.erase(recording.samples.begin(),
                                recording.samples.begin() + static_cast<std::ptrdiff_t>(2 * lead));
    }
    if (recording.frameCount() < recording.sampleRate / 10)
        throw std::runtime_error("Captura muy corta. Reproduce primero la voz en el DAW.");
    return recording;
}

CapturePlacement capturePlacement(const CaptureState& capture) {
    CapturePlacement placement;
    placement.placed = capture.placed.load();
    placement.frame = placement.placed ? capture.placedFrame.load() : 0;
    // Stays true for a take that was never placed, so read it together with placed.
    placement.onePass = !capture.brokenPass.load();
    return placement;
}

std::string writeCaptureFile(const StereoAudio& recording, const std::string& folder,
                             WavWriterFunction write) {
    // Without a home folder there is nowhere sensible to write; never fall back to the root.
    if (folder.empty()) throw std::runtime_error("No se pudo escribir el WAV en esa carpeta.");
    createCaptureFolder(folder);
    std::string path = makeCapturePath(folder);
    write(path, recording, 1.0f);
    return path;
}

std::string makeCapturePath(const std::string& folder) {
    const auto ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count();
    return folder + "/ORV-captura-" + std::to_string(ticks) + ".wav";
}

std::string captureFolder() {
    const std::string home = homeDirectory();
#if defined(__APPLE__)
    if (home.empty()) return {};
    return home + "/Library/Application Support/Vantrel";
#else
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    if (dataHome != nullptr && dataHome[0] == '/') return std::string(dataHome) + "/Vantrel";
    if (home.empty()) return {};
    return home + "/.local/share/Vantrel";
#endif
}

bool createCaptureFolder(const std::string& folder) {
    if (folder.empty()) return false;
    // Starts past the leading slash: /a/b/c tries /a, then /a/b. Failures are ignored because
    // existing parents cause them too; a real obstacle shows at the last mkdir.
    for (size_t slash = folder.find('/', 1); slash != std::string::npos;
         slash = folder.find('/', slash + 1))
        mkdir(folder.substr(0, slash).c_str(), 0700);
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    // EEXIST also covers a plain file of that name, so the type is checked.
    struct stat status {};
    return stat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace orv
