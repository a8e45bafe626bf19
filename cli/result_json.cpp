/*
 * Turns a take's result into a JSON report and reads such a report back into a summary row. Both
 * report writers start with appendRowHead, which leaves the object open for them to continue and
 * close. In the other direction rowOfReport parses the text, checks the members it needs and
 * throws ReportError when one is unfit, and summaryRowOfReport turns that into a failed row.
 * Writer and reader share statusName, keyName and the member names, so a change to one side must
 * be made on the other.
 */
#include "cli/result_json.h"

#include <charconv>
#include <cstdio>
#include <stdexcept>

#include "engine/json_value.h"

namespace orv {
namespace {

void appendEscaped(std::string& out, const std::string& text)
{
    out += '"';
    // Unsigned, because as a signed char a byte from 0x80 up would be negative, fall under 0x20
    // and be escaped as a control character.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
            out += buffer;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

void appendNumber(std::string& out, double value) { out += reportNumber(value); }

// The members every report starts with: what was corrected, where it went and how it ended.
void appendRowHead(std::string& out, const SummaryRow& row)
{
    // The brace stays open for the caller, and each later member brings its own leading comma, so
    // an absent optional one leaves no stray comma.
    out += "{\n  \"input\": ";
    appendEscaped(out, row.input);
    if (!row.output.empty()) {
        out += ",\n  \"output\": ";
        appendEscaped(out, row.output);
    }
    out += ",\n  \"status\": ";
    appendEscaped(out, statusName(row.status));
    if (!row.message.empty()) {
        out += ",\n  \"message\": ";
        appendEscaped(out, row.message);
    }
    if (row.processingSeconds) {
        out += ",\n  \"processingSeconds\": ";
        appendNumber(out, *row.processingSeconds);
    }
}

// A report that cannot give its row; the text says why, in Spanish.
struct ReportError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The returned reference points into report, so report must outlive it. A missing member and one
// of the wrong kind end in the same ReportError.
const JsonValue& reportMember(const JsonValue& report, const char* name, JsonValue::Kind kind)
{
    const JsonValue* value = report.member(name);
    if (value == nullptr || value->kind != kind)
        throw ReportError(std::string("Al informe le falta \"") + name + "\" o no es valido.");
    return *value;
}

SummaryRow rowOfReport(const std::string& text)
{
    using Kind = JsonValue::Kind;
    const JsonValue report = parseJson(text);
    // Tells JSON that is no report at all from a report with one bad member, which reportMember
    // names in its own message.
    if (report.kind != Kind::Object || report.member("input") == nullptr || report.member("status") == nullptr)
        throw ReportError("No es un informe de orv correct: le faltan \"input\" y \"status\".");
    SummaryRow row;
    row.input = reportMember(report, "input", Kind::String).text;
    const std::string& status = reportMember(report, "status", Kind::String).text;
    // Matching against statusName accepts just the words the writer uses; another text is an
    // error.
    if (status == statusName(InputStatus::Ok))
        row.status = InputStatus::Ok;
    else if (status == statusName(InputStatus::Failed))
        row.status = InputStatus::Failed;
    else if (status == statusName(InputStatus::Cancelled))
        row.status = InputStatus::Cancelled;
    else
        throw ReportError("Estado desconocido en el informe: " + status + ".");
    // Optional members are looked up first, since reportMember throws when they are absent; once
    // present, they must still have the right kind.
    if (report.member("message") != nullptr)
        row.message = reportMember(report, "message", Kind::String).text;
    if (report.member("processingSeconds") != nullptr)
        row.processingSeconds = reportMember(report, "processingSeconds", Kind::Number).number;
    // Reports of failed or cancelled inputs end after the head, so figures stays empty and no
    // further member is demanded.
    if (row.status != InputStatus::Ok)
        return row;
    row.output = reportMember(report, "output", Kind::String).text;
    TakeFigures figures;
    figures.durationSeconds = reportMember(report, "durationSeconds", Kind::Number).number;
    figures.key = keyName(reportMember(report, "tonicName", Kind::String).text,
                          reportMember(report, "scaleName", Kind::String).text);
    figures.keyConfidence = reportMember(report, "keyConfidence", Kind::Number).number;
    figures.maxRequestedAdjustmentCents = reportMember(report, "maxRequestedAdjustmentCents", Kind::Number).number;
    // Only the length of the array counts here; the notes themselves are not checked.
    figures.noteCount = reportMember(report, "notes", Kind::Array).items.size();
    row.figures = figures;
    return row;
}

}  // namespace

// The default branch covers Failed and also a value outside the enum.
const char* statusName(InputStatus status)
{
    switch (status) {
    case InputStatus::Ok:
        return "ok";
    case InputStatus::Cancelled:
        return "cancelled";
    default:
        return "failed";
    }
}

// The rate check avoids a division by zero. For example, 120000 frames at 48000 Hz give 2.5 s.
double takeSeconds(const EngineJobStats& stats)
{
    return stats.engineRate > 0 ? static_cast<double>(stats.frameCount) / stats.engineRate : 0.0;
}

// Builds from the live result the same figures that rowOfReport reads from the report; a new
// figure has to be added in both.
TakeFigures takeFigures(const EngineResult& result, const EngineJobStats& stats)
{
    TakeFigures figures;
    figures.durationSeconds = takeSeconds(stats);
    figures.key = keyName(pitchClassName(result.tonic), scaleName(result.scale));
    figures.keyConfidence = result.keyConfidence;
    figures.maxRequestedAdjustmentCents = stats.maxRequestedAdjustmentCents;
    figures.noteCount = result.notes.size();
    return figures;
}

// The general format drops trailing zeros and switches to an exponent for very large or small
// values: 0.1 + 0.2 comes out as 0.3. Sign, ten digits, point and exponent stay well below 40
// characters. std::to_chars writes no terminator, so the string's end comes from written.ptr.
std::string reportNumber(double value)
{
    // std::to_chars, unlike printf, never takes the decimal separator from the locale.
    char digits[40];
    const std::to_chars_result written =
        std::to_chars(digits, digits + sizeof digits, value, std::chars_format::general, 10);
    return std::string(digits, written.ptr);
}

std::string keyName(const std::string& tonicName, const std::string& scaleName)
{
    return tonicName + " " + scaleName;
}

// ReportError is a std::runtime_error, so it is caught here and one bad report cannot stop a
// batch. The status is not set because a new SummaryRow already starts as Failed.
SummaryRow summaryRowOfReport(const std::string& reportName, const std::string& text)
{
    try {
        return rowOfReport(text);
    } catch (const std::runtime_error& e) {
        SummaryRow row;
        row.input = reportName;
        row.message = std::string("Informe no valido: ") + e.what();
        return row;
    }
}

std::string failureReportJson(const SummaryRow& row)
{
    std::string out;
    appendRowHead(out, row);
    return out + "\n}\n";
}

// Values other than 1 and 2 read as chromatic, the same rule noteInKey follows when drawing the
// grid.
const char* scaleName(int scale)
{
    switch (scale) {
    case 1:
        return "MAYOR";
    case 2:
        return "MENOR";
    default:
        return "CROMATICA";
    }
}

// Appends the members by hand in a fixed order, so commas and brackets must be kept balanced when
// one is added. summaryRowOfReport needs tonicName, scaleName, keyConfidence, durationSeconds,
// maxRequestedAdjustmentCents and notes; renaming one makes it reject the report.
std::string resultJson(const SummaryRow& row, const EngineResult& result, const EngineJobStats& stats,
                       const ParameterValues& settings)
{
    std::string out;
    appendRowHead(out, row);
    out += ",\n  \"summary\": ";
    appendEscaped(out, result.summary);
    out += ",\n  \"tonic\": " + std::to_string(result.tonic) + ",\n  \"tonicName\": ";
    appendEscaped(out, pitchClassName(result.tonic));
    out += ",\n  \"scale\": " + std::to_string(result.scale) + ",\n  \"scaleName\": ";
    appendEscaped(out, scaleName(result.scale));
    out += ",\n  \"keyConfidence\": ";
    const TakeFigures figures = takeFigures(result, stats);
    appendNumber(out, figures.keyConfidence);
    out += ",\n  \"engineRate\": " + std::to_string(stats.engineRate);
    out += ",\n  \"durationSeconds\": ";
    appendNumber(out, figures.durationSeconds);
    out += ",\n  \"maxRequestedAdjustmentCents\": ";
    appendNumber(out, figures.maxRequestedAdjustmentCents);
    out += ",\n  \"pitchChanged\": ";
    out += stats.flags.needsPitchChange ? "true" : "false";
    out += ",\n  \"cleaned\": ";
    out += stats.flags.cleaningOn ? "true" : "false";
    out += ",\n  \"rumbleDetected\": ";
    out += stats.flags.rumbleDetected ? "true" : "false";
    out += ",\n  \"processingBlocks\": " + std::to_string(stats.blockCount);
    if (stats.noteEdits > 0) {
        out += ",\n  \"noteEdits\": " + std::to_string(stats.noteEdits);
        out += ",\n  \"ignoredNoteEdits\": " + std::to_string(stats.ignoredNoteEdits);
    }

    out += ",\n  \"settings\": {";
    // The bound is inclusive: kParamOutput is the last parameter written. The same index picks the
    // symbol and its value, so both tables must share one order.
    for (uint32_t i = 0; i <= kParamOutput; ++i) {
        out += i == 0 ? "\n    " : ",\n    ";
        appendEscaped(out, kParameters[i].symbol);
        out += ": ";
        appendNumber(out, settings[i]);
    }
    out += "\n  },\n  \"stageSeconds\": {";
    double total = 0.0;
    for (size_t i = 0; i < stats.stages.size(); ++i) {
        out += i == 0 ? "\n    " : ",\n    ";
        appendEscaped(out, stats.stages[i].name);
        out += ": ";
        appendNumber(out, stats.stages[i].seconds);
        total += stats.stages[i].seconds;
    }
    // The sum of the stage times just listed, added before rounding; processingSeconds in the head
    // is a separate wall clock figure.
    out += "\n  },\n  \"totalSeconds\": ";
    appendNumber(out, total);

    out += ",\n  \"pitchPlotPoints\": [";
    for (size_t i = 0; i < result.pitchPlotPoints.size(); ++i) {
        const PitchPlotPoint& p = result.pitchPlotPoints[i];
        out += i == 0 ? "\n    {\"time\": " : ",\n    {\"time\": ";
        appendNumber(out, p.time);
        out += ", \"originalNote\": ";
        appendNumber(out, p.originalNote);
        out += ", \"resultNote\": ";
        appendNumber(out, p.resultNote);
        out += "}";
    }
    // An empty list closes on the same line as its bracket; a filled one closes on a line of its
    // own.
    out += result.pitchPlotPoints.empty() ? "],\n" : "\n  ],\n";
    out += "  \"notes\": [";
    for (size_t i = 0; i < result.notes.size(); ++i) {
        const ResultNote& note = result.notes[i];
        out += i == 0 ? "\n    {\"start\": " : ",\n    {\"start\": ";
        appendNumber(out, note.start);
        out += ", \"end\": ";
        appendNumber(out, note.end);
        out += ", \"sung\": ";
        appendNumber(out, note.sung);
        out += ", \"target\": ";
        // A note left as sung writes null, so the member is present in each note.
        if (note.target)
            appendNumber(out, *note.target);
        else
            out += "null";
        // Read back as edits, only notes edited or changed by hand move.
        out += ", \"automatic\": ";
        if (note.automatic)
            appendNumber(out, *note.automatic);
        else
            out += "null";
        out += note.edited ? ", \"edited\": true}" : ", \"edited\": false}";
    }
    out += result.notes.empty() ? "],\n" : "\n  ],\n";
    out += "  \"bandPoints\": [";
    for (size_t i = 0; i < result.bandPoints.size(); ++i) {
        out += i == 0 ? "\n    {\"centreHz\": " : ",\n    {\"centreHz\": ";
        appendNumber(out, result.bandPoints[i].centreHz);
        out += ", \"cutDb\": ";
        appendNumber(out, result.bandPoints[i].cutDb);
        out += "}";
    }
    // The last list also closes the object that appendRowHead opened.
    out += result.bandPoints.empty() ? "]\n}\n" : "\n  ]\n}\n";
    return out;
}

}  // namespace orv
