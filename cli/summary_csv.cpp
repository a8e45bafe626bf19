/*
 * Builds the summary table in memory as one string: the header, then a line per row, with its
 * fields in the header's column order. Free text passes through the quoting helper; numbers and
 * the status name are appended as they are. An absent figure still leaves its comma, so each line
 * has ten columns.
 */
#include "cli/summary_csv.h"

namespace orv {
namespace {

// The report's own key for each figure it holds, so a column and its JSON
// member have one name.
const char* const kHeader =
    "input,output,status,processingSeconds,durationSeconds,key,keyConfidence,maxRequestedAdjustmentCents,"
    "noteCount,message\r\n";

void appendField(std::string& out, const std::string& field)
{
    // Plain fields skip the quotes. A field a"b,c takes the other path and comes out as "a""b,c".
    if (field.find_first_of(",\"\r\n") == std::string::npos) {
        out += field;
        return;
    }
    out += '"';
    for (char c : field) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

}  // namespace

std::string summaryCsv(const std::vector<SummaryRow>& rows)
{
    std::string out = kHeader;
    for (const SummaryRow& row : rows) {
        appendField(out, row.input);
        out += ',';
        appendField(out, row.output);
        out += ',';
        out += statusName(row.status);
        out += ',';
        if (row.processingSeconds)
            out += reportNumber(*row.processingSeconds);
        out += ',';
        if (row.figures) {
            const TakeFigures& f = *row.figures;
            out += reportNumber(f.durationSeconds) + ',';
            appendField(out, f.key);
            out += ',' + reportNumber(f.keyConfidence) + ',' + reportNumber(f.maxRequestedAdjustmentCents) + ',' +
                   std::to_string(f.noteCount);
        } else {
            // Five empty columns need four commas between them; the comma after this branch closes
            // the fifth.
            out += ",,,,";
        }
        out += ',';
        appendField(out, row.message);
        out += "\r\n";
    }
    return out;
}

}  // namespace orv
