/*
 * Reads the notes of a Standard MIDI File into start and end times in seconds. The track chunks
 * are walked in file order and readTrack adds their tempo changes and note events, still in ticks,
 * to two lists shared by all tracks. Ticks become seconds only once each track is read, since a
 * tempo in one track also governs the notes of the others. Note-ons are then paired with note-offs
 * by channel and pitch.
 */
#include "cli/midi_read.h"

#include <algorithm>
#include <deque>
#include <map>
#include <string>
#include <utility>

namespace orv {
namespace {

constexpr int kPercussionChannel = 9;  // channel 10, counted from 0
// Tempo in force until the first tempo change: 120 bpm.
constexpr double kDefaultMicrosecondsPerQuarter = 500000.0;

struct TempoChange {
    uint64_t tick;
    double microsecondsPerQuarter;
};

struct NoteEvent {
    uint64_t tick;
    bool on;
    int channel;
    int note;
    int velocity;
    size_t order;  // position in the file, to keep simultaneous events in order
};

// Reads a window of bytes from from up to, but not including, to. It holds a reference, so the
// vector must outlive it; a copy has its own position. Reading past the window throws instead of
// returning.
class ByteReader {
public:
    ByteReader(const std::vector<uint8_t>& bytes, size_t from, size_t to) : bytes_(bytes), at_(from), end_(to) {}
    bool done() const { return at_ >= end_; }
    size_t position() const { return at_; }
    uint8_t peek() const
    {
        need(1);
        return bytes_[at_];
    }
    uint8_t byte()
    {
        need(1);
        return bytes_[at_++];
    }
    uint32_t bigEndian(int count)
    {
        uint32_t value = 0;
        for (int i = 0; i < count; ++i)
            value = (value << 8) | byte();
        return value;
    }
    uint32_t variableLength()
    {
        uint32_t value = 0;
        // At most four bytes of seven bits each, so the value always fits: 0x83 0x60 gives 3 * 128
        // + 96 = 480. A fourth byte that still announces another one is an error.
        for (int i = 0; i < 4; ++i) {
            const uint8_t b = byte();
            value = (value << 7) | (b & 0x7fu);
            if ((b & 0x80u) == 0)
                return value;
        }
        throw MidiFileError("una pista tiene un numero de longitud variable no valido.");
    }
    void skip(size_t count)
    {
        need(count);
        at_ += count;
    }

private:
    void need(size_t count) const
    {
        // Compares with the bytes that are left instead of adding to at_, so a huge count cannot
        // overflow.
        if (at_ > end_ || count > end_ - at_)
            throw MidiFileError("una pista esta incompleta.");
    }
    const std::vector<uint8_t>& bytes_;
    size_t at_;
    size_t end_;
};

void readTrack(ByteReader track, std::vector<TempoChange>* tempos, std::vector<NoteEvent>* notes)
{
    uint64_t tick = 0;
    uint8_t running = 0;
    // A track without an end-of-track event is accepted when it stops exactly between two events.
    while (!track.done()) {
        tick += track.variableLength();
        uint8_t status = track.peek();
        // Running status: a data byte where a status is expected means the last channel status
        // applies again. It was only peeked at, so it is still there to be read as the first data
        // byte.
        if (status < 0x80) {
            if (running == 0)
                throw MidiFileError("una pista tiene datos sin estado.");
            status = running;
        } else {
            track.byte();
        }
        if (status == 0xff) {
            const uint8_t type = track.byte();
            const uint32_t length = track.variableLength();
            if (type == 0x51 && length == 3) {
                const uint32_t microseconds = track.bigEndian(3);
                // A tempo of 0 is ignored, since the time after it would stand still.
                if (microseconds > 0)
                    tempos->push_back({tick, static_cast<double>(microseconds)});
            } else {
                track.skip(length);
            }
            if (type == 0x2f)
                return;  // end of track
            // Meta and system exclusive events leave running as it was, so a channel event after
            // them may still omit its status.
            continue;
        }
        if (status == 0xf0 || status == 0xf7) {
            track.skip(track.variableLength());
            continue;
        }
        if (status > 0xf0)
            throw MidiFileError("una pista tiene un evento desconocido.");
        running = status;
        const int kind = status & 0xf0;
        const int channel = status & 0x0f;
        const uint8_t first = track.byte();
        // Program change and channel pressure carry one data byte; the other channel events carry
        // two.
        const uint8_t second = kind == 0xc0 || kind == 0xd0 ? 0 : track.byte();
        if (first > 127 || second > 127)
            throw MidiFileError("una pista tiene un dato fuera de 0..127.");
        // A note-on with velocity 0 counts as a note-off. The list is shared, so order keeps
        // growing from one track to the next.
        if ((kind == 0x90 || kind == 0x80) && channel != kPercussionChannel)
            notes->push_back({tick, kind == 0x90 && second > 0, channel, first, second, notes->size()});
    }
}

}  // namespace

std::vector<MidiNote> readStandardMidiFile(const std::vector<uint8_t>& bytes)
{
    // 8 bytes of chunk header plus 6 of content. The size test comes first because it guards the
    // slice and the subtraction of 8 below.
    if (bytes.size() < 14 || std::string(bytes.begin(), bytes.begin() + 4) != "MThd")
        throw MidiFileError("falta la cabecera MThd.");
    ByteReader header(bytes, 4, bytes.size());
    const uint32_t headerLength = header.bigEndian(4);
    if (headerLength < 6 || headerLength > bytes.size() - 8)
        throw MidiFileError("la cabecera MThd no es valida.");
    const uint32_t format = header.bigEndian(2);
    header.bigEndian(2);  // track count; the chunks themselves are read
    const uint32_t division = header.bigEndian(2);
    if (format > 1)
        throw MidiFileError("solo se leen los formatos 0 y 1.");
    if (division == 0)
        throw MidiFileError("la division de tiempo es 0.");

    std::vector<TempoChange> tempos;
    std::vector<NoteEvent> events;
    // Uses the stated length, so a header longer than 6 bytes is stepped over whole.
    size_t at = 8 + headerLength;
    while (at + 8 <= bytes.size()) {
        ByteReader chunk(bytes, at, bytes.size());
        const std::string id(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                             bytes.begin() + static_cast<std::ptrdiff_t>(at + 4));
        chunk.skip(4);
        const uint32_t length = chunk.bigEndian(4);
        if (length > bytes.size() - at - 8)
            throw MidiFileError("una pista esta incompleta.");
        // Chunks of other kinds are skipped by their length.
        if (id == "MTrk")
            readTrack(ByteReader(bytes, at + 8, at + 8 + length), &tempos, &events);
        at += 8 + length;
    }

    // Seconds of a tick through the tempo map.
    std::stable_sort(tempos.begin(), tempos.end(),
                     [](const TempoChange& a, const TempoChange& b) { return a.tick < b.tick; });
    const bool smpte = (division & 0x8000u) != 0;
    double ticksPerSecondSmpte = 0.0;
    if (smpte) {
        // The high byte is the negative frame rate, the low byte the ticks per frame: 0xE728 gives
        // 25 frames of 40 ticks, or 1000 ticks per second. A rate of 29 stands for 29.97.
        const int framesPerSecond = -static_cast<int8_t>(static_cast<uint8_t>(division >> 8));
        const double rate = framesPerSecond == 29 ? 29.97 : static_cast<double>(framesPerSecond);
        ticksPerSecondSmpte = rate * static_cast<double>(division & 0xffu);
        if (!(ticksPerSecondSmpte > 0.0))
            throw MidiFileError("la division de tiempo no es valida.");
    }
    // Adds up the stretches between tempo changes. With 480 ticks per quarter and a change from
    // 500000 to 1000000 at tick 480, tick 960 falls at 0.5 + 1.0 = 1.5 s.
    const auto secondsAt = [&](uint64_t tick) {
        if (smpte)
            return static_cast<double>(tick) / ticksPerSecondSmpte;
        double seconds = 0.0, perQuarter = kDefaultMicrosecondsPerQuarter;
        uint64_t from = 0;
        for (const TempoChange& change : tempos) {
            if (change.tick >= tick)
                break;
            seconds += static_cast<double>(change.tick - from) * perQuarter * 1e-6 / division;
            from = change.tick;
            perQuarter = change.microsecondsPerQuarter;
        }
        return seconds + static_cast<double>(tick - from) * perQuarter * 1e-6 / division;
    };

    std::stable_sort(events.begin(), events.end(), [](const NoteEvent& a, const NoteEvent& b) {
        return a.tick != b.tick ? a.tick < b.tick : a.order < b.order;
    });
    // The queues point into events, which must not change from here on. Repeated note-ons of one
    // pitch wait in line, and each note-off closes the oldest; one with nothing open is ignored.
    std::map<std::pair<int, int>, std::deque<const NoteEvent*>> sounding;  // by channel and note
    std::vector<MidiNote> notes;
    for (const NoteEvent& e : events) {
        auto& open = sounding[{e.channel, e.note}];
        if (e.on) {
            open.push_back(&e);
        } else if (!open.empty()) {
            const NoteEvent* on = open.front();
            open.pop_front();
            notes.push_back({secondsAt(on->tick), secondsAt(e.tick), on->note, on->velocity});
        }
    }
    if (notes.empty())
        throw MidiFileError("no tiene notas.");
    // Notes were added in the order they ended, so they still have to be sorted by start.
    std::stable_sort(notes.begin(), notes.end(), [](const MidiNote& a, const MidiNote& b) { return a.start < b.start; });
    return notes;
}

}  // namespace orv
