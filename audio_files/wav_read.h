// Reading WAV takes and converting their rate.
#pragma once

#include <cstdint>
#include <string>

#include "audio_files/stereo_audio.h"

namespace orv {

// [worker] Reads a WAV take at its own rate; mono becomes two equal channels.
// Fails with std::runtime_error carrying the user message.
StereoAudio loadWavTake(const std::string& path);

// [worker] Converts audio to targetRate (Hz).
StereoAudio resampleTake(const StereoAudio& audio, uint32_t targetRate);

}  // namespace orv
