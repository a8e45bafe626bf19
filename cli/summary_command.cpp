/*
 * Gathers reports of `orv correct` from folders and single files into one CSV table. Arguments and
 * sources are resolved first, so a usage error ends the run before a report is read or an output
 * written. Each report then becomes one row, a failed one if it cannot be read, and the table is
 * written even when some rows are not ok; the exit code tells of them afterwards.
 */
#include "cli/summary_command.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "audio_files/wav_write.h"
#include "cli/command_line.h"
#include "cli/correct_command.h"
#include "cli/help.h"
#include "cli/result_json.h"
#include "cli/summary_csv.h"

namespace orv {
namespace {

namespace fs = std::filesystem;

struct Options {
    std::vector<std::string> sources;  // folders and report files, in the order given
    std::string output;                // empty: standard output
};

// A repeated -o replaces the earlier one. A lone "-" is taken as a source, since only longer
// arguments count as options.
Options parseOptions(int argc, char** argv)
{
    Options options;
    ArgumentCursor args(argc, argv);
    while (args.next()) {
        const std::string& arg = args.argument();
        if (arg == "-o")
            options.output = args.value();
        else if (arg.size() > 1 && arg[0] == '-')
            throw UsageError("Opcion desconocida: " + arg);
        else
            options.sources.push_back(arg);
    }
    if (options.sources.empty())
        throw UsageError("Falta la carpeta de informes.");
    return options;
}

// The reports a source names: a folder's *.json files by name (byte order),
// or the file itself. Fails with UsageError when the source does not exist.
std::vector<std::string> reportsOf(const std::string& source)
{
    // The error_code overloads report failures here instead of throwing filesystem_error, which
    // runSummaryCommand does not catch around this call.
    std::error_code error;
    if (!fs::is_directory(source, error)) {
        if (!fs::exists(source, error))
            throw UsageError("No existe la carpeta o el informe " + source + ".");
        // A file named directly is taken whatever its extension.
        return {source};
    }
    std::vector<std::string> reports;
    // Subfolders are not entered. An error also ends the loop, so it is checked afterwards to
    // avoid passing off a partial list as complete.
    for (fs::directory_iterator it(source, error), end; !error && it != end; it.increment(error))
        if (it->path().extension() == ".json" && !it->is_directory(error))
            reports.push_back(it->path().string());
    if (error)
        throw UsageError("No se puede leer la carpeta " + source + ".");
    // Directory order is unspecified; sorting gives the same table on each run.
    std::sort(reports.begin(), reports.end());
    return reports;
}

// A file that cannot be opened still yields a row, failed by default, with the report's path in
// place of the unknown input.
SummaryRow rowOfReportFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open()) {
        SummaryRow row;
        row.input = path;
        row.message = "No se pudo leer el informe.";
        return row;
    }
    std::ostringstream text;
    text << file.rdbuf();
    return summaryRowOfReport(path, text.str());
}

}  // namespace

int runSummaryCommand(int argc, char** argv)
{
    std::vector<std::string> reports;
    Options options;
    try {
        options = parseOptions(argc, argv);
        for (const std::string& source : options.sources)
            for (const std::string& report : reportsOf(source)) {
                // Checked for each report before anything is written, because the output would
                // otherwise replace one of its own sources. A report named twice is kept twice.
                if (!options.output.empty() && isSameFile(report, options.output))
                    throw UsageError("Elige otra salida: " + options.output + " es uno de los informes.");
                reports.push_back(report);
            }
    } catch (const UsageError& e) {
        std::fprintf(stderr, "%s\n%s", e.what(), usageText("summary").c_str());
        return kExitUsage;
    }
    if (reports.empty()) {
        std::fputs("No hay informes JSON que reunir.\n", stderr);
        return kExitFailed;
    }

    std::vector<SummaryRow> rows;
    size_t notOk = 0;
    for (const std::string& report : reports) {
        rows.push_back(rowOfReportFile(report));
        // Messages go to stderr, so the CSV on standard output stays free of them.
        if (rows.back().status != InputStatus::Ok) {
            ++notOk;
            std::fprintf(stderr, "%s: %s\n", report.c_str(), rows.back().message.c_str());
        }
    }
    const std::string csv = summaryCsv(rows);
    if (options.output.empty()) {
        std::fwrite(csv.data(), 1, csv.size(), stdout);
        // Flushed so that the table is out before the closing count goes to stderr.
        std::fflush(stdout);
    } else {
        try {
            writeFileReplacing(options.output, csv);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            return kExitFailed;
        }
    }
    // The table is already written here; the code only signals that some rows are not ok.
    if (notOk > 0) {
        std::fprintf(stderr, "%zu de %zu entradas fallaron o se cancelaron.\n", notOk, rows.size());
        return kExitFailed;
    }
    return kExitOk;
}

}  // namespace orv
