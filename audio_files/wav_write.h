// Writing 24-bit stereo WAV files safely.
#pragma once

#include <string>

#include "audio_files/stereo_audio.h"

namespace orv {

// [worker] Writes audio * gain (linear) as 24-bit stereo PCM at audio's rate,
// through a temporary file beside path renamed over it. Fails with
// std::runtime_error carrying the user message; path is then untouched.
void writeStereoWav(const std::string& path, const StereoAudio& audio, float gain);

// A writer with writeStereoWav's contract; callers that let tests hold or fail
// the write take one of these.
using WavWriterFunction = void (*)(const std::string& path, const StereoAudio& audio, float gain);

// [any thread] Name of a new temporary file beside path: path + ".vantrel-" +
// steady clock ticks + "-" + process-wide sequence number (first is 1) + ".tmp".
// Each call takes the next sequence number.
std::string temporaryWavPath(const std::string& path);

// [worker] True when both paths name the same existing file.
bool isSameFile(const std::string& a, const std::string& b);

}  // namespace orv
