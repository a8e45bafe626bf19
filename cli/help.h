// What `orv --help`, `orv COMMAND --help` and the manual page say: one
// description of every subcommand and option, the engine settings taken from
// the parameter table.
#pragma once

#include <string>
#include <vector>

namespace orv {

// One option: how it is written and what it does, with its range, unit and default.
struct OptionHelp {
    std::string flags;  // "-o SALIDA.wav", "--tune V"
    std::string text;
};

struct CommandHelp {
    std::string name;                   // "correct"
    std::vector<std::string> synopses;  // each a whole command line
    std::string summary;                // one sentence
    std::vector<OptionHelp> options;
    std::vector<std::string> notes;     // paragraphs after the options
};

// Where the text is shown: the help names this machine's core count, the
// manual page (built once for every machine) does not.
enum class HelpTarget { Terminal, ManualPage };

// [main] Every subcommand, in the order orv lists them.
std::vector<CommandHelp> commandHelps(HelpTarget target);

// [main] `orv --help`: usage, subcommands, exit codes.
std::string programHelpText();

// [main] `orv COMMAND --help`; empty when there is no such subcommand.
std::string commandHelpText(const std::string& name);

// [main] What follows a usage error of a subcommand: its synopses and where
// its help is.
std::string usageText(const std::string& name);

// [main] `orv --version`: "orv " and the version, then a newline.
std::string versionText();

// [main] The whole manual page orv(1), in troff with the man macros.
std::string manualPage();

}  // namespace orv
