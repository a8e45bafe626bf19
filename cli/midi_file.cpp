/*
 * Turns timed notes into the bytes of a complete one-track MIDI file. Each note becomes an on and
 * an off event in ticks; the events are sorted and written as differences in time, while a table
 * of the note sounding on each pitch settles overlaps. The file header is put together last,
 * because the track chunk has to state its length.
 */
#include "cli/midi_file.h"

#include <algorithm>
#include <cmath>

namespace orv {
namespace {

struct Event {
    uint64_t tick;
    bool on;
    int note;
    int velocity;
    size_t id;  // index of the note it belongs to
};

// Writes seven bits per byte, highest first, with the top bit set on all but the last: 480 becomes
// 0x83 0x60. Ten bytes are enough for 64 bits.
void appendVariableLength(std::vector<uint8_t>& out, uint64_t value)
{
    uint8_t bytes[10];
    int count = 0;
    bytes[count++] = static_cast<uint8_t>(value & 0x7f);
    while ((value >>= 7) != 0)
        bytes[count++] = static_cast<uint8_t>(0x80 | (value & 0x7f));
    while (count > 0)
        out.push_back(bytes[--count]);
}

void appendBigEndian(std::vector<uint8_t>& out, uint32_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

uint64_t tickOf(double seconds)
{
    // 480 * 1e6 / 500000 = 960 ticks per second. The 1e6 makes the product a double, so it cannot
    // overflow an int.
    const double ticksPerSecond = kMidiTicksPerQuarter * 1e6 / kMidiMicrosecondsPerQuarter;
    return static_cast<uint64_t>(std::llround(std::max(seconds, 0.0) * ticksPerSecond));
}

}  // namespace

std::vector<uint8_t> standardMidiFile(const std::vector<MidiNote>& notes)
{
    std::vector<Event> events;
    for (size_t i = 0; i < notes.size(); ++i) {
        const MidiNote& n = notes[i];
        const int note = std::clamp(n.note, 0, 127);
        const uint64_t on = tickOf(n.start);
        // A note lasts at least one tick, so its off always sorts after its on: from 1.0 s to
        // 1.0002 s both ends round to 960, and the off moves to 961.
        const uint64_t off = std::max(tickOf(n.end), on + 1);
        events.push_back({on, true, note, std::clamp(n.velocity, 1, 127), i});
        events.push_back({off, false, note, 0, i});
    }
    // At one tick, notes end before others start, so touching notes of one
    // pitch stay two notes.
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
        return a.tick != b.tick ? a.tick < b.tick : (!a.on && b.on);
    });

    std::vector<uint8_t> track;
    track.insert(track.end(), {0x00, 0xff, 0x51, 0x03});  // tempo
    appendBigEndian(track, kMidiMicrosecondsPerQuarter, 3);
    uint64_t now = 0;
    constexpr size_t kSilent = static_cast<size_t>(-1);
    std::vector<size_t> sounding(128, kSilent);  // note id sounding on each pitch
    for (const Event& e : events) {
        if (!e.on && sounding[static_cast<size_t>(e.note)] != e.id)
            continue;  // already cut by a later note of the same pitch
        // Measured from the last event written. Skipped events leave now untouched, so the next
        // difference still adds up.
        appendVariableLength(track, e.tick - now);
        now = e.tick;
        const uint8_t pitch = static_cast<uint8_t>(e.note);
        if (e.on) {
            // Ends the earlier note at this tick. The final 0x00 is the time difference of the
            // note-on that follows.
            if (sounding[pitch] != kSilent)
                track.insert(track.end(), {0x80, pitch, 0x40, 0x00});
            track.insert(track.end(), {0x90, pitch, static_cast<uint8_t>(e.velocity)});
            sounding[pitch] = e.id;
        } else {
            track.insert(track.end(), {0x80, pitch, 0x40});
            sounding[pitch] = kSilent;
        }
    }
    track.insert(track.end(), {0x00, 0xff, 0x2f, 0x00});  // end of track

    std::vector<uint8_t> file = {'M', 'T', 'h', 'd'};
    appendBigEndian(file, 6, 4);
    appendBigEndian(file, 0, 2);  // format 0
    appendBigEndian(file, 1, 2);  // one track
    appendBigEndian(file, kMidiTicksPerQuarter, 2);
    file.insert(file.end(), {'M', 'T', 'r', 'k'});
    appendBigEndian(file, static_cast<uint32_t>(track.size()), 4);
    file.insert(file.end(), track.begin(), track.end());
    return file;
}

}  // namespace orv
