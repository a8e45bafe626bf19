// `orv correct` through the built program: exit codes, messages, the written
// files, batches into a folder and Ctrl-C; the help and the manual page.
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
#include <regex>
#include <set>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "audio_files/wav_read.h"
#include "audio_files/wav_write.h"
#include "bench/engine/yin.h"
#include "cli/thread_split.h"
#include "engine/engine.h"
#include "engine/parameter_options.h"
#include "engine/pitch_tracking.h"
#include "engine/testing/engine_jobs.h"
#include "engine_test_support.h"
#include "tests/support/wait_for.h"

// Runs the built orv program as a child process and checks what a user would see: exit code,
// standard output, standard error and the files left behind. The fixtures share one base that
// gives each test its own folder and a run method, which spawns the program, may let a callback
// signal it, then waits and reads the captured streams. Takes are synthesised with known pitches,
// apart from one recording, so expected notes and times follow by arithmetic. Results are compared
// with the engine called in-process or with independent tools and a separate pitch tracker. One
// test calls the thread split directly, and the last groups cover help, the manual page,
// installation and note edits.
extern char** environ;

namespace orv {
namespace {

namespace fs = std::filesystem;
using test::waitFor;

// exitCode stays at -1 when the program could not be started or was ended by a signal, so a
// comparison with 0, 1 or 2 fails in both cases.
struct ProgramRun {
    int exitCode = -1;
    std::string out, err;
};

// Reads in binary so that two files can be compared byte for byte. A file that does not exist
// reads as empty text, so an empty result alone does not prove that the file is there.
std::string fileText(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Base of the command-line fixtures. A test writes its takes into dir, calls run, then inspects
// the returned streams and what dir holds; the captured streams live in dir too, which is why
// leftovers filters them out.
class CorrectCommand : public ::testing::Test {
protected:
    fs::path dir;
    // Placed before the arguments by run. Derived fixtures change it in their constructor; an
    // empty string means that nothing is inserted and the test gives the command itself.
    std::string subcommand = "correct";

    void SetUp() override
    {
        // The process id keeps test programs running side by side apart. The test name leaves out
        // the fixture, so the two tests called UsageErrorsExitWithTwo get the same folder name
        // within one process; TearDown removing it is what gives the second a clean start.
        dir = fs::path(::testing::TempDir()) /
              ("orv-correct-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string path(const char* name) const { return (dir / name).string(); }

    // The name may hold a subfolder, as in other/take.wav, but that folder must have been created
    // before. Returns the full path, ready to be passed as an argument.
    std::string writeTake(const char* name, const StereoAudio& audio) const
    {
        writeStereoWav(path(name), audio, 1.0f);
        return path(name);
    }

    // Starts orv; onStarted may signal it while it runs.
    ProgramRun run(std::vector<std::string> arguments, const std::function<void(pid_t)>& onStarted = {}) const
    {
        // The streams go to files, not pipes: nobody has to drain a pipe while waitpid blocks, and
        // a callback can read what the program has printed so far. Truncating on open gives each
        // run of the same test fresh streams.
        const std::string outPath = path("stdout.txt"), errPath = path("stderr.txt");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Both insertions go to the front, so the order matters: first the subcommand, then the
        // program, which gives program, subcommand, arguments.
        if (!subcommand.empty())
            arguments.insert(arguments.begin(), subcommand);
        arguments.insert(arguments.begin(), ORV_BINARY);
        // argv points into the strings of arguments, so it is filled after the insertions above,
        // and arguments must stay unchanged until the spawn. The list has to end in a null
        // pointer.
        std::vector<char*> argv;
        for (std::string& a : arguments)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        ProgramRun result;
        const int spawned = posix_spawn(&pid, ORV_BINARY, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // posix_spawn returns an error number instead of setting errno. There is no child to wait
        // for then, and the default result with exit code -1 goes back.
        if (spawned != 0)
            return result;
        // Called before waitpid, while the child has not been reaped yet. Its process id therefore
        // cannot have been reused, and a signal sent by the callback cannot reach some other
        // process even if orv has already ended.
        if (onStarted)
            onStarted(pid);
        int status = 0;
        waitpid(pid, &status, 0);
        // An end by signal becomes -1. A test that sends SIGINT or SIGTERM and expects 1 thus also
        // proves that the program caught the signal and left by itself.
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.out = fileText(outPath);
        result.err = fileText(errPath);
        return result;
    }

    // Files in the folder besides the captured streams and the given take.
    std::vector<std::string> leftovers(const std::string& take) const
    {
        // The take is left out by comparing full paths, so it must be the string writeTake
        // returned. Folders are listed as well, and the order is unspecified, so callers compare
        // the count, emptiness or a single name.
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir)) {
            const std::string name = entry.path().filename().string();
            if (name != "stdout.txt" && name != "stderr.txt" && entry.path().string() != take)
                names.push_back(name);
        }
        return names;
    }
};

// Without a line break find gives npos and the whole text is returned.
std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

TEST_F(CorrectCommand, UsageErrorsExitWithTwo)
{
    const std::string take = writeTake("take.wav", test::harmonicTake(16000, 0.5, [](double) { return 220.0; }));
    const std::string out = path("out.wav");
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    // The cases run from missing to surplus arguments. The text inf is one that the C number
    // parsers accept, so it checks that a value must also be finite; the last case would overwrite
    // the input with its own result.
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
    // The output was named in most cases, so an empty list shows that the refusal came without
    // creating it or a temporary file.
    EXPECT_TRUE(leftovers(take).empty());
}

TEST_F(CorrectCommand, WritesTheCorrectedTakeWithTheOutputGainAndTheResultFiles)
{
    // 452 Hz is 69 + 12 * log2(452 / 440), about 69.47 in MIDI notes: 47 cents above A4 and still
    // nearer to it than to the next semitone. The correction is thus large enough to notice while
    // its target stays unambiguous.
    const StereoAudio audio = test::harmonicTake(16000, 1.0, [](double) { return 452.0; });
    const std::string take = writeTake("take.wav", audio);
    // Tune is given beyond its range and key as a fraction, to see both reach the engine as 100
    // and 9. The job below must use the same settings, and --quiet leaves standard error holding
    // the warning alone.
    const ProgramRun r = run({take, "-o", path("out.wav"), "--tune", "150", "--natural", "0", "--auto_key", "0",
                       "--key", "8.5", "--scale", "2", "--clean_on", "0", "--output", "-6", "--json",
                       path("result.json"), "--svg", path("result.svg"), "--quiet"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Clamped as the plug-in does, and said so; 8.5 is in range and only rounded.
    EXPECT_EQ(r.err, "Aviso: --tune 150 esta fuera del rango 0 a 100 %; se usa 100 %.\n");

    // The same job in-process, with the settings clamped and rounded as the plug-in does.
    const EngineResult expected = testing::correctFile(take, test::aMinorFullCorrection());
    EXPECT_EQ(r.out, expected.summary + "\n");

    const StereoAudio written = loadWavTake(path("out.wav"));
    ASSERT_EQ(written.sampleRate, 16000u);
    ASSERT_EQ(written.samples.size(), expected.correctedAudio.samples.size());
    // The in-process result is compared before the output gain, so the test applies it: -6 dB is
    // 10^(-0.3), about 0.501. The tolerance is two steps of 1 / 2^23, about 2.4e-7, which leaves
    // room for rounding to 24-bit samples.
    const double gain = std::pow(10.0, -6.0 / 20.0);
    for (size_t i = 0; i < written.samples.size(); ++i)
        ASSERT_NEAR(written.samples[i], expected.correctedAudio.samples[i] * gain, 2.0 / 8388608.0) << i;

    const std::string json = fileText(path("result.json"));
    // The input, where its result went and how it ended come first.
    EXPECT_EQ(json.rfind("{\n  \"input\": \"" + take + "\",\n  \"output\": \"" + path("out.wav") +
                             "\",\n  \"status\": \"ok\",\n  \"processingSeconds\": ",
                         0),
              0u)
        << json;
    // The comma after most numbers stops a longer number from matching, such as 90 for 9. Key 9
    // comes from 8.5 rounded up and tune 100 from the clamped 150.
    for (const char* piece : {"\"tonic\": 9,", "\"tonicName\": \"La\"", "\"scale\": 2,", "\"engineRate\": 16000,",
                              "\"tune\": 100,", "\"key\": 9,", "\"output\": -6", "\"measureF0\": ",
                              "\"runProcessingBlocks\": ", "\"pitchPlotPoints\": [", "\"bandPoints\": [",
                              "\"notes\": [\n    {\"start\": "})
        EXPECT_NE(json.find(piece), std::string::npos) << piece;
    EXPECT_NE(json.find("\"summary\": \"" + expected.summary + "\""), std::string::npos);
    size_t bands = 0;
    // Counts the bands by their centre frequency, one in each; the search resumes one character
    // further on so that it does not find the same place again.
    for (size_t at = json.find("\"centreHz\""); at != std::string::npos; at = json.find("\"centreHz\"", at + 1))
        ++bands;
    EXPECT_EQ(bands, 48u);
    // One held note, sung at 452 Hz and pulled to A4.
    ASSERT_FALSE(expected.notes.empty());
    // The longest note is taken, so a short extra one at an edge would not disturb the check.
    // max_element on an empty list would return the end, which must not be dereferenced; hence the
    // assertion before it.
    const ResultNote& held = *std::max_element(expected.notes.begin(), expected.notes.end(),
        [](const ResultNote& a, const ResultNote& b) { return a.end - a.start < b.end - b.start; });
    EXPECT_EQ(held.target, std::optional<double>(69.0));
    char note[128];
    // This is a text search, so the sung pitch must be printed with the same ten significant
    // digits as in the report; another format would miss even an equal value.
    std::snprintf(note, sizeof note, "\"sung\": %.10g, \"target\": 69, \"automatic\": 69, \"edited\": false}",
                  held.sung);
    EXPECT_NE(json.find(note), std::string::npos) << note;

    const std::string svg = fileText(path("result.svg"));
    // rfind with position 0 can match at the very start only, so this asks whether the text begins
    // with the piece. The same idiom is used for summaries and reports elsewhere.
    EXPECT_EQ(svg.rfind("<svg ", 0), 0u);
    EXPECT_NE(svg.find("<polyline"), std::string::npos);
    EXPECT_NE(svg.find("Reduccion media aplicada; no es el espectro"), std::string::npos);
    EXPECT_NE(svg.find("</svg>"), std::string::npos);
    EXPECT_EQ(leftovers(take).size(), 3u);  // out.wav, result.json, result.svg; no temporary files
}

TEST_F(CorrectCommand, ValuesOutsideTheRangeAreClampedWithAWarning)
{
    const std::string take = writeTake("take.wav", test::harmonicTake(16000, 0.5, [](double) { return 220.0; }));
    struct Case {
        std::string option, value;
        std::string warning;  // empty: none
        std::string setting;  // as the JSON report's settings hold it
    };
    // Three values lie outside their range and two inside. Natural at exactly 100 shows that the
    // limit itself gives no warning, and scale 1.4 becomes 1 without one. The values -3 and -0.5
    // also show that a leading dash does not turn a value into an option. Each setting is searched
    // with its line break and indentation, so an equal key at another depth of the report does not
    // match.
    const Case cases[] = {
        {"--output", "9", "Aviso: --output 9 esta fuera del rango -24 a 6 dB; se usa 6 dB.\n", "\n    \"output\": 6"},
        {"--key", "-3", "Aviso: --key -3 esta fuera del rango 0 a 11; se usa 0.\n", "\n    \"key\": 0,"},
        {"--clean", "-0.5", "Aviso: --clean -0.5 esta fuera del rango 0 a 100 %; se usa 0 %.\n", "\n    \"clean\": 0,"},
        {"--natural", "100", "", "\n    \"natural\": 100,"},
        {"--scale", "1.4", "", "\n    \"scale\": 1,"},
    };
    for (const Case& c : cases) {
        // All cases write to the same two paths, so from the second one on the run also has to
        // replace existing results.
        const ProgramRun r = run({take, "-o", path("out.wav"), "--json", path("out.json"), c.option, c.value});
        EXPECT_EQ(r.exitCode, 0) << c.option;
        EXPECT_EQ(r.err, c.warning) << c.option;
        EXPECT_NE(fileText(path("out.json")).find(c.setting), std::string::npos) << c.setting;
    }
}

// The report of an input without a result: its input, status, message and
// the time its job ran (s), nothing else.
void expectNoResultReport(const std::string& report, const std::string& input, const char* status,
                          const std::string& message)
{
    // regex_match has to cover the whole text, so one more field or a missing final line break
    // fails. Input and message become part of the pattern as they are: a dot in them matches any
    // character, and callers must pass texts without other special characters. The processing time
    // is the one part left open, as it differs from run to run.
    const std::regex form("\\{\n  \"input\": \"" + input + "\",\n  \"status\": \"" + status +
                          "\",\n  \"message\": \"" + message + "\",\n  \"processingSeconds\": [0-9.]+\n\\}\n");
    EXPECT_TRUE(std::regex_match(report, form)) << report;
}

TEST_F(CorrectCommand, EngineFailuresExitWithOneAndLeaveOnlyTheirReport)
{
    StereoAudio silence;
    silence.sampleRate = 16000;
    // Samples are interleaved left and right, so 2 * 16000 values make 16000 frames, one second of
    // silence.
    silence.samples.assign(2 * 16000, 0.0f);
    const std::string take = writeTake("silence.wav", silence);
    const ProgramRun r = run({take, "-o", path("out.wav"), "--json", path("out.json"), "--svg", path("out.svg")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "No se detecta voz: silencio o cancelacion entre canales.\n");
    EXPECT_TRUE(r.out.empty());
    // The WAV and the SVG were both asked for; a failed job may leave neither, nor a temporary
    // file, while the JSON report is still written to tell what happened.
    EXPECT_EQ(leftovers(take), std::vector<std::string>{"out.json"});
    expectNoResultReport(fileText(path("out.json")), take, "failed",
                         "No se detecta voz: silencio o cancelacion entre canales.");
}

TEST_F(CorrectCommand, CtrlCCancelsAndLeavesOnlyTheReport)
{
    // Long enough that the job is still running when the signal comes.
    const std::string take =
        writeTake("long.wav", test::harmonicTake(16000, 40.0, [](double t) { return 220.0 + 20.0 * std::sin(t); }));
    const ProgramRun r = run({take, "-o", path("out.wav"), "--json", path("out.json"), "--svg", path("out.svg")},
                      [](pid_t pid) {
                          // The pause gives the program time to install its signal handler and
                          // begin the job. A signal that came too early would end the process by
                          // default and give -1; one that came after the job would find a finished
                          // result and give 0.
                          std::this_thread::sleep_for(std::chrono::milliseconds(300));
                          kill(pid, SIGINT);
                      });
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "Cancelado.\n");
    EXPECT_EQ(leftovers(take), std::vector<std::string>{"out.json"});
    expectNoResultReport(fileText(path("out.json")), take, "cancelled", "Cancelado.");
}

// `orv notes` through the built program.
class NotesCommand : public CorrectCommand {
protected:
    // Set in the constructor, before SetUp and the test body, so every run of this fixture starts
    // with notes.
    NotesCommand() { subcommand = "notes"; }
};

// The note events of a MIDI file as midicsv (an independent reader) lists them.
struct MidiEvent {
    double seconds;
    // True for a Note_on_c with a velocity above zero. MIDI lets a note-on with velocity zero
    // stand for a note-off, and midiEvents records it as one.
    bool on;
    int note;
};

std::vector<MidiEvent> midiEvents(const std::string& path)
{
    std::vector<MidiEvent> events;
    // The path is put in single quotes for the shell, so it must not contain one itself. If
    // midicsv is not installed the shell still starts but prints no events, and the caller's count
    // check then fails.
    FILE* pipe = popen(("midicsv '" + path + "'").c_str(), "r");
    if (pipe == nullptr)
        return events;
    char line[256];
    double ticksPerSecond = 0.0;
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        int track = 0, format = 0, tracks = 0, division = 0, channel = 0, note = 0, velocity = 0;
        long tick = 0, tempo = 0;
        char kind[32] = {};
        // Until the tempo arrives, ticksPerSecond holds the header's ticks per quarter note. The
        // tempo is in microseconds per quarter, so 480 ticks at 500000 become 480 * 1e6 / 500000 =
        // 960 ticks a second. This expects a single tempo event that is listed before the first
        // note, as later times are divided by the value reached so far. Lines that fit none of the
        // patterns are passed over.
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

// Notes (fractional MIDI) of 0.5 s each at 16 kHz, each after 150 ms of
// silence and with 150 ms after the last; onsets receives each note's start (s).
StereoAudio notesWithRests(const std::vector<double>& notes, std::vector<double>* onsets)
{
    // In this function fs is the sample rate and hides the namespace alias of the same name.
    const uint32_t fs = 16000;
    StereoAudio audio;
    audio.sampleRate = fs;
    onsets->clear();
    double phase = 0.0;
    for (const double note : notes) {
        // 2 * 16000 * 15 / 100 is 4800 values, or 2400 stereo frames of 150 ms; multiplying first
        // keeps the integer division exact. The onset is taken after this rest is added, so
        // successive notes start at 0.15, 0.80, 1.45 and 2.10 s.
        audio.samples.resize(audio.samples.size() + 2 * fs * 15 / 100, 0.0f);
        onsets->push_back(static_cast<double>(audio.frameCount()) / fs);
        const double hz = noteFrequency(note);
        for (uint32_t i = 0; i < fs / 2; ++i) {
            // The phase is summed sample by sample and carried over from note to note, so a change
            // of frequency cannot make it jump.
            phase += test::kTwoPi * hz / fs;
            double x = 0.0;
            for (int h = 1; h <= 8; ++h)
                x += std::sin(h * phase) / h;
            // The last factor is a fade of 80 samples, 5 ms, at both ends: 0 at i = 0, 0.5 at i =
            // 40, 1 from i = 80. Without it the note would start and stop with a click, which
            // could blur the times under test. The eight harmonics sum to at most 2.72, so 0.2
            // keeps the signal under 0.55.
            const float s = static_cast<float>(0.2 * x * std::min(1.0, std::min(i, fs / 2 - i) / 80.0));
            audio.samples.push_back(s);
            audio.samples.push_back(s);
        }
    }
    audio.samples.resize(audio.samples.size() + 2 * fs * 15 / 100, 0.0f);
    return audio;
}

TEST_F(NotesCommand, PrintsTheTableAndWritesTheMelodyAsMidi)
{
    // A minor notes sung off by up to 20 cents.
    struct Sung {
        int note;
        double cents;
    };
    // As fractional MIDI notes these are 57.10, 59.80, 64.05 and 62.15. The cents come back in the
    // table and the whole notes in the MIDI file, so both can be checked against this list.
    const Sung melody[] = {{57, 10}, {60, -20}, {64, 5}, {62, 15}};
    std::vector<double> sungNotes;
    for (const Sung& sung : melody)
        sungNotes.push_back(sung.note + sung.cents / 100.0);
    std::vector<double> onsets;
    const std::string take = writeTake("take.wav", notesWithRests(sungNotes, &onsets));

    const ProgramRun r = run({take, "-o", path("notes.mid"), "--auto_key", "0", "--key", "9", "--scale", "2"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;
    EXPECT_EQ(firstLine(r.out).rfind("Tonalidad: La MENOR (confianza ", 0), 0u) << r.out;

    // Every row of the table is a held note: start, end, sung name and cents, target.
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
        // A line counts as a row when all five values are read, including the literal word cents;
        // the heading and any other text give fewer and are skipped. The width 15 leaves room for
        // the terminating null in the 16-character arrays.
        if (std::sscanf(line.c_str(), "%lf %lf %15s %d cents %15s", &row.start, &row.end, sung, &cents, target) == 5) {
            row.sung = std::string(sung) + " " + std::to_string(cents);
            row.target = target;
            rows.push_back(row);
        }
    }
    // Expected names follow from the melody: middle C, note 60, is Do4, so 57 is La3. The targets
    // equal the nearest semitones because all four notes belong to A minor.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"La3 10", "La3"}, {"Do4 -20", "Do4"}, {"Mi4 5", "Mi4"}, {"Re4 15", "Re4"}};
    ASSERT_EQ(rows.size(), expected.size()) << r.out;
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].sung, expected[i].first) << r.out;
        EXPECT_EQ(rows[i].target, expected[i].second) << r.out;
        // Start and end may each be 30 ms off, since the edges of a note found in audio depend on
        // the fades and on the step of the analysis.
        EXPECT_NEAR(rows[i].start, onsets[i], 0.03) << i;
        EXPECT_NEAR(rows[i].end, onsets[i] + 0.5, 0.03) << i;
    }

    // The MIDI file holds each held note at its sung semitone, where the table puts it, and nothing else.
    const std::vector<MidiEvent> events = midiEvents(path("notes.mid"));
    std::vector<std::pair<MidiEvent, MidiEvent>> notes;  // on, off
    // Pairs each note-on with the next note-off of the same pitch. A note-on that is never closed
    // adds no pair, so it shows up as a wrong count below.
    for (size_t i = 0; i < events.size(); ++i) {
        if (!events[i].on)
            continue;
        for (size_t j = i + 1; j < events.size(); ++j) {
            if (!events[j].on && events[j].note == events[i].note) {
                notes.emplace_back(events[i], events[j]);
                break;
            }
        }
    }
    ASSERT_EQ(notes.size(), rows.size());
    for (size_t i = 0; i < notes.size(); ++i) {
        EXPECT_EQ(notes[i].first.note, melody[i].note) << i;
        // Times are compared with the table, not with the synthesised onsets: the two outputs must
        // agree more closely with each other, 10 ms, than detection agrees with the audio.
        EXPECT_NEAR(notes[i].first.seconds, rows[i].start, 0.01) << i;
        EXPECT_NEAR(notes[i].second.seconds, rows[i].end, 0.01) << i;
    }
}

// The demo take, a real recording: its note list read back from the CSV is
// the table's, and no note is shorter than one a listener hears (80 ms).
TEST_F(NotesCommand, TheDemoTakeHasNoFragmentsAndItsCsvIsTheTable)
{
    const ProgramRun r = run({ORV_DEMO_TAKE, "-o", path("demo.csv")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::pair<double, double>> tableSpans;
    std::istringstream table(r.out);
    std::string line;
    while (std::getline(table, line)) {
        double start = 0.0, end = 0.0;
        char sung[16] = {};
        // Only the first three values are read here, as the spans are all that is compared; lines
        // that do not start with two numbers and a word are not rows.
        if (std::sscanf(line.c_str(), "%lf %lf %15s", &start, &end, sung) == 3)
            tableSpans.emplace_back(start, end);
    }
    std::ifstream csv(path("demo.csv"));
    std::vector<std::pair<double, double>> csvSpans;
    double start = 0.0, end = 0.0, midi = 0.0;
    char comma1 = 0, comma2 = 0;
    // Reading skips line breaks, so each turn takes one line of start, end and note. A malformed
    // line ends the loop early, and the count comparison with the table then reveals it.
    while (csv >> start >> comma1 >> end >> comma2 >> midi) {
        ASSERT_EQ(comma1, ',');
        ASSERT_EQ(comma2, ',');
        // The 1e-9 absorbs the binary rounding of the subtraction, so that a note of exactly 0.08
        // s passes.
        EXPECT_GE(end - start, 0.08 - 1e-9) << start;
        EXPECT_GT(midi, 60.0) << start;  // a female voice around 370-445 Hz
        EXPECT_LT(midi, 75.0) << start;
        csvSpans.emplace_back(start, end);
    }
    // Without a minimum count, an empty CSV beside an empty table would pass all the other checks.
    ASSERT_GE(csvSpans.size(), 3u) << r.out;
    ASSERT_EQ(csvSpans.size(), tableSpans.size()) << r.out;
    for (size_t i = 0; i < csvSpans.size(); ++i) {
        // A time rounded to the nearest millisecond is off by up to 0.0005 s, so 0.0006 lets one
        // side be printed with fewer decimals without hiding a real difference.
        EXPECT_NEAR(csvSpans[i].first, tableSpans[i].first, 0.0006) << i;
        EXPECT_NEAR(csvSpans[i].second, tableSpans[i].second, 0.0006) << i;
    }
}

TEST_F(NotesCommand, UsageErrorsExitWithTwo)
{
    const std::string take = writeTake("take.wav", test::harmonicTake(16000, 0.5, [](double) { return 220.0; }));
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    // The option --json is known to correct but not to notes, so this shows that each command has
    // its own set of options. A note name such as Do is refused as a key, which has to be a
    // number.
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


// The lines of a text, sorted: a batch prints them in the order files finish.
std::vector<std::string> sortedLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    // getline drops the line breaks, so a text with a final line break and one without give the
    // same list; comparisons below rely on this.
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// A set, because folder order is unspecified. It holds names at the top level, subfolders included
// but not entered, and throws if the folder does not exist.
std::set<std::string> fileNames(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

TEST_F(CorrectCommand, BatchWritesEachResultByNameAndGoesOnPastFilesThatFail)
{
    const std::string a = writeTake("a.wav", test::harmonicTake(16000, 1.0, [](double) { return 452.0; }));
    const std::string b =
        writeTake("b.wav", test::harmonicTake(16000, 1.5, [](double t) { return 200.0 + 10.0 * std::sin(6.0 * t); }));
    StereoAudio silent;
    silent.sampleRate = 16000;
    silent.samples.assign(2 * 16000, 0.0f);
    const std::string silence = writeTake("silence.wav", silent);
    // A WAV cut short in its data.
    const std::string broken = writeTake("broken.wav", test::harmonicTake(16000, 1.0, [](double) { return 300.0; }));
    fs::resize_file(broken, 1000);
    fs::create_directory(path("folder.wav"));  // cannot be read as a file, even by root
    const std::string missing = path("missing.wav");

    // The batch runs below pass no settings, so the in-process results must use the defaults of
    // the parameter table.
    const EngineOptions defaults = engineOptionsFromParameters(defaultParameterValues());
    const EngineResult expectedA = testing::correctFile(a, defaults);
    const EngineResult expectedB = testing::correctFile(b, defaults);
    struct Case {
        const char* jobs;
        const char* threads;
        std::vector<std::string> warnings;
    };
    // The same work is done one file at a time, two at a time, and with more files asked for than
    // there are threads. Results must be equal in all three; only the last warns, since 3 files
    // cannot share 1 thread and it falls back to one.
    const Case cases[] = {
        {"1", "2", {}},
        {"2", "2", {}},
        {"3", "1", {"Aviso: -j 3 supera --threads 1; se corrige 1 archivo a la vez."}},
    };
    for (const Case& c : cases) {
        // Each case gets its own folder, so files from an earlier case cannot stand in for missing
        // ones. The folder is not created here; the program has to do it.
        const fs::path out = dir / (std::string("out-") + c.jobs);
        // The files that fail stand between the two good ones, so b.wav is reached only if the
        // batch goes on after a failure.
        const ProgramRun r = run({a, broken, missing, path("folder.wav"), silence, b, "-d", out.string(),
                                  "-j", c.jobs, "--threads", c.threads, "--reports"});
        EXPECT_EQ(r.exitCode, 1) << c.jobs;
        EXPECT_EQ(sortedLines(r.out), sortedLines("a.wav: " + expectedA.summary + "\nb.wav: " + expectedB.summary))
            << c.jobs;
        std::string errors = "broken.wav: WAV incompleto o danado.\n"
                             "missing.wav: No se pudo abrir el WAV. Localiza el archivo de nuevo.\n"
                             "folder.wav: No se pudo abrir el WAV. Localiza el archivo de nuevo.\n"
                             "silence.wav: No se detecta voz: silencio o cancelacion entre canales.\n"
                             "Fallaron 4 de 6 archivos.\n";
        // Appending the warnings at the end does not claim that they are printed last, because
        // both sides are sorted before they are compared.
        for (const std::string& warning : c.warnings)
            errors += warning + "\n";
        EXPECT_EQ(sortedLines(r.err), sortedLines(errors)) << c.jobs;
        // Only whole results, no temporary files, and for a file that failed only its report.
        EXPECT_EQ(fileNames(out), (std::set<std::string>{"a.json", "a.svg", "a.wav", "b.json", "b.svg", "b.wav",
                                                         "broken.json", "missing.json", "folder.json",
                                                         "silence.json"}))
            << c.jobs;
        expectNoResultReport(fileText(out / "broken.json"), broken, "failed", "WAV incompleto o danado.");
        // The pairs hold pointers so that the results, which contain whole audio buffers, are not
        // copied.
        for (const auto& [name, expected] : {std::pair{"a", &expectedA}, std::pair{"b", &expectedB}}) {
            const StereoAudio written = loadWavTake((out / (std::string(name) + ".wav")).string());
            ASSERT_EQ(written.samples.size(), expected->correctedAudio.samples.size()) << name;
            for (size_t i = 0; i < written.samples.size(); ++i)
                ASSERT_NEAR(written.samples[i], expected->correctedAudio.samples[i], 2.0 / 8388608.0) << name << i;
            EXPECT_NE(fileText(out / (std::string(name) + ".json")).find("\"summary\": \"" + expected->summary + "\""),
                      std::string::npos)
                << name;
            EXPECT_EQ(fileText(out / (std::string(name) + ".svg")).rfind("<svg ", 0), 0u) << name;
        }
    }
}

TEST_F(CorrectCommand, BatchUsageErrorsExitWithTwoAndTouchNothing)
{
    const std::string take = writeTake("take.wav", test::harmonicTake(16000, 0.5, [](double) { return 220.0; }));
    // Both folders must exist before the takes are written into them below.
    fs::create_directories(dir / "other");
    fs::create_directories(dir / "upper");
    const std::string sameName = writeTake("other/take.wav", test::harmonicTake(16000, 0.5, [](double) { return 230.0; }));
    // Differs from take.wav only in the case of its extension. With --reports both would write
    // take.json and take.svg, which is the clash that the matching case expects to be refused.
    const std::string sameStem = writeTake("upper/take.WAV", test::harmonicTake(16000, 0.5, [](double) { return 240.0; }));
    // Names the same file as take through an extra dot in the path. A plain comparison of the
    // strings would see two different inputs; the program has to recognise one.
    const std::string respelled = (dir / "." / "take.wav").string();
    const std::string out = path("out");
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    // The first group concerns where results go: no folder for several inputs, both kinds of
    // output at once, one input given twice, clashing names, and an output folder that holds an
    // input. The second concerns the counts, whose limits are 1 and 256: 0, 257 and -1 are
    // refused, and so is 2x, where a number is followed by more text.
    const Case cases[] = {
        {{take, sameName}, "Con varias entradas, indica la carpeta de salida con -d CARPETA."},
        {{take, "-o", path("x.wav"), "-d", out}, "Usa -o para una entrada o -d para una carpeta, no los dos."},
        {{take, take, "-d", out}, "La entrada " + take + " aparece dos veces."},
        {{take, respelled, "-d", out}, "La entrada " + respelled + " aparece dos veces."},
        {{take, sameName, "-d", out}, "Dos entradas darian la misma salida en " + out + ": " + take + " y " + sameName + "."},
        {{take, sameStem, "-d", out, "--reports"},
         "Dos entradas darian la misma salida en " + out + ": " + take + " y " + sameStem + "."},
        {{take, "-d", dir.string()}, "Elige otra carpeta: " + take + " es una de las entradas."},
        {{take, "-d", out, "--json", path("x.json")}, "Con -d, usa --reports en lugar de --json y --svg."},
        {{take, "-o", path("x.wav"), "--reports"}, "--reports necesita -d CARPETA."},
        {{take, "-d", out, "-j", "0"}, "Valor no valido para -j: 0 (un entero de 1 a 256)."},
        {{take, "-d", out, "-j", "2x"}, "Valor no valido para -j: 2x (un entero de 1 a 256)."},
        {{take, "-d", out, "--threads", "257"}, "Valor no valido para --threads: 257 (un entero de 1 a 256)."},
        {{take, "-o", path("x.wav"), "--threads=-1"}, "Valor no valido para --threads: -1 (un entero de 1 a 256)."},
        {{take, "-d", out, "-j"}, "Falta el valor de -j."},
    };
    for (const Case& c : cases) {
        const ProgramRun r = run(c.arguments);
        EXPECT_EQ(r.exitCode, 2) << c.message;
        EXPECT_EQ(firstLine(r.err), c.message);
        EXPECT_TRUE(r.out.empty()) << c.message;
        // Checked after each case, so the refusal must come before the output folder is created.
        EXPECT_FALSE(fs::exists(out)) << c.message;
        EXPECT_FALSE(fs::exists(path("x.wav"))) << c.message;
    }
    // The two stream files come from run itself, and other and upper from this test; anything more
    // at the top level would have been written by a refused command.
    EXPECT_EQ(fileNames(dir), (std::set<std::string>{"take.wav", "other", "upper", "stdout.txt", "stderr.txt"}));
}

TEST_F(CorrectCommand, BatchIntoAFolderThatCannotBeWrittenFailsBeforeAnyJob)
{
    const std::string take = writeTake("take.wav", test::harmonicTake(16000, 0.5, [](double) { return 220.0; }));
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the program runs.
    std::ofstream(path("plain.txt")) << "un archivo, no una carpeta";
    // Each refuses files even to root.
    for (const std::string& folder : {path("plain.txt"), path("plain.txt") + "/out", std::string("/proc/orv-out")}) {
        const ProgramRun r = run({take, "-d", folder});
        EXPECT_EQ(r.exitCode, 1) << folder;
        // The whole of standard error must be this one line. A line naming take.wav would mean
        // that its job had been started or counted as a failure.
        EXPECT_EQ(r.err, "No se puede escribir en la carpeta " + folder + ".\n");
        EXPECT_TRUE(r.out.empty()) << folder;
    }
    // The path given as a folder was an existing file; it must come through with its content
    // unchanged.
    EXPECT_EQ(fileText(path("plain.txt")), "un archivo, no una carpeta");
}

// A batch of four: a short take, two long ones, a short one.
class CorrectBatchSignals : public CorrectCommand {
protected:
    std::vector<std::string> takes;
    fs::path out;

    void SetUp() override
    {
        // The base creates dir, so it has to run before the takes are written.
        CorrectCommand::SetUp();
        const auto steady = [](double) { return 220.0; };
        const auto moving = [](double t) { return 220.0 + 20.0 * std::sin(t); };
        // The 40 s takes are long enough to be still running when a signal arrives. The short
        // first take yields a result to wait for, and the short last one shows whether the batch
        // carried on.
        takes = {writeTake("a.wav", test::harmonicTake(16000, 0.5, steady)),
                 writeTake("b.wav", test::harmonicTake(16000, 40.0, moving)),
                 writeTake("c.wav", test::harmonicTake(16000, 40.0, moving)),
                 writeTake("d.wav", test::harmonicTake(16000, 0.5, steady))};
        out = dir / "out";
    }

    std::vector<std::string> arguments() const
    {
        std::vector<std::string> all = takes;
        // One file at a time makes the order a, b, c, d, so a test can tell which file a signal
        // hits.
        all.insert(all.end(), {"-d", out.string(), "-j", "1"});
        return all;
    }

    // Reads the captured standard error while the program is still running, which works because
    // run sends it to a file.
    bool errorsHold(const std::string& text) const { return fileText(path("stderr.txt")).find(text) != std::string::npos; }
};

TEST_F(CorrectBatchSignals, EachCtrlCCancelsTheFileBeingCorrectedAndTheBatchGoesOn)
{
    // The callback cannot end the test by itself, so it records whether each wait succeeded. This
    // is asserted first after the run, since the other checks mean nothing if a signal went out at
    // the wrong moment.
    bool sawSecondFile = false, sawThirdFile = false;
    const ProgramRun r = run(arguments(), [&](pid_t pid) {
        // a.wav's result appears only once b.wav has started.
        sawSecondFile = waitFor([&] { return fs::exists(out / "a.wav"); });
        kill(pid, SIGINT);
        // c.wav starts before b.wav's line is printed; this Ctrl-C must reach it too.
        sawThirdFile = waitFor([&] { return errorsHold("b.wav: Cancelado.\n"); });
        kill(pid, SIGINT);
    });
    ASSERT_TRUE(sawSecondFile && sawThirdFile) << r.err;
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(sortedLines(r.err),
              sortedLines("b.wav: Cancelado.\nc.wav: Cancelado.\nFallaron 2 de 4 archivos.\n"));
    const std::vector<std::string> lines = sortedLines(r.out);
    ASSERT_EQ(lines.size(), 2u) << r.out;
    EXPECT_EQ(lines[0].rfind("a.wav: Resultado listo.", 0), 0u) << r.out;
    EXPECT_EQ(lines[1].rfind("d.wav: Resultado listo.", 0), 0u) << r.out;
    // No --reports was given, so the cancelled b and c leave nothing behind, not even a partial or
    // temporary file.
    EXPECT_EQ(fileNames(out), (std::set<std::string>{"a.wav", "d.wav"}));
}

TEST_F(CorrectBatchSignals, SigtermStopsTheWholeBatch)
{
    bool sawSecondFile = false;
    const ProgramRun r = run(arguments(), [&](pid_t pid) {
        sawSecondFile = waitFor([&] { return fs::exists(out / "a.wav"); });
        // Unlike Ctrl-C, a single SIGTERM ends the batch: the running b is cancelled, and c and d
        // are listed as not started. All three count as failures, which gives 3 of 4.
        kill(pid, SIGTERM);
    });
    ASSERT_TRUE(sawSecondFile) << r.err;
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(sortedLines(r.err), sortedLines("b.wav: Cancelado.\nc.wav: Detenido antes de empezar.\n"
                                              "d.wav: Detenido antes de empezar.\nFallaron 3 de 4 archivos.\n"));
    EXPECT_EQ(firstLine(r.out).rfind("a.wav: Resultado listo.", 0), 0u) << r.out;
    EXPECT_EQ(fileNames(out), (std::set<std::string>{"a.wav"}));
}

TEST(ThreadSplit, KeepsTheTotalWithinTheThreadsAskedFor)
{
    struct Case {
        unsigned threads, jobs;
        size_t files;
        unsigned filesAtOnce, threadsPerFile;
    };
    // Each row fits one rule: files at once are the least of threads, jobs and files, and the
    // threads are divided among them with the remainder dropped, neither going below one. So 8
    // threads and 3 jobs give 3 files with 2 threads each, two threads staying unused; 4 jobs for
    // 2 files give 2 with 4 each; and all zeros still give 1 and 1.
    const Case cases[] = {
        {8, 1, 10, 1, 8}, {8, 2, 10, 2, 4}, {8, 3, 10, 3, 2}, {8, 4, 2, 2, 4},
        {2, 4, 10, 2, 1}, {1, 1, 1, 1, 1},  {0, 0, 0, 1, 1},  {6, 4, 10, 4, 1},
    };
    for (const Case& c : cases) {
        const ThreadSplit split = splitThreads(c.threads, c.jobs, c.files);
        EXPECT_EQ(split.filesAtOnce, c.filesAtOnce) << c.threads << " " << c.jobs << " " << c.files;
        EXPECT_EQ(split.threadsPerFile, c.threadsPerFile) << c.threads << " " << c.jobs << " " << c.files;
        // The product must stay within the threads asked for; max makes the limit 1 when zero were
        // asked for, since one thread is still needed.
        EXPECT_LE(split.filesAtOnce * split.threadsPerFile, std::max(1u, c.threads));
    }
}

// `orv --help`, `orv COMMAND --help`, `orv --version` and the manual page.
class ProgramHelp : public CorrectCommand {
protected:
    // With no subcommand, a test passes everything after the program name itself, such as
    // --version or correct --help.
    ProgramHelp() { subcommand = ""; }
};

// Runs of blanks and line breaks as one blank, so that wrapped text reads as one line.
std::string collapsed(const std::string& text)
{
    std::string out;
    for (char ch : text) {
        // Spaces and line breaks count as blank, tabs do not. A run at the start disappears, one
        // at the end leaves a single blank: a line break followed by indentation inside a phrase
        // becomes one space.
        const bool blank = ch == ' ' || ch == '\n';
        if (!blank)
            out += ch;
        else if (!out.empty() && out.back() != ' ')
            out += ' ';
    }
    return out;
}

// A space is put before the unit only if there is one: 100 with % gives "100 %", and -24 with an
// empty unit gives "-24". The g format drops trailing zeros, so the text under test has to do so
// too.
std::string withUnit(float value, const char* unit)
{
    char text[48];
    std::snprintf(text, sizeof text, "%g%s%s", static_cast<double>(value), *unit ? " " : "", unit);
    return text;
}

// Every engine setting the command line takes, with its range, unit and
// default from the parameter table, in one option's description.
void expectEverySettingDescribed(const std::string& text, const std::string& what)
{
    const std::string flat = collapsed(text);
    // The settings taken by the command line are the table entries up to and including
    // kParamOutput; the loop relies on that order. A setting placed after it would not be checked
    // here.
    for (uint32_t index = 0; index <= kParamOutput; ++index) {
        const ParameterSpec& spec = kParameters[index];
        // The blank and V after the symbol keep one option from matching a longer one: a search
        // for --clean does not stop at --clean_on.
        const size_t at = flat.find(std::string("--") + spec.symbol + " V ");
        // In a helper an assertion returns from the helper only; the calling test goes on with its
        // next case.
        ASSERT_NE(at, std::string::npos) << what << " " << spec.symbol;
        // The description ends where the next option begins, so a range or default from a
        // neighbour cannot satisfy the checks. For the last option no such place is found, and
        // substr then takes the rest of the text.
        const std::string description = flat.substr(at, flat.find(" --", at + 2) - at);
        // The unit follows the upper limit alone, as in "de -24 a 6 dB", which is why the minimum
        // is printed without one.
        const std::string range = "de " + withUnit(spec.minimum, "") + " a " + withUnit(spec.maximum, spec.unit);
        EXPECT_NE(description.find(spec.name), std::string::npos) << what << ": " << description;
        EXPECT_NE(description.find(range), std::string::npos) << what << ": " << description;
        EXPECT_NE(description.find("por defecto " + withUnit(spec.defaultValue, spec.unit) + "."), std::string::npos)
            << what << ": " << description;
    }
}

TEST_F(ProgramHelp, HelpGoesToStandardOutputAndExitsWithZero)
{
    struct Case {
        std::vector<std::string> arguments;
        std::vector<std::string> pieces;  // besides every setting, where the command takes them
        bool settings;
    };
    const std::string cores = "por defecto todos los nucleos (" + std::to_string(machineThreadCount()) + " en esta maquina)";
    // The last field tells whether the text must describe the engine settings: f0, resynth and
    // summary do not take them. The case with -h after an input and an output shows that a help
    // request wins over running the job; the take named there does not exist, yet the exit code is
    // 0.
    const Case cases[] = {
        {{"--help"}, {"orv correct", "orv notes", "orv f0", "orv resynth", "orv summary", "-d CARPETA", cores}, true},
        {{"-h"}, {"orv --version"}, true},
        {{"correct", "--help"},
         {"-d CARPETA", "-j N", "por defecto 1.", cores, "--reports", "--quiet", "Ctrl-C", "--from LISTA",
          "--summary RESUMEN.csv", "input, output, status (ok, failed o cancelled), processingSeconds"},
         true},
        {{"correct", "take.wav", "-o", "x.wav", "-h"}, {"-o SALIDA.wav"}, true},
        {{"notes", "--help"}, {"-o SALIDA.mid"}, true},
        {{"f0", "--help"}, {"orv f0 ENTRADA.wav"}, false},
        {{"resynth", "--help"}, {"--shift SEMITONOS", "por defecto 0."}, false},
        {{"summary", "--help"}, {"orv summary CARPETA|INFORME.json... [-o RESUMEN.csv]", "orv correct --summary"}, false},
    };
    for (const Case& c : cases) {
        const ProgramRun r = run(c.arguments);
        const std::string what = c.arguments[0] + " " + c.arguments.back();
        EXPECT_EQ(r.exitCode, 0) << what;
        EXPECT_TRUE(r.err.empty()) << what << ": " << r.err;
        EXPECT_NE(r.out.find("Estado de salida: 0"), std::string::npos) << what;
        for (const std::string& piece : c.pieces)
            EXPECT_NE(collapsed(r.out).find(piece), std::string::npos) << what << ": " << piece;
        if (c.settings)
            expectEverySettingDescribed(r.out, what);
    }
    EXPECT_FALSE(fs::exists(path("x.wav")));
}

TEST_F(ProgramHelp, VersionAndUsageErrors)
{
    const ProgramRun version = run({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_TRUE(std::regex_match(version.out, std::regex("orv [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << version.out;
    EXPECT_TRUE(version.err.empty());
    // No arguments, an unknown option and an unknown command are all usage errors. The last has
    // --help after it, which must not turn a wrong command into a success.
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{}, {"--ayuda"}, {"corregir", "--help"}}) {
        const ProgramRun r = run(arguments);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(r.out.empty());
        EXPECT_EQ(firstLine(r.err), "uso:");
    }
}

TEST_F(ProgramHelp, ManualPageRendersCleanlyAndListsEveryOption)
{
    const std::string rendered = path("orv.txt"), warnings = path("groff.txt");
    // The option -ww turns on all groff warnings, and the flags after -P reach its terminal output
    // stage, where they switch off the overstriking used for bold and underline. Without them,
    // letters doubled with backspaces would break the text searches below.
    const int status = std::system(("groff -man -Tascii -ww -P-cbou '" + std::string(ORV_MANUAL_PAGE) + "' >'" +
                                    rendered + "' 2>'" + warnings + "'").c_str());
    ASSERT_EQ(status, 0) << fileText(warnings);
    // Checked separately from the status, because groff can warn about a page and still exit with
    // zero.
    EXPECT_EQ(fileText(warnings), "");
    const std::string page = fileText(rendered);
    // The page is wrapped to a line width, so the pieces are looked for after blanks and line
    // breaks are joined.
    for (const char* piece : {"NOMBRE", "SINOPSIS", "ESTADO DE SALIDA", "-d CARPETA", "-j N", "--threads N",
                              "por defecto todos los nucleos.", "--reports", "--shift SEMITONOS", "Ctrl-C",
                              "--from LISTA", "--summary RESUMEN.csv", "orv summary CARPETA"})
        EXPECT_NE(collapsed(page).find(piece), std::string::npos) << piece;
    expectEverySettingDescribed(page, "orv.1");
}

TEST_F(ProgramHelp, InstallPutsTheManualPageBesideTheTool)
{
    // A build folder holding the built tool and page, and stand-ins for the plug-in bundles.
    const fs::path build = dir / "build", home = dir / "home";
    fs::create_directories(build / "bin" / "Vantrel-ORV.vst3");
    fs::create_directories(build / "bin" / "Vantrel-ORV.lv2");
    std::ofstream(build / "bin" / "Vantrel-ORV.clap") << "clap";
    fs::create_directories(build / "cli");
    fs::copy_file(ORV_BINARY, build / "cli" / "orv");
    fs::copy_file(ORV_MANUAL_PAGE, build / "cli" / "orv.1");
    // HOME points into the test folder, so the script installs there and leaves the user's own
    // files alone. The macro is joined with the neighbouring literals, so it must itself be a
    // string literal. Errors go to the same file as the output, which is where the message is
    // looked for later.
    const std::string command = "HOME='" + home.string() + "' sh '" ORV_INSTALL_SCRIPT "' '" + build.string() +
                                "' >'" + path("install.txt") + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << fileText(path("install.txt"));
    EXPECT_EQ(fileText(home / ".local" / "share" / "man" / "man1" / "orv.1"), fileText(ORV_MANUAL_PAGE));
    EXPECT_TRUE(fs::exists(home / ".local" / "bin" / "orv"));

    // Without the page the install stops and says why.
    fs::remove(build / "cli" / "orv.1");
    EXPECT_NE(std::system(command.c_str()), 0);
    EXPECT_NE(fileText(path("install.txt")).find("no existe " + (build / "cli" / "orv.1").string()), std::string::npos);
}

// Note edits and melodies given to `orv correct`.
class CorrectWithEdits : public CorrectCommand {
protected:
    // A minor notes sung off by up to 20 cents, 0.5 s each after 150 ms of
    // silence: 57.1, 59.8, 64.05 and 62.15.
    const std::vector<double> sung = {57.1, 59.8, 64.05, 62.15};
    // Filled by writeSungTake, which must run before heardNotes or expectHeardNotes: with no
    // onsets no notes are heard, and the comparisons would read past the end of an empty list.
    std::vector<double> onsets;  // s

    std::string writeSungTake() { return writeTake("take.wav", notesWithRests(sung, &onsets)); }

    // The pitch an independent tracker (YIN) hears in the middle 0.3 s of
    // each sung note of the written output: the median, in MIDI notes.
    std::vector<double> heardNotes(const std::string& wav) const
    {
        const StereoAudio out = loadWavTake(wav);
        // The tracker takes one channel, so left and right are averaged.
        std::vector<double> mono(out.frameCount());
        for (size_t i = 0; i < mono.size(); ++i)
            mono[i] = 0.5 * (out.samples[2 * i] + out.samples[2 * i + 1]);
        // The last argument is the number of pitch values, 200 a second or one each 5 ms: the 2.75
        // s of this take at 16 kHz give 44000 * 200 / 16000 = 550.
        const std::vector<double> yin = yinTrack(mono, static_cast<int>(out.sampleRate), mono.size() * 200 / out.sampleRate);
        std::vector<double> heard;
        for (const double onset : onsets) {
            // The window leaves out 0.1 s at either end, where fades and pitch transitions lie.
            // For the first note, starting at 0.15 s, it covers values from about 50 to 110.
            // Values that are not above zero carry no pitch and are skipped.
            std::vector<double> notes;
            for (size_t k = static_cast<size_t>((onset + 0.1) * 200); k < static_cast<size_t>((onset + 0.4) * 200); ++k)
                if (yin[k] > 0.0)
                    notes.push_back(noteNumber(yin[k]));
            std::sort(notes.begin(), notes.end());
            // Of about 60 values more than 30 must have a pitch; otherwise the note is given as 0,
            // which fails against any note a test expects. The median keeps a few octave errors
            // from shifting the result.
            heard.push_back(notes.size() > 30 ? notes[notes.size() / 2] : 0.0);
        }
        return heard;
    }

    void writeText(const char* name, const std::string& text) const
    {
        std::ofstream file(path(name), std::ios::binary);
        file << text;
    }

    // A Standard MIDI File written by csvmidi (an independent writer), one
    // track at 120 bpm and 480 ticks per quarter (960 ticks a second).
    std::string writeMidi(const char* name, const std::vector<std::pair<double, int>>& notesFromSeconds,
                          double length) const
    {
        // The first track carries just the tempo and the second the notes: 500000 microseconds per
        // quarter at 480 ticks is 960 ticks a second.
        std::string csv = "0, 0, Header, 1, 2, 480\n1, 0, Start_track\n1, 0, Tempo, 500000\n1, 0, End_track\n"
                          "2, 0, Start_track\n";
        long last = 0;
        // Events are written in the order given, so the notes must be sorted and must not overlap,
        // or the ticks would run backwards. A note at 0.2 s lasting 0.5 s runs from tick 192 to
        // tick 672.
        for (const auto& [start, note] : notesFromSeconds) {
            const long on = std::lround(start * 960), off = std::lround((start + length) * 960);
            csv += "2, " + std::to_string(on) + ", Note_on_c, 0, " + std::to_string(note) + ", 90\n";
            csv += "2, " + std::to_string(off) + ", Note_off_c, 0, " + std::to_string(note) + ", 0\n";
            last = off;
        }
        csv += "2, " + std::to_string(last) + ", End_track\n0, 0, End_of_file\n";
        writeText("melody.csv", csv);
        const std::string midi = path(name);
        const std::string command = "csvmidi '" + path("melody.csv") + "' '" + midi + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        // The intermediate text is removed so that the folder holds just the MIDI file the test
        // asked for.
        fs::remove(path("melody.csv"));
        return midi;
    }

    // Runs `orv correct` with arguments, in A minor without cleaning, at
    // full correction without expression unless tune and natural say otherwise.
    ProgramRun correctFixed(std::vector<std::string> arguments, const char* tune = "100",
                            const char* natural = "0") const
    {
        // The fixed settings isolate the edits: key and scale are given, not detected, and
        // cleaning is off, so a pitch that moves does so through tune, natural or an edit.
        for (const char* a : {"--auto_key", "0", "--key", "9", "--scale", "2", "--tune", tune, "--natural", natural,
                              "--clean_on", "0", "--quiet"})
            arguments.emplace_back(a);
        return run(arguments);
    }

    // Each note of the take in wav lands within two cents of its expected note.
    void expectHeardNotes(const std::string& wav, const std::vector<double>& expected) const
    {
        // Expected must not hold more notes than the take, as the heard notes are indexed by its
        // positions.
        constexpr double kTwoCents = 0.02;  // semitones
        const std::vector<double> heard = heardNotes(wav);
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_NEAR(heard[i], expected[i], kTwoCents) << "note " << i;
    }
};

TEST_F(CorrectWithEdits, EditedNotesLandOnTheirTargetsAndTheOthersOnTheKey)
{
    const std::string take = writeSungTake();
    char edits[512];
    // The first edit spans its note exactly, the second and third cover just part of theirs, so
    // overlap is enough for an edit to apply. The target 64.5 lies between two semitones and
    // outside the key. The last edit, 0.01 to 0.1 s, falls in the silence before the first note at
    // 0.15 s and is the one counted as ignored.
    std::snprintf(edits, sizeof edits,
                  "{\"notes\": [{\"start\": %g, \"end\": %g, \"target\": 59},\n"
                  "  {\"start\": %g, \"end\": %g, \"asSung\": true},\n"
                  "  {\"start\": %g, \"end\": %g, \"target\": 64.5},\n"
                  "  {\"start\": 0.01, \"end\": 0.1, \"target\": 70}]}\n",
                  onsets[0], onsets[0] + 0.5, onsets[1] + 0.1, onsets[1] + 0.4, onsets[2], onsets[2] + 0.45);
    writeText("edits.json", edits);
    const ProgramRun r = correctFixed(
        {take, "-o", path("out.wav"), "--note-edits", path("edits.json"), "--json", path("report.json")});
    ASSERT_EQ(r.exitCode, 0) << r.err;

    // Up two semitones, left as sung, up by 45 cents, and the key's own D.
    expectHeardNotes(path("out.wav"), {59.0, 59.8, 64.5, 62.0});
    const std::string report = fileText(path("report.json"));
    EXPECT_NE(report.find("\"noteEdits\": 4,"), std::string::npos) << report;
    EXPECT_NE(report.find("\"ignoredNoteEdits\": 1,"), std::string::npos) << report;
}

// A report fed back unchanged edits nothing, at settings where an edit
// would land harder than the automatic correction; one target changed in it
// moves that note only.
TEST_F(CorrectWithEdits, AReportFedBackChangesOnlyWhatWasChangedInIt)
{
    const std::string take = writeSungTake();
    ASSERT_EQ(correctFixed({take, "-o", path("first.wav"), "--json", path("report.json")}, "85", "85").exitCode, 0);
    const std::string report = fileText(path("report.json"));

    const ProgramRun same = correctFixed({take, "-o", path("again.wav"), "--note-edits", path("report.json"),
                                          "--json", path("again.json")},
                                         "85", "85");
    ASSERT_EQ(same.exitCode, 0) << same.err;
    // Compared byte for byte: treating the targets in the report as edits, even at the same notes,
    // would change samples at these settings.
    EXPECT_EQ(fileText(path("again.wav")), fileText(path("first.wav")));
    EXPECT_EQ(fileText(path("again.json")).find("\"noteEdits\""), std::string::npos);  // none asked for

    // The third note's target, 64, becomes 66.
    const std::string automatic = "\"target\": 64, \"automatic\": 64, \"edited\": false}";
    // The targets are 57, 60, 64 and 62, so the text for 64 occurs at the third note.
    const size_t third = report.find(automatic);
    ASSERT_NE(third, std::string::npos) << report;
    std::string changed = report;
    // Only the target is changed and edited stays false, as it would for someone altering one
    // number by hand. The program therefore has to find the edit by comparing target with
    // automatic, and the new report must then say true.
    changed.replace(third, automatic.size(), "\"target\": 66, \"automatic\": 64, \"edited\": false}");
    writeText("changed.json", changed);
    const ProgramRun r = correctFixed({take, "-o", path("second.wav"), "--note-edits", path("changed.json"),
                                       "--json", path("second.json")},
                                      "85", "85");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(fileText(path("second.json")).find("\"target\": 66, \"automatic\": 64, \"edited\": true}"),
              std::string::npos);
    const std::vector<double> before = heardNotes(path("first.wav"));
    const std::vector<double> after = heardNotes(path("second.wav"));
    // The edited note may be 5 cents off, because these settings do not force full correction. The
    // others are compared with the first run, not with a note of the key, and may differ by a
    // thousandth of a semitone.
    for (size_t i = 0; i < sung.size(); ++i) {
        if (i == 2)
            EXPECT_NEAR(after[i], 66.0, 0.05);
        else
            EXPECT_NEAR(after[i], before[i], 0.001) << "note " << i;
    }
}

TEST_F(CorrectWithEdits, EachSungNoteTakesThePitchOfTheMidiNoteOverlappingItMost)
{
    const std::string take = writeSungTake();
    // Notes 40 ms late, and a fifth one where nothing is sung.
    const std::vector<int> melody = {55, 62, 65, 60};
    std::vector<std::pair<double, int>> notes;
    // Each MIDI note runs from 0.04 to 0.54 s after its onset, so it overlaps its own sung note
    // for 0.46 s and ends before the next one begins at 0.65 s.
    for (size_t i = 0; i < melody.size(); ++i)
        notes.emplace_back(onsets[i] + 0.04, melody[i]);
    // The last sung note starts at 2.10 s and the take ends at 2.75 s, so this one at 2.90 s meets
    // no sung note and is counted as ignored.
    notes.emplace_back(onsets.back() + 0.8, 70);
    const std::string midi = writeMidi("melody.mid", notes, 0.5);
    const ProgramRun r = correctFixed({take, "-o", path("out.wav"), "--midi", midi, "--json", path("report.json")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    expectHeardNotes(path("out.wav"), std::vector<double>(melody.begin(), melody.end()));
    EXPECT_NE(fileText(path("report.json")).find("\"ignoredNoteEdits\": 1,"), std::string::npos);
}

TEST_F(CorrectWithEdits, UnusableEditFilesExitWithTwoAndWriteNothing)
{
    const std::string take = writeSungTake();
    writeText("malformed.json", "{\"notes\": [");
    writeText("high.json", "{\"notes\": [{\"start\": 0.2, \"end\": 0.6, \"target\": 130}]}");
    // The first note is fine and the second is not, so the message has to name the right one, and
    // one bad note must refuse the whole file.
    writeText("unsingable.json", "{\"notes\": [{\"start\": 0.2, \"end\": 0.6, \"target\": 60},\n"
                                 "  {\"start\": 0.9, \"end\": 1.3, \"target\": 96}]}");
    const std::string tooHigh = writeMidi("high.mid", {{0.2, 60}, {0.9, 100}}, 0.5);
    writeText("backwards.json", "{\"notes\": [{\"start\": 1, \"end\": 0.5, \"target\": 60}]}");
    const std::string midi = writeMidi("melody.mid", {{0.2, 60}}, 0.5);
    // Thirty bytes keep the 14-byte file header, the 8-byte header of the first track and 8 bytes
    // of its data, which is less than that header announces.
    const std::string cut = fileText(midi).substr(0, 30);
    writeText("cut.mid", cut);
    writeText("text.mid", "MIDI? no.");
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    // Two limits are told apart: 130 is no MIDI note at all, while 96 and 100 are but lie above
    // 84, the highest note allowed as a target. The malformed text has 11 characters, so the error
    // is placed at column 12, just past its end. Giving both kinds of file is refused as such,
    // although high.json is unusable as well.
    const Case cases[] = {
        {{"--note-edits", path("malformed.json")},
         "Ediciones de notas no validas en " + path("malformed.json") + ": JSON mal formado en la linea 1, columna 12."},
        {{"--note-edits", path("high.json")},
         "Ediciones de notas no validas en " + path("high.json") + ": la nota 1 tiene un destino fuera de 0..127 (130)."},
        {{"--note-edits", path("backwards.json")},
         "Ediciones de notas no validas en " + path("backwards.json") +
             ": la nota 1 termina antes de empezar (inicio 1 s, final 0.5 s)."},
        {{"--note-edits", path("missing.json")}, "No se pudo leer " + path("missing.json") + "."},
        {{"--midi", path("text.mid")},
         path("text.mid") + " no es un archivo MIDI estandar (SMF) valido: falta la cabecera MThd."},
        {{"--midi", take}, take + " no es un archivo MIDI estandar (SMF) valido: falta la cabecera MThd."},
        {{"--midi", path("cut.mid")}, path("cut.mid") + " no es un archivo MIDI estandar (SMF) valido: una pista esta incompleta."},
        {{"--midi", midi, "--note-edits", path("high.json")}, "Usa --note-edits o --midi, no los dos."},
        {{"--note-edits", path("unsingable.json")},
         "Ediciones de notas no validas en " + path("unsingable.json") +
             ": la nota 2 (0.9 s) va a 96 (Do7), fuera de lo que la voz puede cantar: 33 (La1) a 84 (Do6)."},
        {{"--midi", tooHigh},
         "Ediciones de notas no validas en " + tooHigh +
             ": la nota 2 (0.9 s) va a 100 (Mi7), fuera de lo que la voz puede cantar: 33 (La1) a 84 (Do6)."},
    };
    for (const Case& c : cases) {
        // Output and report are both named, so the checks below show that an unusable edit file
        // stops the command before it writes even the report that a failed job would leave.
        std::vector<std::string> arguments = {take, "-o", path("out.wav"), "--json", path("out.json")};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const ProgramRun r = run(arguments);
        EXPECT_EQ(r.exitCode, 2) << c.message;
        EXPECT_EQ(firstLine(r.err), c.message);
        EXPECT_TRUE(r.out.empty()) << r.out;
        EXPECT_FALSE(fs::exists(path("out.wav"))) << c.message;
        EXPECT_FALSE(fs::exists(path("out.json"))) << c.message;
    }
}

}  // namespace
}  // namespace orv
