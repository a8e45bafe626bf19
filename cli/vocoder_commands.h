// `orv f0` and `orv resynth`: the vocoder from the command line.
#pragma once

namespace orv {

// [main] `orv f0 IN.wav`: prints one line per 5 ms frame, time in seconds and
// F0 in Hz (0 = unvoiced). argv[0] is the first argument after "f0".
int runF0Command(int argc, char** argv);

// [main] `orv resynth IN.wav -o OUT.wav [--shift SEMITONES]`: copy synthesis
// of the take with its F0 moved by SEMITONES. argv[0] is the first argument
// after "resynth".
int runResynthCommand(int argc, char** argv);

}  // namespace orv
