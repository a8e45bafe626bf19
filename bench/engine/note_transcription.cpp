// How well do our notes agree with notes annotated by hand? Each take's notes
// (the engine's at the default settings, or precomputed ones) are scored
// against the annotation beside the take, with the same stem and the
// extension .txt, .csv or .tsv, by the singing-transcription metrics COnPOff,
// COnP and COn (see note_scoring.h).
//
//   note_transcription [--threads N] [--notes-csv DIR | --write-csv DIR] (FILE.wav | DIR)...
//
// A folder stands for the WAV files in it. --notes-csv reads our notes from
// DIR/<stem>.csv ("start,end,midi") instead of running the engine;
// --write-csv also writes the engine's notes there in that form. --threads
// runs up to N takes at once (default 1); the figures do not depend on it.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/engine/note_scoring.h"
#include "cli/command_line.h"
#include "cli/notes_csv.h"
#include "cli/thread_split.h"
#include "engine/engine.h"
#include "engine/job.h"
#include "engine/ordered_pool.h"
#include "engine/parameter_options.h"

namespace orv {
namespace {

namespace fs = std::filesystem;

const char* const kUsage =
    "uso: note_transcription [--threads N] [--notes-csv CARPETA | --write-csv CARPETA] ARCHIVO.wav|CARPETA ...\n";

// The criteria in the order the columns show them.
constexpr MatchCriterion kCriteria[] = {MatchCriterion::OnsetPitchOffset, MatchCriterion::OnsetPitch,
                                        MatchCriterion::Onset};
constexpr size_t kCriterionCount = sizeof kCriteria / sizeof kCriteria[0];

struct Options {
    unsigned threads = 1;
    fs::path notesCsvDir;   // empty: run the engine
    fs::path writeCsvDir;   // empty: write nothing
    std::vector<fs::path> inputs;
};

// One take to score and where its notes come from and go.
struct Take {
    fs::path wav;
    fs::path annotation;  // empty: none beside the take
    fs::path ourCsv;      // DIR/<stem>.csv of --notes-csv or --write-csv; empty otherwise
};

struct Outcome {
    std::string error;  // empty when scored
    size_t referenceCount = 0;
    size_t estimatedCount = 0;
    NoteScore scores[kCriterionCount];
};

std::string lowered(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

Options parseOptions(int argc, char** argv)
{
    Options options;
    ArgumentCursor args(argc, argv);
    while (args.next()) {
        const std::string& arg = args.argument();
        if (arg == "--threads")
            options.threads = countOption(arg, args.value(), 1, kMaxThreadOption);
        else if (arg == "--notes-csv")
            options.notesCsvDir = args.value();
        else if (arg == "--write-csv")
            options.writeCsvDir = args.value();
        else if (arg.size() > 1 && arg[0] == '-')
            throw UsageError("Opcion desconocida: " + arg);
        else
            options.inputs.emplace_back(arg);
    }
    if (options.inputs.empty())
        throw UsageError("Falta alguna toma o carpeta.");
    if (!options.notesCsvDir.empty() && !options.writeCsvDir.empty())
        throw UsageError("--notes-csv y --write-csv no van juntas.");
    return options;
}

// The takes named, a folder standing for its WAV files in name order; each
// with its annotation and, with --notes-csv or --write-csv, its CSV. Fails
// with UsageError before anything is written when --write-csv would write
// over an annotation or a take, or two takes share a stem.
std::vector<Take> takesOf(const Options& options)
{
    std::vector<fs::path> wavs;
    for (const fs::path& input : options.inputs) {
        if (!fs::is_directory(input)) {
            wavs.push_back(input);
            continue;
        }
        std::vector<fs::path> inFolder;
        for (const fs::directory_entry& entry : fs::directory_iterator(input))
            if (entry.is_regular_file() && lowered(entry.path().extension().string()) == ".wav")
                inFolder.push_back(entry.path());
        std::sort(inFolder.begin(), inFolder.end());
        wavs.insert(wavs.end(), inFolder.begin(), inFolder.end());
    }
    const fs::path& csvDir = options.notesCsvDir.empty() ? options.writeCsvDir : options.notesCsvDir;
    std::set<std::string> stems;
    std::vector<Take> takes;
    for (const fs::path& wav : wavs) {
        Take take;
        take.wav = wav;
        for (const char* extension : {".txt", ".csv", ".tsv"}) {
            fs::path candidate = wav;
            candidate.replace_extension(extension);
            if (fs::is_regular_file(candidate)) {
                take.annotation = candidate;
                break;
            }
        }
        const std::string stem = wav.stem().string();
        if (!csvDir.empty())
            take.ourCsv = csvDir / (stem + ".csv");
        if (!options.writeCsvDir.empty()) {
            if (!stems.insert(stem).second)
                throw UsageError("Dos tomas se llaman " + stem + "; --write-csv escribiria ambas en el mismo archivo.");
            std::error_code ignored;
            if ((!take.annotation.empty() && fs::equivalent(take.ourCsv, take.annotation, ignored)) ||
                fs::equivalent(take.ourCsv, wav, ignored))
                throw UsageError("--write-csv escribiria sobre " + take.ourCsv.string() + ".");
        }
        takes.push_back(take);
    }
    return takes;
}

// Our notes for a take: the engine's at the default settings, or the CSV of --notes-csv.
std::vector<ScoredNote> ourNotes(const Take& take, const Options& options, unsigned threads)
{
    if (!options.notesCsvDir.empty())
        return readNotes(take.ourCsv.string(), NoteFileKind::NoteCsv);
    EngineOptions engineOptions = engineOptionsFromParameters(defaultParameterValues());
    engineOptions.threads = threads;
    EngineRequest request;
    request.sourcePath = take.wav.string();
    request.options = engineOptions;
    request.notesOnly = true;
    const EngineResult analysis = analyzeAndCorrect(std::move(request)).result;
    if (!options.writeCsvDir.empty())
        writeFileReplacing(take.ourCsv.string(), notesCsv(analysis.notes));
    std::vector<ScoredNote> notes;
    for (const ResultNote& note : analysis.notes)
        notes.push_back({note.start, note.end, note.sung});
    return notes;
}

Outcome scoreTake(const Take& take, const Options& options, unsigned threads)
{
    Outcome outcome;
    try {
        if (take.annotation.empty())
            throw std::runtime_error("no hay anotacion (.txt, .csv o .tsv) junto a la toma");
        const std::vector<ScoredNote> reference = readNotes(take.annotation.string(), NoteFileKind::Annotation);
        if (reference.empty())
            throw std::runtime_error(take.annotation.string() + " no tiene notas");
        const std::vector<ScoredNote> estimated = ourNotes(take, options, threads);
        outcome.referenceCount = reference.size();
        outcome.estimatedCount = estimated.size();
        for (size_t c = 0; c < kCriterionCount; ++c)
            outcome.scores[c] = scoreNotes(reference, estimated, kCriteria[c]);
    } catch (const std::exception& e) {
        outcome.error = e.what();
    }
    return outcome;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const size_t half = values.size() / 2;
    return values.size() % 2 == 1 ? values[half] : 0.5 * (values[half - 1] + values[half]);
}

int run(const Options& options)
{
    const std::vector<Take> takes = takesOf(options);
    if (!options.writeCsvDir.empty())
        fs::create_directories(options.writeCsvDir);
    const ThreadSplit split = splitThreads(options.threads, options.threads, takes.size());
    const auto started = std::chrono::steady_clock::now();

    std::printf("%-20s %5s %5s %6s  %-18s %-18s %-18s\n", "take", "ref", "est", "ratio", "COnPOff P R F",
                "COnP P R F", "COn P R F");
    double sums[kCriterionCount][3] = {};
    std::vector<double> ratios;
    size_t failed = 0;
    runInOrder<Outcome>(
        takes.size(), split.filesAtOnce,
        [&](size_t i) { return scoreTake(takes[i], options, split.threadsPerFile); },
        [&](size_t i, Outcome& outcome) {
            const std::string name = takes[i].wav.filename().string();
            if (!outcome.error.empty()) {
                ++failed;
                std::printf("%-20s fallo: %s\n", name.c_str(), outcome.error.c_str());
                std::fflush(stdout);
                return;
            }
            const double ratio =
                static_cast<double>(outcome.estimatedCount) / static_cast<double>(outcome.referenceCount);
            ratios.push_back(ratio);
            std::printf("%-20s %5zu %5zu %6.3f", name.c_str(), outcome.referenceCount, outcome.estimatedCount, ratio);
            for (size_t c = 0; c < kCriterionCount; ++c) {
                const NoteScore& s = outcome.scores[c];
                std::printf("  %.3f %.3f %.3f", s.precision, s.recall, s.f);
                sums[c][0] += s.precision;
                sums[c][1] += s.recall;
                sums[c][2] += s.f;
            }
            std::printf("\n");
            std::fflush(stdout);
        });

    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!ratios.empty()) {
        const double count = static_cast<double>(ratios.size());
        std::printf("%-20s %5s %5s %6s", ("mean of " + std::to_string(ratios.size())).c_str(), "", "", "");
        for (size_t c = 0; c < kCriterionCount; ++c)
            std::printf("  %.3f %.3f %.3f", sums[c][0] / count, sums[c][1] / count, sums[c][2] / count);
        double ratioSum = 0.0;
        for (const double ratio : ratios)
            ratioSum += ratio;
        std::printf("\ncount ratio (estimated / reference): median %.3f, mean %.3f\n", median(ratios),
                    ratioSum / count);
    }
    std::printf("%zu takes scored, %zu failed, %.1f s (%u at once, %u threads each)\n", ratios.size(), failed,
                seconds, split.filesAtOnce, split.threadsPerFile);
    return failed > 0 || ratios.empty() ? 1 : 0;
}

}  // namespace
}  // namespace orv

int main(int argc, char** argv)
{
    try {
        return orv::run(orv::parseOptions(argc - 1, argv + 1));
    } catch (const orv::UsageError& e) {
        std::fprintf(stderr, "%s\n%s", e.what(), orv::kUsage);
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
