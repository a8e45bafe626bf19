#include "cli/correct_command.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>

#include "audio_files/wav_write.h"
#include "cli/command_line.h"
#include "cli/edit_inputs.h"
#include "cli/result_json.h"
#include "cli/result_svg.h"
#include "engine/job.h"
#include "engine/parameter_options.h"
#include "parameters/parameters.h"

namespace orv {
namespace {

// Set by Ctrl-C; the engine reads it as its cancel flag.
std::atomic<bool> gCancelRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

extern "C" void onInterrupt(int) { gCancelRequested.store(true); }

const char* const kUsage =
    "Uso: orv correct ENTRADA.wav -o SALIDA.wav [--tune V] [--clean V] [--natural V] [--key V]\n"
    "                 [--scale V] [--auto_key V] [--pitch_on V] [--clean_on V] [--output DB]\n"
    "                 [--json ARCHIVO] [--svg ARCHIVO] [--quiet]\n"
    "                 [--note-edits EDICIONES.json | --midi MELODIA.mid]\n";

struct Options {
    std::string input;
    std::string output;
    std::string jsonPath;
    std::string svgPath;
    std::string noteEditsPath;
    std::string midiPath;
    bool quiet = false;
    bool help = false;
    ParameterValues settings = defaultParameterValues();
};

Options parseOptions(int argc, char** argv)
{
    Options options;
    ArgumentCursor args(argc, argv);
    while (args.next()) {
        const std::string& arg = args.argument();
        if (arg == "-h" || arg == "--help") {
            options.help = true;
        } else if (arg == "--quiet") {
            options.quiet = true;
        } else if (arg == "-o") {
            options.output = args.value();
        } else if (arg == "--json") {
            options.jsonPath = args.value();
        } else if (arg == "--svg") {
            options.svgPath = args.value();
        } else if (arg == "--note-edits") {
            options.noteEditsPath = args.value();
        } else if (arg == "--midi") {
            options.midiPath = args.value();
        } else if (isSettingOption(arg)) {
            applySettingOption(arg, args.value(), &options.settings);
        } else if (arg.size() > 1 && arg[0] == '-') {
            throw UsageError("Opcion desconocida: " + arg);
        } else if (options.input.empty()) {
            options.input = arg;
        } else {
            throw UsageError("Sobra un argumento: " + arg);
        }
    }
    if (options.help)
        return options;
    if (options.input.empty())
        throw UsageError("Falta el archivo de entrada.");
    if (options.output.empty())
        throw UsageError("Falta -o SALIDA.wav.");
    if (!options.noteEditsPath.empty() && !options.midiPath.empty())
        throw UsageError("Usa --note-edits o --midi, no los dos.");
    return options;
}

void drawProgress(float fraction)
{
    constexpr int kWidth = 30;
    const int filled = static_cast<int>(std::lround(std::fmin(std::fmax(fraction, 0.0f), 1.0f) * kWidth));
    std::string bar(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(kWidth - filled), '.');
    std::fprintf(stderr, "\rCorrigiendo [%s] %3d %%", bar.c_str(), static_cast<int>(fraction * 100.0f));
    std::fflush(stderr);
}

}  // namespace

int runCorrectCommand(int argc, char** argv)
{
    Options options;
    try {
        options = parseOptions(argc, argv);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "%s\n%s", e.what(), kUsage);
        return kExitUsage;
    }
    if (options.help) {
        std::fputs(kUsage, stdout);
        return kExitOk;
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
    for (const std::string* path : {&options.output, &options.jsonPath, &options.svgPath}) {
        if (!path->empty() && isSameFile(options.input, *path)) {
            std::fprintf(stderr, "Elige un archivo distinto al original.\n");
            return kExitUsage;
        }
    }

    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    // A second Ctrl-C ends the program at once; no output file exists yet.
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    std::atomic<float> progress{0.0f};
    std::atomic<bool> finished{false};
    EngineResult result;
    EngineJobStats stats;
    std::exception_ptr failure;
    std::thread worker([&] {
        try {
            result = analyzeAndCorrectWith(options.input, engineOptionsFromParameters(options.settings), edits,
                                           worldLibraryCalls(),
                                           &progress, &gCancelRequested, &stats);
        } catch (...) {
            failure = std::current_exception();
        }
        finished.store(true);
    });
    const bool showProgress = !options.quiet && isatty(STDERR_FILENO) == 1;
    while (!finished.load()) {
        if (showProgress)
            drawProgress(progress.load());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    worker.join();
    if (showProgress) {
        drawProgress(progress.load());
        std::fputc('\n', stderr);
    }

    // Ctrl-C during writing waits until the files are whole.
    sigset_t interrupts;
    sigemptyset(&interrupts);
    sigaddset(&interrupts, SIGINT);
    sigaddset(&interrupts, SIGTERM);
    sigprocmask(SIG_BLOCK, &interrupts, nullptr);

    try {
        if (failure)
            std::rethrow_exception(failure);
        if (gCancelRequested.load())
            throw std::runtime_error(kMessageCancelled);
        const float gain = static_cast<float>(std::pow(10.0, 0.05 * options.settings[kParamOutput]));
        writeStereoWav(options.output, result.correctedAudio, gain);
        if (!options.jsonPath.empty())
            writeFileReplacing(options.jsonPath, resultJson(result, stats, options.settings));
        if (!options.svgPath.empty()) {
            const double duration =
                stats.engineRate > 0 ? static_cast<double>(stats.frameCount) / stats.engineRate : 0.0;
            writeFileReplacing(options.svgPath, resultSvg(result, duration));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return kExitFailed;
    }
    std::printf("%s\n", result.summary.c_str());
    return kExitOk;
}

}  // namespace orv
