// Batches spread over machines, through the built orv: the summary CSV of
// `orv correct --summary`, `orv summary` over the JSON reports, lists of
// inputs read with --from, and the README's GNU parallel and Slurm recipes.
// The CSV is read back with a parser of its own, not the writer's code.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audio_files/wav_write.h"
#include "tests/support/wait_for.h"

// Runs the built program as a child process and judges it by what it leaves behind: exit code, the
// two output streams and the files in a directory made for each test. A test writes short
// synthetic takes there, starts the program through the fixture, and reads its CSV back with the
// header checked before the rows are compared. A callback between start and wait lets a test
// signal the child while it works. Each run writes its output to the same two files, so the runs
// of one test must follow one another. The recipe tests put a shell on top of the same helpers and
// share one final check.
extern char** environ;

namespace orv {
namespace {

namespace fs = std::filesystem;
using test::waitFor;

// Compared as a whole with the header read from the file, so a column renamed, added or moved
// fails in summaryRows() even if the values are right.
const std::vector<std::string> kColumns = {"input",         "output",          "status",
                                           "processingSeconds", "durationSeconds", "key",
                                           "keyConfidence", "maxRequestedAdjustmentCents", "noteCount",
                                           "message"};

using CsvRow = std::map<std::string, std::string>;

// RFC 4180 as a state machine: every line ends in CRLF, a quoted field may
// hold commas, CR, LF and doubled quotes, an unquoted one none of them. Empty
// when text is not such CSV or a row's width differs from the header's.
std::optional<std::vector<CsvRow>> readCsv(const std::string& text, std::vector<std::string>* header)
{
    // lines keeps finished records, header included; fields is the record being built, which moves
    // to lines only at its CRLF.
    std::vector<std::vector<std::string>> lines;
    std::vector<std::string> fields;
    size_t i = 0;
    // Each pass takes one field and the separator after it. For "a,\r\n" the first pass stores "a"
    // and skips the comma, the second stores an empty field and closes the record with two fields.
    while (i < text.size()) {
        std::string field;
        if (text[i] == '"') {
            // Starts after the opening quote and leaves i on the closing one. In a doubled quote
            // the first is skipped and the second appended, so "a""b" in quotes yields a"b.
            // Running out of text inside the quotes is an error.
            for (++i;; ++i) {
                if (i >= text.size())
                    return std::nullopt;
                if (text[i] == '"') {
                    if (i + 1 < text.size() && text[i + 1] == '"')
                        ++i;
                    else
                        break;
                }
                field += text[i];
            }
            // Past the closing quote, so that the separator check below sees what follows it;
            // anything but a comma or CRLF there is refused.
            ++i;
        } else {
            // A quote in the middle of a bare field means the writer failed to quote it, so the
            // text is refused rather than read leniently.
            for (; i < text.size() && text[i] != ',' && text[i] != '\r' && text[i] != '\n'; ++i) {
                if (text[i] == '"')
                    return std::nullopt;
                field += text[i];
            }
        }
        fields.push_back(field);
        // i is at most text.size() here, which compare() accepts, giving a mismatch at the end of
        // the text. A lone CR or LF fails the comparison too.
        if (i < text.size() && text[i] == ',') {
            ++i;
        } else if (text.compare(i, 2, "\r\n") == 0) {
            i += 2;
            lines.push_back(fields);
            fields.clear();
        } else {
            return std::nullopt;
        }
    }
    // Without a single complete record there is no header. A header alone is valid and gives an
    // empty list of rows, not nullopt.
    if (lines.empty())
        return std::nullopt;
    *header = lines[0];
    std::vector<CsvRow> rows;
    for (size_t l = 1; l < lines.size(); ++l) {
        // Checked before the row is filled, because the loop below indexes the record by the
        // header's width.
        if (lines[l].size() != header->size())
            return std::nullopt;
        CsvRow row;
        for (size_t f = 0; f < header->size(); ++f)
            row[(*header)[f]] = lines[l][f];
        rows.push_back(row);
    }
    return rows;
}

// Binary, so the CRLF endings that readCsv() insists on arrive unchanged. A file that cannot be
// opened gives an empty string, which callers then see as a failed comparison.
std::string fileText(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// exitCode stays -1 when the program could not be started or was ended by a signal, so neither
// case can pass for a real exit status.
struct ProgramRun {
    int exitCode = -1;
    std::string out, err;
};

// A steady harmonic tone (Hz) with 10 ms fades, in both channels at 16 kHz.
StereoAudio tone(double hz, double seconds)
{
    constexpr uint32_t kRate = 16000;
    // Frames, not samples: 0.5 s gives 8000 frames and 16000 interleaved samples.
    const size_t n = static_cast<size_t>(seconds * kRate);
    StereoAudio audio;
    audio.sampleRate = kRate;
    for (size_t i = 0; i < n; ++i) {
        double x = 0.0;
        // Eight harmonics falling as 1/h. The highest tone used here, 452 Hz, has its eighth at
        // 3616 Hz, well under the 8 kHz limit of this rate.
        for (int h = 1; h <= 8; ++h)
            x += std::sin(6.283185307179586 * h * hz * static_cast<double>(i) / kRate) / h;
        // The ramp is 160 frames long at each end: frame 0 has gain 0, frame 80 has 0.5, and from
        // frame 160 the gain stays at 1 until the closing ramp.
        const double fade = std::min(1.0, static_cast<double>(std::min(i, n - i)) / (0.01 * kRate));
        // The harmonic amplitudes add up to about 2.72, so the factor 0.2 keeps every sample below
        // 0.55 and nothing clips.
        audio.samples.push_back(static_cast<float>(0.2 * x * fade));
        audio.samples.push_back(static_cast<float>(0.2 * x * fade));
    }
    return audio;
}

// Gives each test an empty directory of its own and the helpers to fill it, run programs in it and
// read their results.
class Batch : public ::testing::Test {
protected:
    fs::path dir;

    void SetUp() override
    {
        // The process id and the test name keep tests running at the same time apart. Removing the
        // directory first clears what an interrupted run with the same id may have left, since its
        // TearDown() never ran.
        dir = fs::path(::testing::TempDir()) /
              ("orv-batch-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Only builds the string. A name with a subfolder needs that folder created before anything is
    // written to it.
    std::string path(const std::string& name) const { return (dir / name).string(); }

    // Returns the path exactly as it is handed to the program, so tests can compare it with the
    // input column.
    std::string writeTake(const std::string& name, double hz, double seconds) const
    {
        writeStereoWav(path(name), tone(hz, seconds), 1.0f);
        return path(name);
    }

    // Binary keeps the line endings of text as given. The temporary stream closes at the end of
    // its statement, so the file is complete when the path is returned.
    std::string writeText(const std::string& name, const std::string& text) const
    {
        std::ofstream(path(name), std::ios::binary) << text;
        return path(name);
    }

    // Runs program with arguments in dir, standard input from stdinPath (empty:
    // none); onStarted may signal it while it runs.
    ProgramRun run(std::vector<std::string> arguments, const std::string& stdinPath = "",
                   const std::function<void(pid_t)>& onStarted = {}) const
    {
        // Files rather than pipes: a child that prints a lot cannot block on a full pipe while
        // this process sits in waitpid().
        const std::string outPath = path("stdout.txt"), errPath = path("stderr.txt");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, stdinPath.empty() ? "/dev/null" : stdinPath.c_str(),
                                         O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // File actions run in the order added. With the directory change last, the paths opened
        // above still resolve against this process's own directory.
        posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
        // argv points into the strings of arguments, a copy owned by this call, so that vector
        // must not change until the child has been spawned.
        std::vector<char*> argv;
        for (std::string& a : arguments)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        ProgramRun result;
        const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // Nothing was started, so there is no process to signal or wait for and the result keeps
        // its -1.
        if (spawned != 0)
            return result;
        // Must come before waitpid(): until the child is reaped its id cannot be reused, so a
        // signal sent here reaches this child or, if it has already ended, nobody else.
        if (onStarted)
            onStarted(pid);
        int status = 0;
        waitpid(pid, &status, 0);
        // A child killed by the signal instead of handling it yields -1, which the cancellation
        // test tells apart from the expected 1.
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.out = fileText(outPath);
        result.err = fileText(errPath);
        return result;
    }

    ProgramRun orv(std::vector<std::string> arguments, const std::string& stdinPath = "",
                   const std::function<void(pid_t)>& onStarted = {}) const
    {
        // arguments is a by-value copy, so putting the program's path in front leaves the caller's
        // list alone.
        arguments.insert(arguments.begin(), ORV_BINARY);
        return run(arguments, stdinPath, onStarted);
    }

    // The rows of the CSV file at csvPath, after checking its form and header.
    std::vector<CsvRow> summaryRows(const std::string& csvPath) const
    {
        std::vector<std::string> header;
        const std::optional<std::vector<CsvRow>> rows = readCsv(fileText(csvPath), &header);
        // EXPECT and an early return, because ASSERT cannot be used in a function that returns a
        // value. Callers therefore assert the number of rows before indexing them.
        EXPECT_TRUE(rows.has_value()) << fileText(csvPath);
        if (!rows)
            return {};
        EXPECT_EQ(header, kColumns);
        return *rows;
    }
};

// Keeps row order, so one comparison checks both how each input ended and where its row stands.
std::vector<std::string> statuses(const std::vector<CsvRow>& rows)
{
    std::vector<std::string> out;
    for (const CsvRow& row : rows)
        out.push_back(row.at("status"));
    return out;
}

// The whole text must be a number: an empty cell or one such as "0.5s" records a failure, though a
// value is still returned and the test goes on.
double number(const std::string& text)
{
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    EXPECT_TRUE(!text.empty() && *end == '\0') << "not a number: " << text;
    return value;
}

TEST_F(Batch, TheSummaryHasARowPerInputAndTheMergedReportsGiveTheSameRows)
{
    // Names a CSV must quote, and UTF-8 to be kept byte for byte.
    const std::string good = writeTake("toma, \"uno\" \xC3\xA1ngel.wav", 452.0, 0.8);
    const std::string other = writeTake("b\xC3\xBA.wav", 200.0, 0.5);
    const std::string broken = writeText("rota.wav", "esto no es un WAV\n");
    const std::string summary = path("resumen.csv");
    // The clock covers the whole child process, which makes the elapsed time an upper bound for
    // the processing time of any single input.
    const auto started = std::chrono::steady_clock::now();
    const ProgramRun r = orv({"correct", good, broken, other, "-d", path("out"), "--reports", "--summary", summary,
                              "-j", "2", "--threads", "2", "--quiet"});
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // One failed input is enough for exit code 1, even though the other two were corrected and
    // written.
    EXPECT_EQ(r.exitCode, 1) << r.err;

    const std::vector<CsvRow> rows = summaryRows(summary);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(statuses(rows), (std::vector<std::string>{"ok", "failed", "ok"}));
    // Inputs byte for byte and in the order given, whatever order they finished in.
    EXPECT_EQ(rows[0].at("input"), good);
    EXPECT_EQ(rows[1].at("input"), broken);
    EXPECT_EQ(rows[2].at("input"), other);
    const std::regex key("(Do|Re|Mi|Fa|Sol|La|Si)#? (CROMATICA|MAYOR|MENOR)");
    // Row index and length in seconds of the two valid takes; row 1, the broken file, is checked
    // separately below.
    const std::vector<std::pair<size_t, double>> corrected = {{0, 0.8}, {2, 0.5}};
    for (const auto& [index, seconds] : corrected) {
        const CsvRow& row = rows[index];
        EXPECT_EQ(row.at("output"), (fs::path(path("out")) / fs::path(row.at("input")).filename()).string());
        EXPECT_TRUE(fs::exists(row.at("output")));
        EXPECT_GT(number(row.at("processingSeconds")), 0.0);
        EXPECT_LT(number(row.at("processingSeconds")), wall);
        // Exact on purpose: the takes have 12800 and 8000 frames at 16 kHz, and the text in the
        // CSV must read back as the very doubles 0.8 and 0.5.
        EXPECT_EQ(number(row.at("durationSeconds")), seconds);
        EXPECT_TRUE(std::regex_match(row.at("key"), key)) << row.at("key");
        EXPECT_GE(number(row.at("keyConfidence")), 0.0);
        EXPECT_LE(number(row.at("keyConfidence")), 1.0);
        EXPECT_EQ(row.at("noteCount"), "1");  // one held tone
        EXPECT_EQ(row.at("message"), "");
        // The printed summary rounds the largest adjustment down to whole cents.
        const long cents = static_cast<long>(std::trunc(number(row.at("maxRequestedAdjustmentCents"))));
        // This line is expected on standard output even though the run was given --quiet.
        EXPECT_NE(r.out.find(fs::path(row.at("input")).filename().string() +
                             ": Resultado listo. Ajuste solicitado maximo: " + std::to_string(cents) + " cents."),
                  std::string::npos)
            << r.out;
    }
    // A failed input: its message, no figures, and a report that says so in place of a result.
    EXPECT_EQ(rows[1].at("output"), "");
    // The text itself is not fixed here, only that there is one and that standard error carries
    // the same after the file's name.
    EXPECT_NE(rows[1].at("message"), "");
    EXPECT_NE(r.err.find("rota.wav: " + rows[1].at("message")), std::string::npos) << r.err;
    for (const char* column : {"durationSeconds", "key", "keyConfidence", "maxRequestedAdjustmentCents", "noteCount"})
        EXPECT_EQ(rows[1].at(column), "") << column;
    const std::string failure = fileText(path("out/rota.json"));
    EXPECT_NE(failure.find("\"status\": \"failed\""), std::string::npos) << failure;
    EXPECT_FALSE(fs::exists(path("out/rota.wav")));
    EXPECT_FALSE(fs::exists(path("out/rota.svg")));
    // The key column is the report's tonic and scale names.
    std::smatch names;
    // In the pattern below, [^}]* cannot cross a closing brace, so both names have to come from
    // the same JSON object.
    const std::string report = fileText(path("out/b\xC3\xBA.json"));
    ASSERT_TRUE(std::regex_search(report, names, std::regex("\"tonicName\": \"([^\"]+)\",[^}]*\"scaleName\": \"([^\"]+)\"")));
    EXPECT_EQ(rows[2].at("key"), names[1].str() + " " + names[2].str());

    // The reports merged give the same rows, timing included, in report name order.
    const ProgramRun merged = orv({"summary", path("out"), "-o", path("merged.csv")});
    EXPECT_EQ(merged.exitCode, 1);
    // Compared whole, so nothing else may be printed: a line for the failed report, then the
    // count.
    EXPECT_EQ(merged.err, path("out/rota.json") + ": " + rows[1].at("message") +
                              "\n1 de 3 entradas fallaron o se cancelaron.\n");
    std::vector<CsvRow> mergedRows = summaryRows(path("merged.csv"));
    std::vector<CsvRow> expected = rows;
    // Reports are named after the input without its extension, so the stems are compared, byte by
    // byte. Here that turns the given order toma, rota, bú into bú, rota, toma.
    const auto byInputName = [](const CsvRow& a, const CsvRow& b) {
        return fs::path(a.at("input")).stem().string() < fs::path(b.at("input")).stem().string();
    };
    std::sort(expected.begin(), expected.end(), byInputName);
    // processingSeconds is compared too, which holds only if merging takes the time stored in the
    // report instead of measuring anything itself.
    EXPECT_EQ(mergedRows, expected);
    // Without -o the same table goes to standard output.
    const ProgramRun printed = orv({"summary", path("out")});
    EXPECT_EQ(printed.out, fileText(path("merged.csv")));
}

// Ctrl-C cancels the file being corrected and the batch goes on; SIGTERM
// also stops the files not started. Either way every input has its row and
// its report.
TEST_F(Batch, CancelledInputsHaveTheirRowsAndReports)
{
    struct Case {
        int signal;
        std::vector<std::string> statuses;
        std::string lastMessage;
    };
    // lastMessage is empty where c.wav is still corrected, and the checks on an input that never
    // started are then skipped.
    const Case cases[] = {
        {SIGINT, {"ok", "cancelled", "ok"}, ""},
        {SIGTERM, {"ok", "cancelled", "cancelled"}, "Detenido antes de empezar."},
    };
    const std::string a = writeTake("a.wav", 220.0, 0.5);
    const std::string b = writeTake("b.wav", 220.0, 40.0);  // still running when the signal comes
    const std::string c = writeTake("c.wav", 220.0, 0.5);
    for (const Case& k : cases) {
        // One folder per signal. With a shared one, a.wav from the first case would end the second
        // case's wait at once, and its signal could arrive before b.wav had started.
        const fs::path out = dir / ("out-" + std::to_string(k.signal));
        const std::string summary = (out / "resumen.csv").string();
        bool sawFirstResult = false;
        // With -j 1 the inputs run one at a time in the order given, which is what makes the
        // expected statuses predictable.
        const ProgramRun r = orv({"correct", a, b, c, "-d", out.string(), "--reports", "--summary", summary, "-j", "1"},
                                 "", [&](pid_t pid) {
                                     // a.wav's result is written once b.wav has started.
                                     sawFirstResult = waitFor([&] { return fs::exists(out / "a.wav"); });
                                     // Sent even if the wait gave up, so that run() does not have
                                     // to sit through the rest of the batch before the assertion
                                     // below reports it.
                                     kill(pid, k.signal);
                                 });
        ASSERT_TRUE(sawFirstResult) << r.err;
        EXPECT_EQ(r.exitCode, 1) << k.signal;
        const std::vector<CsvRow> rows = summaryRows(summary);
        ASSERT_EQ(rows.size(), 3u) << k.signal;
        EXPECT_EQ(statuses(rows), k.statuses) << k.signal;
        EXPECT_EQ(rows[1].at("message"), "Cancelado.");
        // An input cancelled midway has a processing time, unlike one that never started, whose
        // cell is empty.
        EXPECT_NE(rows[1].at("processingSeconds"), "");
        EXPECT_EQ(rows[1].at("output"), "");
        if (!k.lastMessage.empty()) {
            EXPECT_EQ(rows[2].at("message"), k.lastMessage);
            EXPECT_EQ(rows[2].at("processingSeconds"), "");  // never started
        }
        EXPECT_FALSE(fs::exists(out / "b.wav"));

        const ProgramRun merged = orv({"summary", out.string(), "-o", (dir / "merged.csv").string()});
        EXPECT_EQ(merged.exitCode, 1) << k.signal;
        // No sorting needed: a, b and c were given in name order already. The match also shows
        // that the input never started has a report of its own.
        EXPECT_EQ(summaryRows(path("merged.csv")), rows) << k.signal;
    }
}

// Each list holds two takes among CRLF ends, an empty line and names with
// blanks, commas, quotes and accents; read from a file and from standard input.
TEST_F(Batch, FromReadsOnePathPerLine)
{
    const std::string first = writeTake("una toma, \"la buena\".wav", 330.0, 0.5);
    const std::string second = writeTake("canci\xC3\xB3n.wav", 262.0, 0.5);
    // Mixes CRLF and LF, with an empty line between. The comma and the quotes in the first name
    // belong to the path and are not list syntax.
    const std::string list = writeText("lista.txt", first + "\r\n\r\n" + second + "\n");
    struct Case {
        std::string from, stdinPath;
    };
    // The second case names "-" as the list and feeds the same file through standard input.
    for (const Case& c : {Case{list, ""}, Case{"-", list}}) {
        const std::string summary = path("resumen.csv");
        const ProgramRun r =
            orv({"correct", "--from", c.from, "-d", path("out"), "--summary", summary, "--quiet"}, c.stdinPath);
        EXPECT_EQ(r.exitCode, 0) << c.from << ": " << r.err;
        const std::vector<CsvRow> rows = summaryRows(summary);
        ASSERT_EQ(rows.size(), 2u) << c.from;
        EXPECT_EQ(rows[0].at("input"), first);
        EXPECT_EQ(rows[1].at("input"), second);
        EXPECT_EQ(statuses(rows), (std::vector<std::string>{"ok", "ok"}));
        // Keeps the second case from finding the first one's results, and lets the check after the
        // refusals show that none of them created the folder.
        fs::remove_all(path("out"));
    }

    struct Refused {
        std::vector<std::string> arguments;
        std::string message;
    };
    // Not an empty file but one with only line ends, which still counts as a list without inputs.
    const std::string empty = writeText("vacia.txt", "\r\n\n");
    const Refused refused[] = {
        {{"--from", empty, "-d", path("out")}, "La lista de entradas " + empty + " esta vacia."},
        {{"--from", path("falta.txt"), "-d", path("out")}, "No se pudo leer la lista de entradas " + path("falta.txt") + "."},
        {{"--from", list, "-o", path("x.wav")}, "Con varias entradas, indica la carpeta de salida con -d CARPETA."},
        {{first, "-o", path("x.wav"), "--summary", first}, "Elige otro archivo para --summary: " + first +
                                                              " es una de las entradas."},
        {{first, "-o", path("x.wav"), "--summary", path("x.wav")}, "Elige otro archivo para --summary: " +
                                                                      path("x.wav") + " es tambien un resultado."},
    };
    for (const Refused& c : refused) {
        std::vector<std::string> arguments = c.arguments;
        arguments.insert(arguments.begin(), "correct");
        const ProgramRun r = orv(arguments);
        EXPECT_EQ(r.exitCode, 2) << c.message;
        // Only the first line is compared, so more text may follow it. Without a newline, find()
        // returns npos and substr() takes everything.
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.message);
    }
    // A refused command must stop before creating its output folder or file.
    EXPECT_FALSE(fs::exists(path("out")));
    EXPECT_FALSE(fs::exists(path("x.wav")));
}

// Reports that cannot be read are rows that failed, named on standard error.
TEST_F(Batch, SummaryMarksUnreadableReportsFailed)
{
    const std::string take = writeTake("toma.wav", 440.0, 0.5);
    fs::create_directories(path("informes"));
    // Leaves one real report in the folder, with its corrected WAV next to it, which the count of
    // five entries further down shows is not taken for a report.
    ASSERT_EQ(orv({"correct", take, "-o", path("informes/toma.wav"), "--json", path("informes/toma.json")}).exitCode, 0);
    const ProgramRun allOk = orv({"summary", path("informes")});
    EXPECT_EQ(allOk.exitCode, 0) << allOk.err;
    EXPECT_EQ(allOk.err, "");

    struct Bad {
        std::string name, text, message;
    };
    // Keep these in name order, since the expected messages and rows are built by walking the
    // array. The first text is 33 characters long, so its error is at column 34, just where the
    // text breaks off.
    const Bad bad[] = {
        {"cortado.json", "{\"input\": \"x.wav\", \"status\": \"ok\"", "Informe no valido: JSON mal formado en la linea 1, columna 34."},
        {"ediciones.json", "{\"notes\": []}", "Informe no valido: No es un informe de orv correct: le faltan \"input\" y \"status\"."},
        {"estado.json", "{\"input\": \"x.wav\", \"status\": \"quizas\"}", "Informe no valido: Estado desconocido en el informe: quizas."},
        {"incompleto.json", "{\"input\": \"x.wav\", \"status\": \"ok\", \"output\": \"y.wav\"}",
         "Informe no valido: Al informe le falta \"durationSeconds\" o no es valido."},
    };
    std::string errors;
    for (const Bad& b : bad) {
        writeText("informes/" + b.name, b.text);
        errors += path("informes/" + b.name) + ": " + b.message + "\n";
    }
    writeText("informes/notas.txt", "no es un informe, y no se lee");
    const ProgramRun r = orv({"summary", path("informes"), "-o", path("resumen.csv")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, errors + "4 de 5 entradas fallaron o se cancelaron.\n");
    const std::vector<CsvRow> rows = summaryRows(path("resumen.csv"));
    ASSERT_EQ(rows.size(), 5u);
    // In report name order: the bad ones, then toma.json.
    const size_t okRow = 4;
    std::vector<std::string> expectedInputs;
    // The input column of an unreadable report holds the report's own path, even when, as in
    // estado.json, the JSON parses and names an input.
    for (const Bad& b : bad)
        expectedInputs.push_back(path("informes/" + b.name));
    expectedInputs.push_back(take);
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].at("input"), expectedInputs[i]) << i;
        EXPECT_EQ(rows[i].at("status"), i == okRow ? "ok" : "failed") << i;
    }
    // The CSV cell has the message alone; the path in front of it appears only on standard error.
    EXPECT_EQ(rows[0].at("message"), bad[0].message);

    struct Refused {
        std::vector<std::string> arguments;
        std::string message;
        // Wrong arguments give 2, while a valid folder with nothing to merge gives 1.
        int exitCode;
    };
    fs::create_directories(path("vacia"));
    const Refused refused[] = {
        {{"summary"}, "Falta la carpeta de informes.", 2},
        {{"summary", path("no-existe")}, "No existe la carpeta o el informe " + path("no-existe") + ".", 2},
        {{"summary", path("informes"), "--json"}, "Opcion desconocida: --json", 2},
        {{"summary", path("informes"), "-o", path("informes/toma.json")},
         "Elige otra salida: " + path("informes/toma.json") + " es uno de los informes.", 2},
        {{"summary", path("vacia"), "-o", path("nada.csv")}, "No hay informes JSON que reunir.", 1},
    };
    for (const Refused& c : refused) {
        const ProgramRun refusal = orv(c.arguments);
        EXPECT_EQ(refusal.exitCode, c.exitCode) << c.message;
        EXPECT_EQ(refusal.err.substr(0, refusal.err.find('\n')), c.message);
    }
    EXPECT_FALSE(fs::exists(path("nada.csv")));
}

// The README's recipes on this machine: three takes and a file that is not a
// WAV, spread over two workers, then merged with `orv summary`.
class Recipe : public Batch {
protected:
    void SetUp() override
    {
        // Has to come first: it wipes and recreates dir, and the takes below need the tomas folder
        // inside it.
        Batch::SetUp();
        fs::create_directories(dir / "tomas");
        writeTake("tomas/verso uno.wav", 220.0, 0.5);
        writeTake("tomas/estribillo, final.wav", 330.0, 0.5);
        writeTake("tomas/canci\xC3\xB3n.wav", 262.0, 0.5);
        writeText("tomas/rota.wav", "esto no es un WAV\n");
        std::string list;
        // These paths are relative and work because run() starts the child in dir. The blank, the
        // comma and the accent test the quoting in the recipes.
        for (const char* name : {"verso uno", "estribillo, final", "canci\xC3\xB3n", "rota"})
            list += std::string("tomas/") + name + ".wav\n";
        writeText("lista.txt", list);
    }

    // Runs script with sh in dir, orv reachable as "orv" on the PATH.
    ProgramRun shell(const std::string& script) const
    {
        // The folder of the built program goes in front of the existing PATH, so it wins over an
        // installed one while other tools such as parallel are still found.
        const std::string binaries = fs::path(ORV_BINARY).parent_path().string();
        return run({"/bin/sh", "-c", "PATH='" + binaries + "':\"$PATH\"; " + script});
    }

    // The runner failed for the broken file only, and the merged reports say which.
    void expectMergedSummary(const ProgramRun& runner) const
    {
        EXPECT_EQ(runner.exitCode, 1) << runner.err;
        const ProgramRun merged = shell("orv summary corregidas -o resumen.csv");
        EXPECT_EQ(merged.exitCode, 1) << merged.err;
        EXPECT_NE(merged.err.find("corregidas/rota.json: "), std::string::npos) << merged.err;
        const std::vector<CsvRow> rows = summaryRows(path("resumen.csv"));
        ASSERT_EQ(rows.size(), 4u);
        for (const CsvRow& row : rows) {
            // The input column repeats the path as the list has it, relative and not resolved.
            const bool broken = row.at("input") == "tomas/rota.wav";
            EXPECT_EQ(row.at("status"), broken ? "failed" : "ok") << row.at("input");
            if (!broken) {
                EXPECT_TRUE(fs::exists(dir / row.at("output"))) << row.at("output");
            }
        }
        // Merged rows follow report names, so canción comes first although the list has it third.
        EXPECT_EQ(rows[0].at("input"), "tomas/canci\xC3\xB3n.wav");
    }
};

TEST_F(Recipe, GnuParallel)
{
    // A missing tool skips the test instead of failing it, since it says nothing about the
    // program.
    if (std::system("command -v parallel >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "GNU parallel is not installed (scripts/install-deps installs it)";
    // The README's command with local job slots in place of --sshlogin.
    const ProgramRun runner = shell(
        "parallel -j2 --transfer --return corregidas/{/} --return corregidas/{/.}.json --return corregidas/{/.}.svg "
        "--cleanup orv correct {} -d corregidas --reports --quiet --threads 1 :::: lista.txt");
    // GNU parallel exits with the number of jobs that failed, so the single broken take gives
    // exactly the 1 expected here.
    expectMergedSummary(runner);
    EXPECT_EQ(fileText(path("tomas/rota.wav")), "esto no es un WAV\n");  // --cleanup leaves local files alone
}

TEST_F(Recipe, SlurmJobArray)
{
    // What sbatch --array=0-2 runs: the script once per task, with the array's variables set.
    const ProgramRun runner = shell(
        "status=0; for task in 0 1 2; do SLURM_ARRAY_TASK_ID=$task SLURM_ARRAY_TASK_MIN=0 SLURM_ARRAY_TASK_COUNT=3 "
        "SLURM_CPUS_PER_TASK=1 sh '" ORV_SLURM_SCRIPT "' lista.txt corregidas || status=$?; done; exit $status");
    // The loop goes on after a failing task and keeps its status for the end. Four paths do not
    // divide evenly among three tasks, so the check for four rows also shows that no path was left
    // over.
    expectMergedSummary(runner);
}

}  // namespace
}  // namespace orv
