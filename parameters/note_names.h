// Note names as every text of the product writes them (Do = C), with the
// octave of scientific pitch notation (Do4 = MIDI 60).
#pragma once

#include <string>

namespace orv {

constexpr const char* kPitchClassNames[12] = {"Do", "Do#", "Re", "Re#", "Mi", "Fa",
                                              "Fa#", "Sol", "Sol#", "La", "La#", "Si"};

// [any thread] Name of pitch class 0..11 (0 = Do); other values wrap.
inline const char* pitchClassName(int pitchClass) { return kPitchClassNames[((pitchClass % 12) + 12) % 12]; }

// [any thread] Name and octave of a MIDI note (60 = "Do4").
inline std::string midiNoteName(int note)
{
    const int octave = (note >= 0 ? note : note - 11) / 12 - 1;
    return std::string(pitchClassName(note)) + std::to_string(octave);
}

}  // namespace orv
