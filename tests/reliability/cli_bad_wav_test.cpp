// Malformed WAV files through the built orv program: each kind gives its one
// message on stderr and exit code 1, never a crash, and no output file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "tests/audio_files/wav_fixtures.h"
#include "tests/reliability/reliability_support.h"

extern char** environ;

namespace orv::test {
namespace {

namespace fs = std::filesystem;

struct RunResult {
    bool exited = false;  // ended through exit, not a signal
    int exitCode = -1;
    std::string standardError;
};

RunResult runOrv(const std::vector<std::string>& arguments, const TempDir& dir)
{
    const std::string errorPath = dir.file("stderr.txt");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    std::vector<std::string> all{ORV_BINARY};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    RunResult result;
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, ORV_BINARY, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return result;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return result;
    result.exited = WIFEXITED(status);
    result.exitCode = result.exited ? WEXITSTATUS(status) : -1;
    result.standardError = fileBytes(errorPath);
    return result;
}

void patch32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

constexpr const char* kCannotOpen = "No se pudo abrir el WAV. Localiza el archivo de nuevo.";
constexpr const char* kSize = "WAV vacio o mayor de 256 MB.";
constexpr const char* kNotWav = "Importa un archivo WAV PCM o float; no MP3.";
constexpr const char* kDamaged = "WAV incompleto o danado.";
constexpr const char* kUnsupported = "WAV no admitido: mono/estereo, 16-96 kHz, PCM 16/24/32 o float.";
constexpr const char* kLength = "Importa una frase entre 0.1 y 360 segundos.";
constexpr const char* kInvalid = "El WAV contiene valores invalidos o nivel extremo.";

struct BadTake {
    const char* name;
    const char* message;
    // Creates the input at path (or leaves it missing).
    std::function<void(const std::string& path)> make;
};

std::vector<BadTake> badTakes()
{
    const auto wav = [](WavSpec spec) {
        return [spec](const std::string& path) { writeFile(path, makeWav(spec)); };
    };
    WavSpec eightBit;
    eightBit.bitsPerSample = 8;
    WavSpec threeChannels;
    threeChannels.channels = 3;
    WavSpec lowRate;
    lowRate.sampleRate = 12000;
    lowRate.frames = 1200;
    WavSpec twentyBit;
    twentyBit.bitsPerSample = 20;
    twentyBit.blockAlign = 6;
    WavSpec shortTake;
    shortTake.frames = 4409;
    WavSpec nanFloat;
    nanFloat.formatTag = 3;
    nanFloat.bitsPerSample = 32;
    nanFloat.values = {0.1, std::numeric_limits<double>::quiet_NaN()};
    WavSpec loudFloat;
    loudFloat.formatTag = 3;
    loudFloat.bitsPerSample = 32;
    loudFloat.values = {0.1, 8.5};
    WavSpec shortExtensible;
    shortExtensible.formatTag = 0xFFFE;
    shortExtensible.subFormatTag = 3;
    shortExtensible.bitsPerSample = 32;
    shortExtensible.fmtLength = 24;

    return {
        {"missing file", kCannotOpen, [](const std::string&) {}},
        {"directory", kCannotOpen, [](const std::string& path) { fs::create_directory(path); }},
        {"empty file", kSize, [](const std::string& path) { writeFile(path, {}); }},
        {"43 bytes", kSize,
         [](const std::string& path) {
             std::vector<uint8_t> bytes = makeWav(WavSpec{});
             bytes.resize(43);
             writeFile(path, bytes);
         }},
        {"mp3 frames", kNotWav,
         [](const std::string& path) {
             std::vector<uint8_t> bytes(4096, 0x55);
             std::memcpy(bytes.data(), "ID3\x04\x00\x00", 6);
             writeFile(path, bytes);
         }},
        {"RIFF without WAVE", kNotWav,
         [](const std::string& path) {
             std::vector<uint8_t> bytes = makeWav(WavSpec{});
             std::memcpy(bytes.data() + 8, "AVI ", 4);
             writeFile(path, bytes);
         }},
        {"data chunk longer than the file", kDamaged,
         [](const std::string& path) {
             std::vector<uint8_t> bytes = makeWav(WavSpec{});
             patch32(bytes, 40, 0xFFFFFFF0u);
             writeFile(path, bytes);
         }},
        {"truncated in the middle of the data", kDamaged,
         [](const std::string& path) {
             std::vector<uint8_t> bytes = makeWav(WavSpec{});
             bytes.resize(bytes.size() / 2);
             writeFile(path, bytes);
         }},
        {"no fmt chunk", kUnsupported,
         [](const std::string& path) {
             std::vector<uint8_t> bytes = makeWav(WavSpec{});
             std::memcpy(bytes.data() + 12, "junk", 4);
             writeFile(path, bytes);
         }},
        {"8-bit PCM", kUnsupported, wav(eightBit)},
        {"3 channels", kUnsupported, wav(threeChannels)},
        {"12000 Hz", kUnsupported, wav(lowRate)},
        {"20-bit", kUnsupported, wav(twentyBit)},
        {"extensible with a short fmt", kUnsupported, wav(shortExtensible)},
        {"4409 frames at 44100 Hz", kLength, wav(shortTake)},
        {"NaN sample", kInvalid, wav(nanFloat)},
        {"sample beyond 8", kInvalid, wav(loudFloat)},
    };
}

TEST(OrvCommandBadWav, EveryMalformedTakeGivesItsMessageAndExitCodeOne)
{
    for (const BadTake& bad : badTakes()) {
        SCOPED_TRACE(bad.name);
        const TempDir dir;
        const std::string input = dir.file("toma.wav");
        const std::string output = dir.file("salida.wav");
        bad.make(input);

        const std::vector<std::vector<std::string>> commands = {
            {"f0", input},
            {"resynth", input, "-o", output},
            {"correct", input, "-o", output},
            {"notes", input, "-o", output},
        };
        for (const std::vector<std::string>& command : commands) {
            SCOPED_TRACE(command.front());
            const RunResult run = runOrv(command, dir);
            EXPECT_TRUE(run.exited);
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_EQ(run.standardError, std::string(bad.message) + "\n");
            EXPECT_FALSE(fs::exists(output));
        }
        EXPECT_TRUE(temporaryFiles(dir.path()).empty());
    }
}

// The same files are the reader's own failures, not the program's: a good
// take of the same layout family goes through.
TEST(OrvCommandBadWav, AValidTakeOfTheSameFamilySucceeds)
{
    const TempDir dir;
    const std::string input = dir.file("toma.wav");
    writeFile(input, makeWav(WavSpec{}));
    const RunResult f0 = runOrv({"f0", input}, dir);
    EXPECT_TRUE(f0.exited);
    EXPECT_EQ(f0.exitCode, 0);
    EXPECT_EQ(f0.standardError, "");
}

}  // namespace
}  // namespace orv::test
