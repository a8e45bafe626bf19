// `orv f0`, `orv resynth` and the CSV of `orv notes`, run as the built program.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "audio_files/wav_read.h"
#include "audio_files/wav_write.h"

namespace orv {
namespace {

// Runs the built program through the shell and checks its exit status, standard output and
// standard error, as a user would meet them. Input takes are synthesized from harmonic tones of
// known pitch, so the expected frequencies and notes follow from the test's own numbers. The
// resynthesis test feeds its result back into `orv f0` to measure it. Files go to scratch paths,
// which the tests remove once read.
struct Outcome {
    int status = -1;
    std::string out, err;
};

// The process id keeps test processes running side by side apart. Within one process the same name
// gives the same path.
std::string scratch(const std::string& name) {
    return ::testing::TempDir() + "orv-cli-" + std::to_string(getpid()) + "-" + name;
}

// Both streams go to fixed scratch files that are read and removed before returning, so calls
// within a process must follow one another.
Outcome orv(const std::string& arguments) {
    const std::string outPath = scratch("stdout"), errPath = scratch("stderr");
    const std::string command =
        std::string(ORV_BINARY) + " " + arguments + " >" + outPath + " 2>" + errPath;
    const int raw = std::system(command.c_str());
    Outcome run;
    // system() returns a wait status, from which the exit code can be taken only after a normal
    // exit. Otherwise -1 stands in, which no test expects.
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

// Steady harmonic tones in both channels, one after another: each segment is
// (Hz, seconds), 0 Hz for silence.
std::string writeMelody(const std::string& name, uint32_t fs,
                        const std::vector<std::pair<double, double>>& segments) {
    StereoAudio audio;
    audio.sampleRate = fs;
    for (const auto& [f0, seconds] : segments) {
        // The length is cut to whole samples: 0.1537 s at 16000 Hz is 2459.2, so 2459.
        const size_t n = static_cast<size_t>(seconds * fs);
        for (size_t i = 0; i < n; ++i) {
            double s = 0.0;
            // Harmonics stop below 0.45 * fs, short of the Nyquist limit, so none folds back: 220
            // Hz at 48000 Hz gets 98, the last at 21560 Hz. Silence needs the f0 > 0.0 test, since
            // h * 0 would stay under the limit and the loop would not end.
            for (int h = 1; f0 > 0.0 && h * f0 < 0.45 * fs; ++h)
                s += 0.1 / h * std::sin(2.0 * 3.14159265358979323846 * h * f0 * static_cast<double>(i) / fs);
            audio.samples.push_back(static_cast<float>(s));
            audio.samples.push_back(static_cast<float>(s));
        }
    }
    const std::string path = scratch(name);
    writeStereoWav(path, audio, 1.0f);
    return path;
}

// A steady harmonic tone (Hz) in both channels.
std::string writeTone(const std::string& name, uint32_t fs, double f0, double seconds) {
    return writeMelody(name, fs, {{f0, seconds}});
}

// Reading stops at the first thing that is not a number, so stray text shortens the track and
// shows in its size.
std::vector<std::pair<double, double>> parseTrack(const std::string& text) {
    std::vector<std::pair<double, double>> track;
    std::istringstream in(text);
    double t, f;
    while (in >> t >> f) track.emplace_back(t, f);
    return track;
}

// Positive when a is the higher. A frame of 0 Hz gives minus infinity, so it fails the bounds on
// the absolute value.
double cents(double a, double b) { return 1200.0 * std::log2(a / b); }

TEST(OrvF0, PrintsOneLinePerFrame) {
    const std::string path = writeTone("tone.wav", 48000, 220.0, 1.0);
    const Outcome run = orv("f0 " + path);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.substr(0, 6), "0.000 ");
    const auto track = parseTrack(run.out);
    ASSERT_EQ(track.size(), 201u);  // floor(1000 * 48000 / 48000 / 5) + 1
    // Leaves out 10 frames (50 ms) at each end, where the tone starts and stops. Adding to k
    // instead of subtracting from the unsigned size avoids wrapping on a short track.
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
    // Frame 50 is at 0.25 s, the middle of the take. A wrong rate would show here as a shifted
    // pitch.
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
    // Two semitones up from 196 Hz is about 220 Hz.
    const double target = 196.0 * std::pow(2.0, 2.0 / 12.0);
    for (size_t k = 20; k + 20 < track.size(); ++k)
        EXPECT_LT(std::fabs(cents(track[k].second, target)), 2.0) << k;
    std::remove(in.c_str());
    std::remove(out.c_str());
}

TEST(OrvNotes, WritesTheTablesNotesAsCsvRows) {
    // A3, C4 20 cents flat and E4 15 cents sharp, each after a rest; edges
    // off the 10 ms grid, so that rounding times to fewer decimals shows.
    const double sung[] = {57.0, 59.8, 64.15};
    std::vector<std::pair<double, double>> segments;
    for (const double note : sung) {
        segments.push_back({0.0, 0.1537});
        // MIDI note to Hz with A4 = 69 = 440 Hz: 57 gives 440 / 2 = 220 Hz.
        segments.push_back({440.0 * std::pow(2.0, (note - 69.0) / 12.0), 0.4871});
    }
    segments.push_back({0.0, 0.15});
    const std::string take = writeMelody("melody.wav", 16000, segments);
    const std::string csvPath = scratch("notes.CSV");  // the extension is matched in any case
    const Outcome run = orv("notes " + take + " -o " + csvPath);
    ASSERT_EQ(run.status, 0) << run.err;

    struct Note {
        double start, end, midi;
    };
    // The table's rows: start, end, and the nearest note's Spanish name with its cents.
    const char* const names[12] = {"Do", "Do#", "Re", "Re#", "Mi", "Fa", "Fa#", "Sol", "Sol#", "La", "La#", "Si"};
    std::vector<Note> table;
    std::istringstream tableLines(run.out);
    for (std::string line; std::getline(tableLines, line);) {
        Note note{};
        char name[16] = {};
        int cents = 0;
        // Lines without all four fields, such as headings, are skipped. The width 15 leaves room
        // in name for the terminating zero.
        if (std::sscanf(line.c_str(), "%lf %lf %15s %d cents", &note.start, &note.end, name, &cents) != 4)
            continue;
        const std::string text = name;
        // Splits the name before its octave, which may be negative: "Do#4" becomes "Do#" and "4".
        const size_t digits = text.find_first_of("-0123456789");
        const int pitchClass = static_cast<int>(
            std::find(names, names + 12, text.substr(0, digits)) - names);
        ASSERT_LT(pitchClass, 12) << line;
        // The inverse of the table's naming: "Mi4" with 15 cents is (4 + 1) * 12 + 4 + 0.15 =
        // 64.15.
        note.midi = (std::stoi(text.substr(digits)) + 1) * 12 + pitchClass + cents / 100.0;
        table.push_back(note);
    }
    // The CSV's rows: three numbers each with '.' and 3, 3 and 4 decimals; no header.
    const std::regex row(R"(\d+\.\d{3},\d+\.\d{3},\d+\.\d{4})");
    std::ifstream csvFile(csvPath);
    std::vector<Note> csv;
    for (std::string line; std::getline(csvFile, line);) {
        // regex_match has to cover the whole line, so a header or an extra column fails. It also
        // ensures that the sscanf below finds its three numbers.
        ASSERT_TRUE(std::regex_match(line, row)) << line;
        Note note{};
        std::sscanf(line.c_str(), "%lf,%lf,%lf", &note.start, &note.end, &note.midi);
        csv.push_back(note);
    }
    std::remove(take.c_str());
    std::remove(csvPath.c_str());

    ASSERT_GE(table.size(), 3u) << run.out;
    ASSERT_EQ(csv.size(), table.size()) << run.out;
    std::vector<double> held;
    for (size_t i = 0; i < csv.size(); ++i) {
        EXPECT_NEAR(csv[i].start, table[i].start, 1e-9) << i;
        EXPECT_NEAR(csv[i].end, table[i].end, 1e-9) << i;
        // Rounding to whole cents moves a note by up to 0.005 and four decimals by up to 0.00005,
        // together 0.00505.
        EXPECT_NEAR(csv[i].midi, table[i].midi, 0.0051) << i;  // the table rounds to whole cents
        // The sung notes last 0.4871 s, so this limit picks them out and lets the table hold
        // shorter ones besides.
        if (csv[i].end - csv[i].start > 0.3)
            held.push_back(csv[i].midi);
    }
    ASSERT_EQ(held.size(), 3u) << run.out;
    for (size_t i = 0; i < held.size(); ++i)
        EXPECT_NEAR(held[i], sung[i], 0.05) << i;
}

// Wrong usage exits with 2 and prints the usage text, while a file that cannot be opened exits
// with 1 and prints the reader's message alone, with nothing on standard output.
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
