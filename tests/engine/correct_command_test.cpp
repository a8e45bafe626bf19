// `orv correct` through the built program: exit codes, messages, the written
// files and Ctrl-C.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "audio_files/wav_read.h"
#include "audio_files/wav_write.h"
#include "engine/engine.h"
#include "engine/pitch_tracking.h"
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
    std::string subcommand = "correct";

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
        arguments.insert(arguments.begin(), {ORV_BINARY, subcommand});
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
    // Clamped as the plug-in does, and said so; 8.5 is in range and only rounded.
    EXPECT_EQ(r.err, "Aviso: --tune 150 esta fuera del rango 0 a 100 %; se usa 100 %.\n");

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
                              "\"runProcessingBlocks\": ", "\"pitchPlotPoints\": [", "\"bandPoints\": [",
                              "\"notes\": [\n    {\"start\": "})
        EXPECT_NE(json.find(piece), std::string::npos) << piece;
    EXPECT_NE(json.find("\"summary\": \"" + expected.summary + "\""), std::string::npos);
    size_t bands = 0;
    for (size_t at = json.find("\"centreHz\""); at != std::string::npos; at = json.find("\"centreHz\"", at + 1))
        ++bands;
    EXPECT_EQ(bands, 48u);
    // One held note, sung at 452 Hz and pulled to A4.
    ASSERT_FALSE(expected.notes.empty());
    const ResultNote& held = *std::max_element(expected.notes.begin(), expected.notes.end(),
        [](const ResultNote& a, const ResultNote& b) { return a.end - a.start < b.end - b.start; });
    EXPECT_EQ(held.target, std::optional<double>(69.0));
    char note[96];
    std::snprintf(note, sizeof note, "\"sung\": %.10g, \"target\": 69}", held.sung);
    EXPECT_NE(json.find(note), std::string::npos) << note;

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

// `orv notes` through the built program.
class NotesCommand : public CorrectCommand {
protected:
    NotesCommand() { subcommand = "notes"; }
};

// The note events of a MIDI file as midicsv (an independent reader) lists them.
struct MidiEvent {
    double seconds;
    bool on;
    int note;
};

std::vector<MidiEvent> midiEvents(const std::string& path)
{
    std::vector<MidiEvent> events;
    FILE* pipe = popen(("midicsv '" + path + "'").c_str(), "r");
    if (pipe == nullptr)
        return events;
    char line[256];
    double ticksPerSecond = 0.0;
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        int track = 0, format = 0, tracks = 0, division = 0, channel = 0, note = 0, velocity = 0;
        long tick = 0, tempo = 0;
        char kind[32] = {};
        if (std::sscanf(line, "0, 0, Header, %d, %d, %d", &format, &tracks, &division) == 3)
            ticksPerSecond = division;
        else if (std::sscanf(line, "%d, %ld, Tempo, %ld", &track, &tick, &tempo) == 3)
            ticksPerSecond = ticksPerSecond * 1e6 / static_cast<double>(tempo);
        else if (std::sscanf(line, "%d, %ld, %31[A-Za-z_], %d, %d, %d", &track, &tick, kind, &channel, &note,
                             &velocity) == 6 &&
                 (std::string(kind) == "Note_on_c" || std::string(kind) == "Note_off_c"))
            events.push_back({static_cast<double>(tick) / ticksPerSecond,
                              std::string(kind) == "Note_on_c" && velocity > 0, note});
    }
    pclose(pipe);
    return events;
}

TEST_F(NotesCommand, PrintsTheTableAndWritesTheMelodyAsMidi)
{
    // A minor notes sung off by up to 20 cents, 0.5 s each, 150 ms of silence between.
    struct Sung {
        int note;
        double cents;
    };
    const Sung melody[] = {{57, 10}, {60, -20}, {64, 5}, {62, 15}};
    const uint32_t fs = 16000;
    StereoAudio audio;
    audio.sampleRate = fs;
    std::vector<double> onsets;
    double phase = 0.0;
    for (const Sung& sung : melody) {
        audio.samples.resize(audio.samples.size() + 2 * fs * 15 / 100, 0.0f);
        onsets.push_back(static_cast<double>(audio.frameCount()) / fs);
        const double hz = noteFrequency(sung.note + sung.cents / 100.0);
        for (uint32_t i = 0; i < fs / 2; ++i) {
            phase += test::kTwoPi * hz / fs;
            double x = 0.0;
            for (int h = 1; h <= 8; ++h)
                x += std::sin(h * phase) / h;
            const float s = static_cast<float>(0.2 * x * std::min(1.0, std::min(i, fs / 2 - i) / 80.0));
            audio.samples.push_back(s);
            audio.samples.push_back(s);
        }
    }
    audio.samples.resize(audio.samples.size() + 2 * fs * 15 / 100, 0.0f);
    const std::string take = writeTake("take.wav", audio);

    const ProgramRun r = run({take, "-o", path("notes.mid"), "--auto_key", "0", "--key", "9", "--scale", "2"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;
    EXPECT_EQ(firstLine(r.out).rfind("Tonalidad: La MENOR (confianza ", 0), 0u) << r.out;

    // Rows of the table that hold a held note: start, end, sung name and cents, target.
    struct Row {
        double start, end;
        std::string sung, target;
    };
    std::vector<Row> rows;
    std::istringstream table(r.out);
    std::string line;
    while (std::getline(table, line)) {
        Row row;
        char sung[16] = {}, target[16] = {};
        int cents = 0;
        if (std::sscanf(line.c_str(), "%lf %lf %15s %d cents %15s", &row.start, &row.end, sung, &cents, target) == 5 &&
            row.end - row.start > 0.3) {
            row.sung = std::string(sung) + " " + std::to_string(cents);
            row.target = target;
            rows.push_back(row);
        }
    }
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"La3 10", "La3"}, {"Do4 -20", "Do4"}, {"Mi4 5", "Mi4"}, {"Re4 15", "Re4"}};
    ASSERT_EQ(rows.size(), expected.size()) << r.out;
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].sung, expected[i].first) << r.out;
        EXPECT_EQ(rows[i].target, expected[i].second) << r.out;
        EXPECT_NEAR(rows[i].start, onsets[i], 0.03) << i;
        EXPECT_NEAR(rows[i].end, onsets[i] + 0.5, 0.03) << i;
    }

    // The MIDI file holds each held note at its sung semitone, where the table puts it.
    const std::vector<MidiEvent> events = midiEvents(path("notes.mid"));
    std::vector<std::pair<MidiEvent, MidiEvent>> notes;  // on, off
    for (size_t i = 0; i < events.size(); ++i) {
        if (!events[i].on)
            continue;
        for (size_t j = i + 1; j < events.size(); ++j) {
            if (!events[j].on && events[j].note == events[i].note) {
                if (events[j].seconds - events[i].seconds > 0.3)
                    notes.emplace_back(events[i], events[j]);
                break;
            }
        }
    }
    ASSERT_EQ(notes.size(), rows.size());
    for (size_t i = 0; i < notes.size(); ++i) {
        EXPECT_EQ(notes[i].first.note, melody[i].note) << i;
        EXPECT_NEAR(notes[i].first.seconds, rows[i].start, 0.01) << i;
        EXPECT_NEAR(notes[i].second.seconds, rows[i].end, 0.01) << i;
    }
}

TEST_F(NotesCommand, UsageErrorsExitWithTwo)
{
    const std::string take = writeTake("take.wav", test::harmonicTake(16000, 0.5, [](double) { return 220.0; }));
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    const Case cases[] = {
        {{}, "Falta el archivo de entrada."},
        {{take, "-o"}, "Falta el valor de -o."},
        {{take, "--key", "Do"}, "Valor no valido para --key: Do"},
        {{take, "--json", "x.json"}, "Opcion desconocida: --json"},
        {{take, "otra.wav"}, "Sobra un argumento: otra.wav"},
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

}  // namespace
}  // namespace orv
