// `orv correct`: analysis-and-correction jobs from the command line, one take
// to one file or a batch of takes into a folder.
#pragma once

namespace orv {

// Exit codes of `orv correct`.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;  // a file failed (engine, reading or writing) or was cancelled
constexpr int kExitUsage = 2;

// [main] Runs `orv correct` with the arguments after the subcommand name
// (argv[0] is the first of them). Ctrl-C cancels the files being corrected
// and the batch goes on; SIGTERM and SIGQUIT stop the whole batch.
int runCorrectCommand(int argc, char** argv);

}  // namespace orv
