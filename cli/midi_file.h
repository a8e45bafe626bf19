// Standard MIDI Files of sung notes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orv {

struct MidiNote {
    double start = 0.0;    // s
    double end = 0.0;      // s, after start
    int note = 60;         // 0..127
    int velocity = 100;    // 1..127
};

constexpr int kMidiTicksPerQuarter = 480;
constexpr int kMidiMicrosecondsPerQuarter = 500000;  // 120 bpm

// [any thread] A format 0 Standard MIDI File: one track on channel 1 holding
// the tempo (120 bpm, 480 ticks per quarter) and the notes; times round to
// the nearest tick. Overlapping notes of the same pitch are cut where the
// next one starts.
std::vector<uint8_t> standardMidiFile(const std::vector<MidiNote>& notes);

}  // namespace orv
