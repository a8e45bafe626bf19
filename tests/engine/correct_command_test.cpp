// `orv correct` through the built program: exit codes, messages, the written
// files and Ctrl-C.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "audio_files/wav_read.h"
#include "audio_files/wav_write.h"
#include "engine/engine.h"
#include "engine_test_support.h"

extern char** environ;

namespace orv {
namespace {

namespace fs = std::filesystem;

struct ProgramRun {
    int exitCode = -1;
    std::string out, err;
};

std::string fileText(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

class CorrectCommand : public ::testing::Test {
protected:
    fs::path dir;

    void SetUp() override
    {
        dir = fs::path(::testing::TempDir()) /
              ("orv-correct-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string path(const char* name) const { return (dir / name).string(); }

    std::string writeTake(const char* name, const StereoAudio& audio) const
    {
        writeStereoWav(path(name), audio, 1.0f);
        return path(name);
    }

    // Starts orv; onStarted may signal it while it runs.
    ProgramRun run(std::vector<std::string> arguments, const std::function<void(pid_t)>& onStarted = {}) const
    {
        const std::string outPath = path("stdout.txt"), errPath = path("stderr.txt");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        arguments.insert(arguments.begin(), {ORV_BINARY, "correct"});
        std::vector<char*> argv;
        for (std::string& a : arguments)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        ProgramRun result;
        const int spawned = posix_spawn(&pid, ORV_BINARY, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0)
            return result;
        if (onStarted)
            onStarted(pid);
        int status = 0;
        waitpid(pid, &status, 0);
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.out = fileText(outPath);
        result.err = fileText(errPath);
        return result;
    }

    // Files in the folder besides the captured streams and the given take.
    std::vector<std::string> leftovers(const std::string& take) const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir)) {
            const std::string name = entry.path().filename().string();
            if (name != "stdout.txt" && name != "stderr.txt" && entry.path().string() != take)
                names.push_back(name);
        }
        return names;
    }
};

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

TEST_F(CorrectCommand, UsageErrorsExitWithTwo)
{
    const std::string take = writeTake("take.wav", test::harmonicTake(16000, 0.5, [](double) { return 220.0; }));
    const std::string out = path("out.wav");
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    const Case cases[] = {
        {{}, "Falta el archivo de entrada."},
        {{take}, "Falta -o SALIDA.wav."},
        {{take, "-o", out, "--tune"}, "Falta el valor de --tune."},
        {{take, "-o", out, "--tune", "mucho"}, "Valor no valido para --tune: mucho"},
        {{take, "-o", out, "--natural", "inf"}, "Valor no valido para --natural: inf"},
        {{take, "-o", out, "--bypass", "1"}, "Opcion desconocida: --bypass"},
        {{take, "-o", out, "-x"}, "Opcion desconocida: -x"},
        {{take, "-o", out, "otra.wav"}, "Sobra un argumento: otra.wav"},
        {{take, "-o", take}, "Elige un archivo distinto al original."},
    };
    for (const Case& c : cases) {
        const ProgramRun r = run(c.arguments);
        EXPECT_EQ(r.exitCode, 2) << c.message;
        EXPECT_EQ(firstLine(r.err), c.message);
        EXPECT_TRUE(r.out.empty());
    }
    EXPECT_TRUE(leftovers(take).empty());
}

TEST_F(CorrectCommand, WritesTheCorrectedTakeWithTheOutputGainAndTheResultFiles)
{
    const StereoAudio audio = test::harmonicTake(16000, 1.0, [](double) { return 452.0; });
    const std::string take = writeTake("take.wav", audio);
    const ProgramRun r = run({take, "-o", path("out.wav"), "--tune", "150", "--natural", "0", "--auto_key", "0",
                       "--key", "8.5", "--scale", "2", "--clean_on", "0", "--output", "-6", "--json",
                       path("result.json"), "--svg", path("result.svg"), "--quiet"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;

    // The same job in-process, with the settings clamped and rounded as the plug-in does.
    const EngineResult expected = analyzeAndCorrect(take, test::aMinorFullCorrection(), nullptr, nullptr);
    EXPECT_EQ(r.out, expected.summary + "\n");

    const StereoAudio written = loadWavTake(path("out.wav"));
    ASSERT_EQ(written.sampleRate, 16000u);
    ASSERT_EQ(written.samples.size(), expected.correctedAudio.samples.size());
    const double gain = std::pow(10.0, -6.0 / 20.0);
    for (size_t i = 0; i < written.samples.size(); ++i)
        ASSERT_NEAR(written.samples[i], expected.correctedAudio.samples[i] * gain, 2.0 / 8388608.0) << i;

    const std::string json = fileText(path("result.json"));
    for (const char* piece : {"\"tonic\": 9,", "\"tonicName\": \"La\"", "\"scale\": 2,", "\"engineRate\": 16000,",
                              "\"tune\": 100,", "\"key\": 9,", "\"output\": -6", "\"measureF0\": ",
                              "\"runProcessingBlocks\": ", "\"pitchPlotPoints\": [", "\"bandPoints\": ["})
        EXPECT_NE(json.find(piece), std::string::npos) << piece;
    EXPECT_NE(json.find("\"summary\": \"" + expected.summary + "\""), std::string::npos);
    size_t bands = 0;
    for (size_t at = json.find("\"centreHz\""); at != std::string::npos; at = json.find("\"centreHz\"", at + 1))
        ++bands;
    EXPECT_EQ(bands, 48u);

    const std::string svg = fileText(path("result.svg"));
    EXPECT_EQ(svg.rfind("<svg ", 0), 0u);
    EXPECT_NE(svg.find("<polyline"), std::string::npos);
    EXPECT_NE(svg.find("Reduccion media aplicada; no es el espectro"), std::string::npos);
    EXPECT_NE(svg.find("</svg>"), std::string::npos);
    EXPECT_EQ(leftovers(take).size(), 3u);  // out.wav, result.json, result.svg; no temporary files
}

TEST_F(CorrectCommand, EngineFailuresExitWithOneAndWriteNothing)
{
    StereoAudio silence;
    silence.sampleRate = 16000;
    silence.samples.assign(2 * 16000, 0.0f);
    const std::string take = writeTake("silence.wav", silence);
    const ProgramRun r = run({take, "-o", path("out.wav"), "--json", path("out.json")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "No se detecta voz: silencio o cancelacion entre canales.\n");
    EXPECT_TRUE(r.out.empty());
    EXPECT_TRUE(leftovers(take).empty());
}

TEST_F(CorrectCommand, CtrlCCancelsAndLeavesNoFile)
{
    // Long enough that the job is still running when the signal comes.
    const std::string take =
        writeTake("long.wav", test::harmonicTake(16000, 40.0, [](double t) { return 220.0 + 20.0 * std::sin(t); }));
    const ProgramRun r = run({take, "-o", path("out.wav"), "--json", path("out.json"), "--svg", path("out.svg")},
                      [](pid_t pid) {
                          std::this_thread::sleep_for(std::chrono::milliseconds(300));
                          kill(pid, SIGINT);
                      });
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "Cancelado.\n");
    EXPECT_TRUE(leftovers(take).empty());
}

}  // namespace
}  // namespace orv
