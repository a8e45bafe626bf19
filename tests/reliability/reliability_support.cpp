/*
 * Makes the test signal, inspects the files a session leaves behind and redirects the data folders
 * for a test. The signal depends only on sample index and rate, so whole takes and live blocks
 * come from the same function. The file helpers report problems through return values instead of
 * throwing on a missing path, which lets tests ask about files that may not exist.
 */
#include "tests/reliability/reliability_support.h"

#include <sndfile.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "audio_files/broadcast_wave.h"

namespace orv::test {

namespace fs = std::filesystem;

// The frequency swings between about 216.8 and 223.2 Hz. Six harmonics weighted 1/h sum to at most
// 2.45, so the output stays below 0.49 and cannot clip.
float vibratoSample(uint64_t i, uint32_t rate)
{
    constexpr double kTwoPi = 6.283185307179586;
    const double t = static_cast<double>(i) / rate;
    // 5.5 Hz vibrato of a quarter tone around 220 Hz, integrated into the phase.
    const double phase = kTwoPi * 220.0 * t - 220.0 * 0.0145 * std::cos(kTwoPi * 5.5 * t) / 5.5;
    double x = 0.0;
    for (int h = 1; h <= 6; ++h)
        x += std::sin(h * phase) / h;
    return static_cast<float>(0.2 * x);
}

StereoAudio vibratoTake(double seconds, uint32_t rate)
{
    StereoAudio take;
    take.sampleRate = rate;
    // The fraction is cut off: 0.75 s at 44100 Hz gives 33075 frames, stored as interleaved left
    // and right pairs.
    const auto frames = static_cast<size_t>(seconds * rate);
    take.samples.resize(2 * frames);
    for (size_t i = 0; i < frames; ++i)
        take.samples[2 * i] = take.samples[2 * i + 1] = vibratoSample(i, rate);
    return take;
}

// Stops at the first step that fails and leaves the later fields at their defaults, so a file that
// exists but cannot be opened has only exists set.
ExportCheck checkExport(const std::string& path)
{
    ExportCheck check;
    std::error_code error;
    check.exists = fs::exists(path, error);
    if (!check.exists)
        return check;
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr)
        return check;
    check.readable = (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV;
    check.pcm24Stereo = (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_24 && info.channels == 2;
    check.sampleRate = static_cast<uint32_t>(info.samplerate);
    check.frames = info.frames;
    SF_BROADCAST_INFO broadcast{};
    check.broadcast = sf_command(file, SFC_GET_BROADCAST_INFO, &broadcast, sizeof broadcast) == SF_TRUE;
    sf_close(file);
    const auto size = fs::file_size(path, error);
    const uint64_t bextBytes = check.broadcast ? 8 + kBextFixedBytes : 0;
    // Expects a 44-byte header, the optional bext chunk with its 8-byte chunk header, and 6 bytes
    // per frame (two channels of 3 bytes). Without bext, 16000 frames make 96044 bytes; a cut-off
    // file or an extra chunk breaks the match.
    check.sizeMatches = !error && size == 44 + bextBytes + 6 * static_cast<uint64_t>(info.frames);
    return check;
}

// Looks at the folder itself, not below it. A folder that cannot be opened gives an empty list.
std::vector<std::string> temporaryFiles(const std::string& folder)
{
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (name.find(".vantrel-") != std::string::npos || name.find(".tmp") != std::string::npos)
            found.push_back(name);
    }
    return found;
}

// A missing file and an empty one both give an empty string, so callers must check existence
// separately.
std::string fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Changes the environment of the whole process, so create it before starting threads that may read
// it.
ScopedDataHome::ScopedDataHome(const std::string& folder)
{
    for (const char* name : {"HOME", "XDG_DATA_HOME"}) {
        const char* value = std::getenv(name);
        // Whether the variable was set is kept apart from its value, so the destructor can remove
        // it again instead of leaving it empty.
        saved_.push_back({name, value != nullptr, value != nullptr ? value : ""});
        setenv(name, folder.c_str(), 1);
    }
}

ScopedDataHome::~ScopedDataHome()
{
    for (const Saved& s : saved_) {
        if (s.wasSet)
            setenv(s.name, s.value.c_str(), 1);
        else
            unsetenv(s.name);
    }
}

std::vector<std::string> filesBelow(const std::string& folder)
{
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(folder, error))
        if (entry.is_regular_file())
            found.push_back(entry.path().string());
    return found;
}

}  // namespace orv::test
