// The engine result as a JSON document, for scripts and listening notes, and
// the row of a batch summary that each report stands for, so that reports
// gathered from many machines merge into one table.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "engine/engine_result.h"
#include "engine/job.h"
#include "parameters/note_names.h"
#include "parameters/parameters.h"

namespace orv {

// What became of one input of `orv correct`.
enum class InputStatus { Ok, Failed, Cancelled };

// The figures of a corrected take, as its report holds them.
struct TakeFigures {
    double durationSeconds = 0.0;              // s
    std::string key;                           // keyName: "La MENOR"
    double keyConfidence = 0.0;                // 0..1
    double maxRequestedAdjustmentCents = 0.0;  // cents
    size_t noteCount = 0;
};

// One input of `orv correct` and its outcome: a line of the summary CSV, and
// the head of its JSON report.
struct SummaryRow {
    std::string input;   // the path as given, byte for byte
    std::string output;  // the corrected WAV; empty when none was written
    InputStatus status = InputStatus::Failed;
    std::optional<double> processingSeconds;  // s, wall clock of its job; empty when it never started
    std::optional<TakeFigures> figures;       // present exactly when ok
    std::string message;                      // why it failed or was cancelled; empty when ok
};

// [any thread] "ok", "failed" or "cancelled", as the report and the CSV write it.
const char* statusName(InputStatus status);

// [any thread] The take's length in s at the engine rate; 0 before any job ran.
double takeSeconds(const EngineJobStats& stats);

// [any thread] The figures of a finished job.
TakeFigures takeFigures(const EngineResult& result, const EngineJobStats& stats);

// [any thread] A number as reports and summaries write it: ten significant
// digits, '.' whatever the locale, so it reads back to the same text.
std::string reportNumber(double value);

// [main] JSON text: the row's input, output, status and processing time (s),
// then summary, key, engine rate (Hz), duration (s), the note edits asked for
// and ignored (when there were any), settings, stage times (s), pitch plot
// points (s, note numbers), notes (s, sung note, target note or null) and
// band points (Hz, dB). row.status must be Ok.
std::string resultJson(const SummaryRow& row, const EngineResult& result, const EngineJobStats& stats,
                       const ParameterValues& settings);

// [main] The report of an input that failed or was cancelled: its input,
// status, message and processing time (s, when its job started).
std::string failureReportJson(const SummaryRow& row);

// [any thread] The row that the report text (from resultJson or
// failureReportJson) stands for. A text that is no such report gives a failed
// row whose input is reportName and whose message says why.
SummaryRow summaryRowOfReport(const std::string& reportName, const std::string& text);

// [any thread] Spanish name of a scale 0..2 ("CROMATICA", "MAYOR", "MENOR").
const char* scaleName(int scale);

// [any thread] A key as reports and tables name it: tonic, a blank, scale ("La MENOR").
std::string keyName(const std::string& tonicName, const std::string& scaleName);

}  // namespace orv
