// Writing 24-bit stereo WAV files safely.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "audio_files/stereo_audio.h"

namespace orv {

// What an export's Broadcast Wave (bext) chunk says besides "Vantrel ORV" as
// description and originator.
struct BroadcastInfo {
    // Position of the take's first frame on the timeline, in seconds after
    // midnight: 0 <= t < 86400. Written as round(t * rate) samples.
    double timeReferenceSeconds = 0.0;
    // When the take was made, written as local date and time (and as the
    // originator reference "VantrelORV-yyyymmddhhmmss"); empty = the wall
    // clock at the write.
    std::optional<std::chrono::system_clock::time_point> originated;
};

// [worker] Writes audio * gain (linear) as 24-bit stereo PCM at audio's rate,
// through a temporary file beside path renamed over it. Fails with
// std::runtime_error carrying the user message; path is then untouched.
void writeStereoWav(const std::string& path, const StereoAudio& audio, float gain);

// [worker] writeStereoWav with a bext chunk (version 1, no coding history)
// between the fmt and data chunks; every other byte is as writeStereoWav
// writes it. A time reference that does not round to a time of day at
// audio's rate is refused with std::runtime_error before the disk is touched.
void writeStereoWav(const std::string& path, const StereoAudio& audio, float gain,
                    const BroadcastInfo& broadcast);

// A writer with writeStereoWav's contract; callers that let tests hold or fail
// the write take one of these.
using WavWriterFunction = void (*)(const std::string& path, const StereoAudio& audio, float gain);
// The same for writers with a bext chunk (the four-argument writeStereoWav).
using BroadcastWavWriterFunction = void (*)(const std::string& path, const StereoAudio& audio, float gain,
                                            const BroadcastInfo& broadcast);

// [any thread] Name of a new temporary file beside path: path + ".vantrel-" +
// steady clock ticks + "-" + process-wide sequence number (first is 1) + ".tmp".
// Each call takes the next sequence number.
std::string temporaryWavPath(const std::string& path);

// [worker] True when both paths name the same existing file.
bool isSameFile(const std::string& a, const std::string& b);

}  // namespace orv
