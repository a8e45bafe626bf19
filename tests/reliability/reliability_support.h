// Helpers shared by the reliability tests: takes written to disk, an
// independent check of exported files through libsndfile, and a look at the
// folders the plug-in writes into.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audio_files/stereo_audio.h"

namespace orv::test {

// A sung-like harmonic tone with vibrato, seconds long at rate Hz, peak about 0.4.
StereoAudio vibratoTake(double seconds, uint32_t rate);

// Sample i (frame index) of the same tone, for synthetic host input.
float vibratoSample(uint64_t i, uint32_t rate);

// What libsndfile and the header say about a file the plug-in exported.
struct ExportCheck {
    bool exists = false;
    bool readable = false;     // libsndfile opened it as WAV
    bool pcm24Stereo = false;  // 24-bit integer PCM, 2 channels
    bool sizeMatches = false;  // 44-byte header plus 6 bytes per frame, nothing more
    uint32_t sampleRate = 0;   // Hz
    int64_t frames = 0;
};
ExportCheck checkExport(const std::string& path);

// Names in folder (not recursive) that look like the writer's temporary files.
std::vector<std::string> temporaryFiles(const std::string& folder);

std::string fileBytes(const std::string& path);

}  // namespace orv::test
