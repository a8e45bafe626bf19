// `orv summary`: the JSON reports of many `orv correct` runs (shards of a
// batch spread over machines) merged into one summary CSV.
#pragma once

namespace orv {

// [main] Runs `orv summary` with the arguments after the subcommand name
// (argv[0] is the first of them). Exit codes as `orv correct`'s: 0 when every
// row is ok, 1 when any input failed or was cancelled, a report cannot be
// read, there is none, or the CSV cannot be written, 2 for a command-line error.
int runSummaryCommand(int argc, char** argv);

}  // namespace orv
