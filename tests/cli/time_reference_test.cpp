// `orv correct` keeps each input's place on the timeline: the bext time
// reference of the input, in samples of the output's own rate, read back by
// libsndfile; run as the built program.
#include <gtest/gtest.h>

#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

#include "audio_files/wav_write.h"

namespace orv {
namespace {

namespace fs = std::filesystem;

std::string scratch(const std::string& name)
{
    return ::testing::TempDir() + "orv-bext-" + std::to_string(getpid()) + "-" + name;
}

// Runs orv with arguments; the exit code and standard error.
std::pair<int, std::string> orv(const std::string& arguments)
{
    const std::string errPath = scratch("stderr");
    const int raw = std::system((std::string(ORV_BINARY) + " " + arguments + " >/dev/null 2>" + errPath).c_str());
    std::ifstream in(errPath);
    std::stringstream err;
    err << in.rdbuf();
    std::remove(errPath.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, err.str()};
}

// A sung-like take: a 220 Hz harmonic tone of 1 s at rate (Hz).
StereoAudio toneTake(uint32_t rate)
{
    StereoAudio take;
    take.sampleRate = rate;
    for (uint32_t i = 0; i < rate; ++i) {
        double x = 0.0;
        for (int h = 1; h <= 6; ++h)
            x += 0.1 / h * std::sin(2.0 * 3.14159265358979323846 * 220.0 * h * i / rate);
        take.samples.push_back(static_cast<float>(x));
        take.samples.push_back(static_cast<float>(x));
    }
    return take;
}

// libsndfile's reading of a file: its rate and its bext time reference in
// samples (empty without a bext chunk).
struct Read {
    int rate = 0;
    std::optional<int64_t> timeReference;
};
Read readBack(const std::string& path)
{
    Read read;
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr)
        return read;
    read.rate = info.samplerate;
    SF_BROADCAST_INFO broadcast{};
    if (sf_command(file, SFC_GET_BROADCAST_INFO, &broadcast, sizeof broadcast) == SF_TRUE)
        read.timeReference = static_cast<int64_t>(broadcast.time_reference_low) |
                             (static_cast<int64_t>(broadcast.time_reference_high) << 32);
    sf_close(file);
    return read;
}

// Appends a bext chunk after the audio that ends before its time reference.
void damageTimeReference(const std::string& path)
{
    std::string bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    bytes += std::string("bext") + std::string("\x64\0\0\0", 4) + std::string(100, '\0');
    const auto riff = static_cast<uint32_t>(bytes.size() - 8);
    for (int b = 0; b < 4; ++b)
        bytes[static_cast<size_t>(4 + b)] = static_cast<char>((riff >> (8 * b)) & 0xFF);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

TEST(CorrectTimeReference, TheOutputStartsWhereTheInputDidInSamplesOfItsOwnRate)
{
    struct Case {
        const char* name;
        uint32_t rate;                    // Hz, of the input
        std::optional<double> seconds;    // the input's time reference
        bool damaged;
        int outputRate;                   // Hz
        std::optional<int64_t> expected;  // the output's time reference, samples
    } cases[] = {
        {"96k", 96000, 2.5, false, 48000, 120000},
        {"44k1", 44100, 12345.0 / 44100.0, false, 44100, 12345},
        {"hours", 48000, 3600.0 * 9 + 0.25, false, 48000, int64_t{48000} * 3600 * 9 + 12000},
        {"none", 48000, std::nullopt, false, 48000, std::nullopt},
        {"damaged", 48000, std::nullopt, true, 48000, std::nullopt},
    };
    const fs::path folder = scratch("takes");
    fs::create_directories(folder);
    for (const Case& c : cases) {
        const std::string input = (folder / (std::string(c.name) + ".wav")).string();
        if (c.seconds) {
            BroadcastInfo broadcast;
            broadcast.timeReferenceSeconds = *c.seconds;
            writeStereoWav(input, toneTake(c.rate), 1.0f, broadcast);
        } else {
            writeStereoWav(input, toneTake(c.rate), 1.0f);
        }
        if (c.damaged)
            damageTimeReference(input);
        ASSERT_EQ(readBack(input).timeReference.has_value(), c.seconds.has_value()) << c.name;

        const std::string output = (folder / (std::string(c.name) + "-corregida.wav")).string();
        const auto [status, err] = orv("correct '" + input + "' -o '" + output + "'");
        ASSERT_EQ(status, 0) << c.name << ": " << err;
        const Read read = readBack(output);
        EXPECT_EQ(read.rate, c.outputRate) << c.name;
        EXPECT_EQ(read.timeReference, c.expected) << c.name;
        EXPECT_EQ(err.find("Referencia de tiempo ignorada: bloque BWF danado o fuera de 24 h.") != std::string::npos,
                  c.damaged)
            << c.name << ": " << err;
    }

    // A batch keeps each file's own place.
    const fs::path corrected = folder / "corregidas";
    const auto [status, err] =
        orv("correct '" + (folder / "96k.wav").string() + "' '" + (folder / "hours.wav").string() + "' -d '" +
            corrected.string() + "' --quiet");
    ASSERT_EQ(status, 0) << err;
    EXPECT_EQ(readBack((corrected / "96k.wav").string()).timeReference, 120000);
    EXPECT_EQ(readBack((corrected / "hours.wav").string()).timeReference, int64_t{48000} * 3600 * 9 + 12000);
    fs::remove_all(folder);
}

}  // namespace
}  // namespace orv
