// libFuzzer entry for the reader of the result reports that `orv summary`
// merges, gathered from other machines. Any bytes give one row and never an
// exception; a row has figures exactly when it is ok; a row that is not ok,
// written as a report and read back, is the same row; its CSV has a header
// and one line, each ending in CRLF.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cli/result_json.h"
#include "cli/summary_csv.h"

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const orv::SummaryRow row = orv::summaryRowOfReport("informe.json", text);
    check((row.status == orv::InputStatus::Ok) == row.figures.has_value());
    if (row.status != orv::InputStatus::Ok) {
        const orv::SummaryRow back = orv::summaryRowOfReport("otro.json", orv::failureReportJson(row));
        check(back.input == row.input && back.status == row.status && back.message == row.message);
        check(back.processingSeconds.has_value() == row.processingSeconds.has_value());
        check(!row.processingSeconds ||
              orv::reportNumber(*back.processingSeconds) == orv::reportNumber(*row.processingSeconds));
    }
    const std::string csv = orv::summaryCsv({row});
    check(csv.size() >= 4 && csv.compare(csv.size() - 2, 2, "\r\n") == 0);
    return 0;
}
