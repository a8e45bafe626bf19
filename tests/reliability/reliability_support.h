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
    bool broadcast = false;    // it holds a bext chunk
    bool sizeMatches = false;  // 44-byte header, the bext chunk if any, 6 bytes per frame, nothing more
    uint32_t sampleRate = 0;   // Hz
    int64_t frames = 0;
};
ExportCheck checkExport(const std::string& path);

// Names in folder (not recursive) that look like the writer's temporary files.
std::vector<std::string> temporaryFiles(const std::string& folder);

std::string fileBytes(const std::string& path);

// Points HOME and XDG_DATA_HOME at folder for the scope, so that captures are
// saved there; the previous values come back at the end.
class ScopedDataHome {
public:
    explicit ScopedDataHome(const std::string& folder);
    ~ScopedDataHome();
    ScopedDataHome(const ScopedDataHome&) = delete;
    ScopedDataHome& operator=(const ScopedDataHome&) = delete;

private:
    struct Saved {
        const char* name;
        bool wasSet;
        std::string value;
    };
    std::vector<Saved> saved_;
};

// Every regular file below folder, recursively.
std::vector<std::string> filesBelow(const std::string& folder);

}  // namespace orv::test
