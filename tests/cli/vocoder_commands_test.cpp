// `orv f0` and `orv resynth`, run as the built program.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "audio_files/wav_read.h"
#include "audio_files/wav_write.h"

namespace orv {
namespace {

struct Outcome {
    int status = -1;
    std::string out, err;
};

std::string scratch(const std::string& name) {
    return ::testing::TempDir() + "orv-cli-" + std::to_string(getpid()) + "-" + name;
}

Outcome orv(const std::string& arguments) {
    const std::string outPath = scratch("stdout"), errPath = scratch("stderr");
    const std::string command =
        std::string(ORV_BINARY) + " " + arguments + " >" + outPath + " 2>" + errPath;
    const int raw = std::system(command.c_str());
    Outcome run;
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    auto slurp = [](const std::string& path) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };
    run.out = slurp(outPath);
    run.err = slurp(errPath);
    std::remove(outPath.c_str());
    std::remove(errPath.c_str());
    return run;
}

// A steady harmonic tone (Hz) in both channels.
std::string writeTone(const std::string& name, uint32_t fs, double f0, double seconds) {
    StereoAudio audio;
    audio.sampleRate = fs;
    const size_t n = static_cast<size_t>(seconds * fs);
    audio.samples.resize(2 * n);
    for (size_t i = 0; i < n; ++i) {
        double s = 0.0;
        for (int h = 1; h * f0 < 0.45 * fs; ++h)
            s += 0.1 / h * std::sin(2.0 * 3.14159265358979323846 * h * f0 * static_cast<double>(i) / fs);
        audio.samples[2 * i] = audio.samples[2 * i + 1] = static_cast<float>(s);
    }
    const std::string path = scratch(name);
    writeStereoWav(path, audio, 1.0f);
    return path;
}

std::vector<std::pair<double, double>> parseTrack(const std::string& text) {
    std::vector<std::pair<double, double>> track;
    std::istringstream in(text);
    double t, f;
    while (in >> t >> f) track.emplace_back(t, f);
    return track;
}

double cents(double a, double b) { return 1200.0 * std::log2(a / b); }

TEST(OrvF0, PrintsOneLinePerFrame) {
    const std::string path = writeTone("tone.wav", 48000, 220.0, 1.0);
    const Outcome run = orv("f0 " + path);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.substr(0, 6), "0.000 ");
    const auto track = parseTrack(run.out);
    ASSERT_EQ(track.size(), 201u);  // floor(1000 * 48000 / 48000 / 5) + 1
    for (size_t k = 10; k + 10 < track.size(); ++k) {
        EXPECT_NEAR(track[k].first, static_cast<double>(k) * 0.005, 1e-9);
        EXPECT_LT(std::fabs(cents(track[k].second, 220.0)), 1.0) << k;
    }
    std::remove(path.c_str());
}

TEST(OrvF0, TakesAbove48kHzAreConverted) {
    const std::string path = writeTone("tone96.wav", 96000, 330.0, 0.5);
    const Outcome run = orv("f0 " + path);
    ASSERT_EQ(run.status, 0) << run.err;
    const auto track = parseTrack(run.out);
    ASSERT_EQ(track.size(), 101u);  // 24000 samples at 48 kHz
    EXPECT_LT(std::fabs(cents(track[50].second, 330.0)), 1.0);
    std::remove(path.c_str());
}

TEST(OrvResynth, ShiftsThePitchAndKeepsTheLength) {
    const std::string in = writeTone("voice.wav", 44100, 196.0, 1.0);
    const std::string out = scratch("shifted.wav");
    const Outcome run = orv("resynth " + in + " -o " + out + " --shift 2");
    ASSERT_EQ(run.status, 0) << run.err;
    const StereoAudio result = loadWavTake(out);
    EXPECT_EQ(result.sampleRate, 44100u);
    EXPECT_EQ(result.frameCount(), 44100u);
    const auto track = parseTrack(orv("f0 " + out).out);
    const double target = 196.0 * std::pow(2.0, 2.0 / 12.0);
    for (size_t k = 20; k + 20 < track.size(); ++k)
        EXPECT_LT(std::fabs(cents(track[k].second, target)), 2.0) << k;
    std::remove(in.c_str());
    std::remove(out.c_str());
}

TEST(OrvCommands, UsageAndReaderErrors) {
    const struct {
        const char* arguments;
        int status;
    } usage[] = {{"", 2}, {"nothing", 2}, {"f0", 2}, {"f0 a.wav b.wav", 2},
                 {"resynth in.wav", 2}, {"resynth -o out.wav", 2},
                 {"resynth in.wav -o out.wav --shift up", 2}};
    for (const auto& u : usage) {
        const Outcome run = orv(u.arguments);
        EXPECT_EQ(run.status, u.status) << u.arguments;
        EXPECT_NE(run.err.find("uso:"), std::string::npos) << u.arguments;
    }
    const std::string missing = scratch("missing.wav");
    for (const std::string& arguments : {"f0 " + missing, "resynth " + missing + " -o x.wav"}) {
        const Outcome run = orv(arguments);
        EXPECT_EQ(run.status, 1) << arguments;
        EXPECT_EQ(run.err, "No se pudo abrir el WAV. Localiza el archivo de nuevo.\n");
        EXPECT_TRUE(run.out.empty());
    }
}

}  // namespace
}  // namespace orv
