// orv_man_page: writes the manual page orv(1) at build time, from the same
// descriptions as `orv --help`.
#include <cstdio>
#include <exception>

#include "cli/command_line.h"
#include "cli/help.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("uso: orv_man_page SALIDA.1\n", stderr);
        return 2;
    }
    try {
        orv::writeFileReplacing(argv[1], orv::manualPage());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
