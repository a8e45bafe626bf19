#include "cli/correct_command.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "audio_files/wav_read.h"
#include "audio_files/wav_write.h"
#include "cli/command_line.h"
#include "cli/edit_inputs.h"
#include "cli/help.h"
#include "cli/result_json.h"
#include "cli/result_svg.h"
#include "cli/summary_csv.h"
#include "cli/thread_split.h"
#include "engine/engine.h"
#include "engine/job.h"
#include "engine/parameter_options.h"
#include "parameters/parameters.h"

namespace orv {
namespace {

namespace fs = std::filesystem;

// Ctrl-C presses so far: each cancels the files started before it.
std::atomic<unsigned> gInterrupts{0};
// SIGTERM or SIGQUIT: cancel everything and start nothing more.
std::atomic<bool> gStopRequested{false};
static_assert(std::atomic<unsigned>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the signal handlers need lock-free flags");

extern "C" void onInterrupt(int) { gInterrupts.fetch_add(1); }
extern "C" void onStop(int) { gStopRequested.store(true); }

constexpr auto kPollInterval = std::chrono::milliseconds(20);  // bounds the delay of a cancellation
constexpr int kPollsPerRedraw = 5;

// The handlers for one run of the command, the previous ones put back after
// it. They stay installed for every signal (no reset after the first) and
// only set flags, so a signal during a write leaves the file whole; SA_RESTART
// resumes the interrupted system calls.
class SignalHandlers {
public:
    SignalHandlers()
    {
        gInterrupts.store(0);
        gStopRequested.store(false);
        install(SIGINT, onInterrupt, &previous_[0]);
        install(SIGTERM, onStop, &previous_[1]);
        install(SIGQUIT, onStop, &previous_[2]);
    }
    ~SignalHandlers()
    {
        sigaction(SIGINT, &previous_[0], nullptr);
        sigaction(SIGTERM, &previous_[1], nullptr);
        sigaction(SIGQUIT, &previous_[2], nullptr);
    }
    SignalHandlers(const SignalHandlers&) = delete;
    SignalHandlers& operator=(const SignalHandlers&) = delete;

private:
    static void install(int signal, void (*handler)(int), struct sigaction* previous)
    {
        struct sigaction action {};
        action.sa_handler = handler;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(signal, &action, previous);
    }
    struct sigaction previous_[3] {};
};

struct Options {
    std::vector<std::string> inputs;  // the arguments, then the lines of --from
    std::string listPath;   // --from: one input per line; "-" is standard input; empty: none
    std::string output;     // -o: the one input's result
    std::string outputDir;  // -d: every input's result, by its file name
    std::string jsonPath;
    std::string svgPath;
    std::string summaryPath;  // empty: none
    bool reports = false;
    bool quiet = false;
    std::string noteEditsPath;  // empty: none
    std::string midiPath;       // empty: none
    unsigned threads = machineThreadCount();
    unsigned jobs = 1;
    ParameterValues settings = defaultParameterValues();
};

// One take to correct and where its results go.
struct FileTask {
    std::string input;
    std::string label;  // before each of its lines; empty for a single -o job
    std::string output;
    std::string jsonPath;  // empty: none
    std::string svgPath;   // empty: none
};

// Appends the paths listed in listPath, one per line: empty lines are
// skipped, a CR before the line end is dropped, anything else is kept.
void readInputList(const std::string& listPath, std::vector<std::string>* inputs)
{
    std::ifstream file;
    if (listPath != "-") {
        file.open(listPath, std::ios::binary);
        if (!file.is_open())
            throw UsageError("No se pudo leer la lista de entradas " + listPath + ".");
    }
    std::istream& list = listPath == "-" ? std::cin : file;
    for (std::string line; std::getline(list, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            inputs->push_back(line);
    }
    if (list.bad())
        throw UsageError("No se pudo leer la lista de entradas " + listPath + ".");
}

Options parseOptions(int argc, char** argv)
{
    Options options;
    ArgumentCursor args(argc, argv);
    while (args.next()) {
        const std::string& arg = args.argument();
        if (arg == "--quiet") {
            options.quiet = true;
        } else if (arg == "--reports") {
            options.reports = true;
        } else if (arg == "-o") {
            options.output = args.value();
        } else if (arg == "-d") {
            options.outputDir = args.value();
        } else if (arg == "-j") {
            options.jobs = countOption(arg, args.value(), 1, kMaxThreadOption);
        } else if (arg == "--threads") {
            options.threads = countOption(arg, args.value(), 1, kMaxThreadOption);
        } else if (arg == "--json") {
            options.jsonPath = args.value();
        } else if (arg == "--svg") {
            options.svgPath = args.value();
        } else if (arg == "--summary") {
            options.summaryPath = args.value();
        } else if (arg == "--from") {
            options.listPath = args.value();
        } else if (arg == "--note-edits") {
            options.noteEditsPath = args.value();
        } else if (arg == "--midi") {
            options.midiPath = args.value();
        } else if (isSettingOption(arg)) {
            applySettingOption(arg, args.value(), &options.settings);
        } else if (arg.size() > 1 && arg[0] == '-') {
            throw UsageError("Opcion desconocida: " + arg);
        } else if (!options.inputs.empty() && !options.output.empty()) {
            throw UsageError("Sobra un argumento: " + arg);
        } else {
            options.inputs.push_back(arg);
        }
    }
    if (!options.listPath.empty())
        readInputList(options.listPath, &options.inputs);
    if (options.inputs.empty())
        throw UsageError(options.listPath.empty() ? "Falta el archivo de entrada."
                                                  : "La lista de entradas " + options.listPath + " esta vacia.");
    if (!options.output.empty() && !options.outputDir.empty())
        throw UsageError("Usa -o para una entrada o -d para una carpeta, no los dos.");
    if (options.outputDir.empty()) {
        if (options.inputs.size() > 1)
            throw UsageError("Con varias entradas, indica la carpeta de salida con -d CARPETA.");
        if (options.output.empty())
            throw UsageError("Falta -o SALIDA.wav.");
        if (options.reports)
            throw UsageError("--reports necesita -d CARPETA.");
    } else if (!options.jsonPath.empty() || !options.svgPath.empty()) {
        throw UsageError("Con -d, usa --reports en lugar de --json y --svg.");
    }
    if (!options.noteEditsPath.empty() && !options.midiPath.empty())
        throw UsageError("Usa --note-edits o --midi, no los dos.");
    return options;
}

std::string withoutExtension(const std::string& name)
{
    const size_t dot = name.rfind('.');
    return dot == 0 || dot == std::string::npos ? name : name.substr(0, dot);
}

// The tasks of a batch into options.outputDir. Fails with UsageError for an
// input listed twice, two results that would land on one file, or a result
// that would land on an input.
std::vector<FileTask> batchTasks(const Options& options)
{
    std::vector<FileTask> tasks;
    for (const std::string& input : options.inputs) {
        FileTask task;
        task.input = input;
        task.label = fs::path(input).filename().string();
        if (task.label.empty())
            throw UsageError("La entrada no es un archivo: " + input);
        const fs::path folder(options.outputDir);
        task.output = (folder / task.label).string();
        if (options.reports) {
            task.jsonPath = (folder / (withoutExtension(task.label) + ".json")).string();
            task.svgPath = (folder / (withoutExtension(task.label) + ".svg")).string();
        }
        for (const FileTask& earlier : tasks) {
            if (isSameFile(earlier.input, input))
                throw UsageError("La entrada " + input + " aparece dos veces.");
            if (earlier.output == task.output || (options.reports && earlier.jsonPath == task.jsonPath))
                throw UsageError("Dos entradas darian la misma salida en " + options.outputDir + ": " +
                                 earlier.input + " y " + input + ".");
        }
        tasks.push_back(task);
    }
    for (const FileTask& task : tasks)
        for (const std::string* path : {&task.output, &task.jsonPath, &task.svgPath})
            for (const std::string& input : options.inputs)
                if (!path->empty() && isSameFile(input, *path))
                    throw UsageError("Elige otra carpeta: " + *path + " es una de las entradas.");
    return tasks;
}

// Fails with UsageError when the summary would land on an input or on a
// result of one.
void checkSummaryPath(const Options& options, const std::vector<FileTask>& tasks)
{
    if (options.summaryPath.empty())
        return;
    for (const std::string& input : options.inputs)
        if (isSameFile(input, options.summaryPath))
            throw UsageError("Elige otro archivo para --summary: " + options.summaryPath + " es una de las entradas.");
    for (const FileTask& task : tasks)
        for (const std::string* path : {&task.output, &task.jsonPath, &task.svgPath})
            if (*path == options.summaryPath || isSameFile(*path, options.summaryPath))
                throw UsageError("Elige otro archivo para --summary: " + options.summaryPath +
                                 " es tambien un resultado.");
}

// Creates the output folder when missing and checks that a file can be made
// in it, so a batch that could write nothing fails before any job runs.
bool prepareOutputFolder(const std::string& folder)
{
    std::error_code error;
    fs::create_directories(folder, error);
    if (!fs::is_directory(folder, error))
        return false;
    const std::string probe = (fs::path(folder) / (".orv-" + std::to_string(getpid()) + ".probe")).string();
    const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    close(fd);
    return unlink(probe.c_str()) == 0;
}

// One file's job on its own thread. Everything but the atomics belongs to the
// job's thread until finished is set, then to the main thread.
struct RunningJob {
    const FileTask* task = nullptr;
    unsigned interruptsAtStart = 0;
    std::atomic<float> progress{0.0f};
    std::atomic<bool> cancel{false};
    std::atomic<bool> finished{false};
    EngineResult result;
    EngineJobStats stats;
    // The input's place on the timeline from its bext chunk, s; the output keeps it.
    std::optional<double> timeReferenceSeconds;
    bool timeReferenceIgnored = false;  // the input's bext chunk was damaged
    std::exception_ptr failure;
    double seconds = 0.0;  // wall clock from start to finish, whole ms
    std::thread thread;
};

// The wall clock since started in s, to the millisecond: the figure a summary shows.
double secondsSince(std::chrono::steady_clock::time_point started)
{
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
    return std::round(elapsed.count() * 1000.0) / 1000.0;
}

// [main] Starts task's job on a thread of its own; engineOptions and edits must outlive it.
std::unique_ptr<RunningJob> startJob(const FileTask& task, const EngineOptions& engineOptions, const NoteEdits& edits)
{
    auto job = std::make_unique<RunningJob>();
    job->task = &task;
    job->interruptsAtStart = gInterrupts.load();
    RunningJob* state = job.get();
    const auto started = std::chrono::steady_clock::now();
    try {
        job->thread = std::thread([state, started, &engineOptions, &edits] {
            try {
                // Read once, here, for the bext chunk the engine does not
                // keep; an unreadable file fails with the message the
                // analysis would give.
                WavTake take = loadWavTakeWithTimeReference(state->task->input);
                state->timeReferenceSeconds = take.timeReferenceSeconds;
                state->timeReferenceIgnored = take.timeReferenceIgnored();
                EngineRequest request;
                request.take = takeAtEngineRate(std::move(take.audio));
                request.options = engineOptions;
                request.edits = edits;
                request.progress = &state->progress;
                request.cancel = &state->cancel;
                request.stats = &state->stats;
                state->result = analyzeAndCorrect(std::move(request)).result;
            } catch (...) {
                state->failure = std::current_exception();
            }
            state->seconds = secondsSince(started);
            state->finished.store(true);
        });
    } catch (...) {
        // No thread to be had: the file fails like any other and the batch goes on.
        job->failure = std::make_exception_ptr(std::runtime_error("No se pudo iniciar un hilo para este archivo."));
        job->finished.store(true);
    }
    return job;
}

class ProgressLine {
public:
    ProgressLine(bool shown, bool batch, size_t total) : shown_(shown), batch_(batch), total_(total) {}

    // [main] Redraws the line: files done and the overall fraction, then the
    // files being corrected (a single job shows its own fraction).
    void draw(size_t done, const std::vector<std::unique_ptr<RunningJob>>& running)
    {
        if (!shown_)
            return;
        float fraction = static_cast<float>(done);
        std::string names;
        for (const auto& job : running) {
            fraction += job->progress.load();
            names += " " + job->task->label;
        }
        fraction /= static_cast<float>(total_ > 0 ? total_ : 1);
        constexpr int kWidth = 30;
        const float shown = std::fmin(std::fmax(fraction, 0.0f), 1.0f);
        const int filled = static_cast<int>(std::lround(shown * kWidth));
        std::string bar(static_cast<size_t>(filled), '#');
        bar.append(static_cast<size_t>(kWidth - filled), '.');
        char percent[8];
        std::snprintf(percent, sizeof percent, "%3d %%", static_cast<int>(shown * 100.0f));
        std::string line = batch_ ? "[" + std::to_string(done) + "/" + std::to_string(total_) + "] " : "";
        line += "Corrigiendo [" + bar + "] " + percent + names;
        // A line wider than the terminal would wrap, and \r would no longer reach its start.
        struct winsize size {};
        if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1 && line.size() >= size.ws_col)
            line.resize(size.ws_col - 1u);
        std::fprintf(stderr, "\r%s\033[K", line.c_str());
        std::fflush(stderr);
        drawn_ = true;
    }

    // [main] Clears the line so that a message can take its place.
    void clear()
    {
        if (!drawn_)
            return;
        std::fputs("\r\033[K", stderr);
        drawn_ = false;
    }

private:
    bool shown_;
    bool batch_;
    size_t total_;
    bool drawn_ = false;
};

std::string labelled(const FileTask& task, const std::string& text)
{
    return task.label.empty() ? text : task.label + ": " + text;
}

// [main] Prints why task gave no result and, when it has a report, writes
// there its status and message in place of the result, so that reports merged
// by `orv summary` show it.
void reportNoResult(const FileTask& task, const SummaryRow& row)
{
    std::fprintf(stderr, "%s\n", labelled(task, row.message).c_str());
    if (task.jsonPath.empty())
        return;
    try {
        writeFileReplacing(task.jsonPath, failureReportJson(row));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", labelled(task, e.what()).c_str());
    }
}

// [main] Writes a finished job's files, prints its line and gives its row. A
// file that fails keeps none of its outputs but its report. A job asked to
// stop counts as cancelled, whatever ended it.
SummaryRow finishJob(RunningJob& job, const Options& options, ProgressLine& progress)
{
    const FileTask& task = *job.task;
    SummaryRow row;
    row.input = task.input;
    row.processingSeconds = job.seconds;
    std::vector<std::string> written;
    try {
        if (job.failure)
            std::rethrow_exception(job.failure);
        if (job.cancel.load())
            throw std::runtime_error(kMessageCancelled);
        const float gain = static_cast<float>(std::pow(10.0, 0.05 * options.settings[kParamOutput]));
        if (job.timeReferenceSeconds) {
            // In seconds: the writer counts them at the output's own rate.
            BroadcastInfo broadcast;
            broadcast.timeReferenceSeconds = *job.timeReferenceSeconds;
            writeStereoWav(task.output, job.result.correctedAudio, gain, broadcast);
        } else {
            writeStereoWav(task.output, job.result.correctedAudio, gain);
        }
        written.push_back(task.output);
        row.output = task.output;
        row.status = InputStatus::Ok;
        row.figures = takeFigures(job.result, job.stats);
        if (!task.jsonPath.empty()) {
            writeFileReplacing(task.jsonPath, resultJson(row, job.result, job.stats, options.settings));
            written.push_back(task.jsonPath);
        }
        if (!task.svgPath.empty())
            writeFileReplacing(task.svgPath, resultSvg(job.result, takeSeconds(job.stats)));
    } catch (const std::exception& e) {
        for (const std::string& path : written)
            std::remove(path.c_str());
        row.output.clear();
        row.figures.reset();
        row.status = job.cancel.load() ? InputStatus::Cancelled : InputStatus::Failed;
        row.message = e.what();
        progress.clear();
        reportNoResult(task, row);
        return row;
    }
    progress.clear();
    if (job.timeReferenceIgnored)
        std::fprintf(stderr, "%s\n", labelled(task, kTimeReferenceIgnoredMessage).c_str());
    std::printf("%s\n", labelled(task, job.result.summary).c_str());
    std::fflush(stdout);
    return row;
}

// [main] Runs the tasks, split.filesAtOnce at a time, each with the same note
// edits, and gives one row per task, in task order.
std::vector<SummaryRow> runTasks(const std::vector<FileTask>& tasks, const Options& options, const NoteEdits& edits,
                                 const ThreadSplit& split, bool batch)
{
    EngineOptions engineOptions = engineOptionsFromParameters(options.settings);
    engineOptions.threads = split.threadsPerFile;
    ProgressLine progress(!options.quiet && isatty(STDERR_FILENO) == 1, batch, tasks.size());
    std::vector<std::unique_ptr<RunningJob>> running;
    std::vector<SummaryRow> rows(tasks.size());
    size_t next = 0, done = 0;
    for (int poll = 0; next < tasks.size() || !running.empty(); ++poll) {
        const unsigned interrupts = gInterrupts.load();
        const bool stop = gStopRequested.load();
        std::vector<std::unique_ptr<RunningJob>> finished;
        for (auto it = running.begin(); it != running.end();) {
            if (stop || interrupts != (*it)->interruptsAtStart)
                (*it)->cancel.store(true);
            if ((*it)->finished.load()) {
                finished.push_back(std::move(*it));
                it = running.erase(it);
            } else {
                ++it;
            }
        }
        // The next files start before the finished ones are written, so a
        // Ctrl-C that comes once an output exists reaches the files after it.
        while (!stop && next < tasks.size() && running.size() < split.filesAtOnce)
            running.push_back(startJob(tasks[next++], engineOptions, edits));
        for (auto& job : finished) {
            if (job->thread.joinable())
                job->thread.join();
            rows[static_cast<size_t>(job->task - tasks.data())] = finishJob(*job, options, progress);
            ++done;
        }
        if (stop && next < tasks.size()) {
            progress.clear();
            for (; next < tasks.size(); ++next) {
                SummaryRow& row = rows[next];
                row.input = tasks[next].input;
                row.status = InputStatus::Cancelled;
                row.message = "Detenido antes de empezar.";
                reportNoResult(tasks[next], row);
            }
        }
        if (poll % kPollsPerRedraw == 0 || !finished.empty())
            progress.draw(done, running);
        if (finished.empty())
            std::this_thread::sleep_for(kPollInterval);
    }
    progress.clear();
    return rows;
}

}  // namespace

int runCorrectCommand(int argc, char** argv)
{
    Options options;
    std::vector<FileTask> tasks;
    bool batch = false;
    try {
        options = parseOptions(argc, argv);
        batch = !options.outputDir.empty();
        if (batch) {
            tasks = batchTasks(options);
        } else {
            tasks.push_back({options.inputs[0], "", options.output, options.jsonPath, options.svgPath});
            for (const std::string* path : {&options.output, &options.jsonPath, &options.svgPath})
                if (!path->empty() && isSameFile(options.inputs[0], *path))
                    throw UsageError("Elige un archivo distinto al original.");
        }
        checkSummaryPath(options, tasks);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "%s\n%s", e.what(), usageText("correct").c_str());
        return kExitUsage;
    }
    // Unusable edit files are refused before any work, like a bad option.
    NoteEdits edits;
    try {
        if (!options.noteEditsPath.empty())
            edits = readNoteEditsFile(options.noteEditsPath);
        else if (!options.midiPath.empty())
            edits = readMidiMelodyFile(options.midiPath);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return kExitUsage;
    }
    if (batch && !prepareOutputFolder(options.outputDir)) {
        std::fprintf(stderr, "No se puede escribir en la carpeta %s.\n", options.outputDir.c_str());
        return kExitFailed;
    }
    const std::string summaryFolder = fs::path(options.summaryPath).parent_path().string();
    if (!options.summaryPath.empty() && !prepareOutputFolder(summaryFolder.empty() ? "." : summaryFolder)) {
        std::fprintf(stderr, "No se puede escribir el resumen %s.\n", options.summaryPath.c_str());
        return kExitFailed;
    }

    const ThreadSplit split = splitThreads(options.threads, options.jobs, tasks.size());
    if (split.filesAtOnce < std::min<size_t>(options.jobs, tasks.size()))
        std::fprintf(stderr, "Aviso: -j %u supera --threads %u; se %s %u %s a la vez.\n", options.jobs, options.threads,
                     split.filesAtOnce == 1 ? "corrige" : "corrigen", split.filesAtOnce,
                     split.filesAtOnce == 1 ? "archivo" : "archivos");

    const SignalHandlers handlers;
    const std::vector<SummaryRow> rows = runTasks(tasks, options, edits, split, batch);
    const size_t failed = static_cast<size_t>(std::count_if(
        rows.begin(), rows.end(), [](const SummaryRow& row) { return row.status != InputStatus::Ok; }));
    if (batch && failed > 0)
        std::fprintf(stderr, "Fallaron %zu de %zu archivos.\n", failed, tasks.size());
    if (!options.summaryPath.empty()) {
        try {
            writeFileReplacing(options.summaryPath, summaryCsv(rows));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            return kExitFailed;
        }
    }
    return failed > 0 ? kExitFailed : kExitOk;
}

}  // namespace orv
