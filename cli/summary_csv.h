// The summary of a batch as CSV: one row per input, written by
// `orv correct --summary` and by `orv summary` from reports of many runs.
#pragma once

#include <string>
#include <vector>

#include "cli/result_json.h"

namespace orv {

// [any thread] A header line, then one line per row in the order given
// (RFC 4180: lines end in CRLF; a field holding a comma, a quote, CR or LF is
// quoted, its quotes doubled). The columns: input, output, status,
// processingSeconds (s), durationSeconds (s), key, keyConfidence (0..1),
// maxRequestedAdjustmentCents (cents), noteCount, message. A figure that a
// row lacks is an empty field; numbers are reportNumber's.
std::string summaryCsv(const std::vector<SummaryRow>& rows);

}  // namespace orv
