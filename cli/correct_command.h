// `orv correct`: one analysis-and-correction job from the command line.
#pragma once

namespace orv {

// Exit codes of `orv correct`.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;  // the engine or a file write failed (or was cancelled)
constexpr int kExitUsage = 2;

// [main] Runs `orv correct` with the arguments after the subcommand name
// (argv[0] is the first of them). Ctrl-C cancels the job.
int runCorrectCommand(int argc, char** argv);

}  // namespace orv
