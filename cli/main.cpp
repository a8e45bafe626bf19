// orv: the command-line front end. One subcommand per entry of kCommands.
#include <cstdio>
#include <cstring>

#include "cli/correct_command.h"
#include "cli/help.h"
#include "cli/notes_command.h"
#include "cli/summary_command.h"
#include "cli/vocoder_commands.h"

namespace {

struct Command {
    const char* name;
    int (*run)(int argc, char** argv);  // arguments after the subcommand name
};

// Decides what can be run; commandHelps holds the texts separately. A subcommand must be in both
// under the same name, since main looks up its help by this name.
const Command kCommands[] = {
    {"f0", orv::runF0Command},
    {"resynth", orv::runResynthCommand},
    {"correct", orv::runCorrectCommand},
    {"notes", orv::runNotesCommand},
    {"summary", orv::runSummaryCommand},
};

bool isHelpOption(const char* argument) { return std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0; }

// Unlike help that was asked for, this goes to stderr and returns the usage error code.
int usage()
{
    std::fputs("uso:\n", stderr);
    for (const orv::CommandHelp& command : orv::commandHelps(orv::HelpTarget::Terminal))
        for (const std::string& synopsis : command.synopses)
            std::fprintf(stderr, "  %s\n", synopsis.c_str());
    std::fputs("  orv --help\n", stderr);
    return orv::kExitUsage;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage();
    if (isHelpOption(argv[1]) || std::strcmp(argv[1], "--version") == 0) {
        std::fputs((isHelpOption(argv[1]) ? orv::programHelpText() : orv::versionText()).c_str(), stdout);
        return orv::kExitOk;
    }
    for (const Command& command : kCommands) {
        if (std::strcmp(argv[1], command.name) != 0)
            continue;
        // A help option anywhere after the subcommand wins over running it, even in the place of a
        // value: `orv correct -o --help` prints the help and touches no file.
        for (int i = 2; i < argc; ++i) {
            if (isHelpOption(argv[i])) {
                std::fputs(orv::commandHelpText(command.name).c_str(), stdout);
                return orv::kExitOk;
            }
        }
        // For `orv notes a.wav` argc is 3, and the command gets one argument, a.wav.
        return command.run(argc - 2, argv + 2);
    }
    return usage();
}
