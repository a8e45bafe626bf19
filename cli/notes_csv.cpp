#include "cli/notes_csv.h"

#include <charconv>

namespace orv {
namespace {

// std::to_chars, unlike printf, never takes the decimal separator from the
// locale; the buffer holds any double in fixed notation.
void appendFixed(std::string* out, double value, int decimals)
{
    char digits[400];
    const std::to_chars_result written =
        std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, decimals);
    out->append(digits, written.ptr);
}

}  // namespace

std::string notesCsv(const std::vector<ResultNote>& notes)
{
    std::string csv;
    for (const ResultNote& note : notes) {
        appendFixed(&csv, note.start, 3);
        csv += ',';
        appendFixed(&csv, note.end, 3);
        csv += ',';
        appendFixed(&csv, note.sung, 4);
        csv += '\n';
    }
    return csv;
}

}  // namespace orv
