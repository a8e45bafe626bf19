/*
 * Runs `orv notes`: reads the options, has the engine analyse the take for its notes only, writes
 * them as MIDI or CSV if -o was given, and prints a table of them. Errors in the command line are
 * caught apart from those of the analysis, since they add the usage text and return a different
 * exit code. The file is written before the table is printed, so a failed write prints no table.
 */
#include "cli/notes_command.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <exception>

#include "audio_files/wav_write.h"
#include "cli/command_line.h"
#include "cli/correct_command.h"
#include "cli/help.h"
#include "cli/midi_file.h"
#include "cli/notes_csv.h"
#include "cli/result_json.h"
#include "cli/thread_split.h"
#include "engine/engine.h"
#include "engine/parameter_options.h"
#include "parameters/note_names.h"

namespace orv {
namespace {

constexpr int kLoudestVelocity = 112;
constexpr double kVelocityPerDb = 2.5;  // below the loudest note
constexpr int kSoftestVelocity = 16;

struct Options {
    std::string input;
    std::string outputPath;  // -o: CSV when it ends in ".csv", otherwise MIDI
    // Starts from the defaults, so the options given only override single settings.
    ParameterValues settings = defaultParameterValues();
};

Options parseOptions(int argc, char** argv)
{
    Options options;
    ArgumentCursor args(argc, argv);
    while (args.next()) {
        const std::string& arg = args.argument();
        if (arg == "-o") {
            options.outputPath = args.value();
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
    if (options.input.empty())
        throw UsageError("Falta el archivo de entrada.");
    return options;
}

// [main] True when the -o file is to hold CSV rows: its name ends in ".csv",
// in any case; any other name gets MIDI.
bool wantsCsv(const std::string& path)
{
    if (path.size() < 4)
        return false;
    std::string extension = path.substr(path.size() - 4);
    for (char& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension == ".csv";
}

// One MIDI note per sung note, at the nearest semitone of its centre; the
// loudest note plays at kLoudestVelocity and softer ones lower by level.
std::vector<MidiNote> midiNotes(const std::vector<ResultNote>& notes)
{
    // Also the lowest reference level: if every note is below -120 dB, they are measured from
    // -120.
    double loudest = -120.0;
    for (const ResultNote& note : notes)
        loudest = std::max(loudest, note.levelDb);
    std::vector<MidiNote> midi;
    for (const ResultNote& note : notes) {
        // With the loudest note at -20 dB, one at -30 dB gets 112 - 2.5 * 10 = 87. From about 38
        // dB below the loudest, the floor of 16 applies.
        const double velocity = kLoudestVelocity + kVelocityPerDb * (note.levelDb - loudest);
        midi.push_back({note.start, note.end, static_cast<int>(std::lround(note.sung)),
                        std::clamp(static_cast<int>(std::lround(velocity)), kSoftestVelocity, 127)});
    }
    return midi;
}

}  // namespace

std::string notesTable(const EngineResult& analysis)
{
    char line[160];
    std::snprintf(line, sizeof line, "Tonalidad: %s %s (confianza %.0f %%)%s\n", pitchClassName(analysis.tonic),
                  scaleName(analysis.scale), analysis.keyConfidence * 100.0,
                  analysis.snappingScale == 0 && analysis.scale != 0 ? "; afinacion cromatica" : "");
    std::string table = line;
    table += "  inicio      fin  cantada              destino\n";
    for (const ResultNote& note : analysis.notes) {
        // Split into the nearest semitone and a signed rest: 60.3 gives note 60 and +30 cents,
        // 59.6 gives note 60 and -40 cents.
        const int nearest = static_cast<int>(std::lround(note.sung));
        const int cents = static_cast<int>(std::lround((note.sung - nearest) * 100.0));
        const std::string sung = midiNoteName(nearest) + " " + (cents >= 0 ? "+" : "") + std::to_string(cents) + " cents";
        std::string target = "sin corregir";
        // A note without a target keeps "sin corregir"; a target exactly on a semitone is shown
        // without cents.
        if (note.target) {
            const int targetNote = static_cast<int>(std::lround(*note.target));
            const int targetCents = static_cast<int>(std::lround((*note.target - targetNote) * 100.0));
            target = midiNoteName(targetNote);
            if (targetCents != 0)
                target += std::string(" ") + (targetCents > 0 ? "+" : "") + std::to_string(targetCents) + " cents";
        }
        // The widths match the heading above, so change both together.
        std::snprintf(line, sizeof line, "%8.3f %8.3f  %-19s  %s\n", note.start, note.end, sung.c_str(), target.c_str());
        table += line;
    }
    return table;
}

int runNotesCommand(int argc, char** argv)
{
    Options options;
    try {
        options = parseOptions(argc, argv);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "%s\n%s", e.what(), usageText("notes").c_str());
        return kExitUsage;
    }
    // Checked before any work is done, because the output would otherwise replace the recording.
    if (!options.outputPath.empty() && isSameFile(options.input, options.outputPath)) {
        std::fprintf(stderr, "Elige un archivo distinto al original.\n");
        return kExitUsage;
    }
    try {
        EngineOptions engineOptions = engineOptionsFromParameters(options.settings);
        engineOptions.threads = machineThreadCount();
        EngineRequest request;
        request.sourcePath = options.input;
        request.options = engineOptions;
        request.notesOnly = true;
        const EngineResult analysis = analyzeAndCorrect(std::move(request)).result;
        if (!options.outputPath.empty() && wantsCsv(options.outputPath)) {
            writeFileReplacing(options.outputPath, notesCsv(analysis.notes));
        } else if (!options.outputPath.empty()) {
            const std::vector<uint8_t> midi = standardMidiFile(midiNotes(analysis.notes));
            writeFileReplacing(options.outputPath, std::string(midi.begin(), midi.end()));
        }
        std::fputs(notesTable(analysis).c_str(), stdout);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return kExitFailed;
    }
    return kExitOk;
}

}  // namespace orv
