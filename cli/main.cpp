// orv: the command-line front end. One subcommand per entry of kCommands.
#include <cstdio>
#include <cstring>

#include "cli/correct_command.h"
#include "cli/notes_command.h"
#include "cli/vocoder_commands.h"

namespace {

struct Command {
    const char* name;
    int (*run)(int argc, char** argv);  // arguments after the subcommand name
    const char* usage;
};

const Command kCommands[] = {
    {"f0", orv::runF0Command, "orv f0 ENTRADA.wav"},
    {"resynth", orv::runResynthCommand, "orv resynth ENTRADA.wav -o SALIDA.wav [--shift SEMITONOS]"},
    {"correct", orv::runCorrectCommand, "orv correct ENTRADA.wav -o SALIDA.wav [--tune V] ... [--json ARCHIVO] [--svg ARCHIVO]"},
    {"notes", orv::runNotesCommand, "orv notes ENTRADA.wav [-o SALIDA.mid] [--tune V] [--key V] [--scale V] ..."},
};

int usage() {
    std::fputs("uso:\n", stderr);
    for (const Command& command : kCommands) std::fprintf(stderr, "  %s\n", command.usage);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    for (const Command& command : kCommands)
        if (std::strcmp(argv[1], command.name) == 0) return command.run(argc - 2, argv + 2);
    return usage();
}
