// The two texts the editor reads from the plug-in (`info` and `plot`):
// writers used by the plug-in and readers used by the editor, kept side by
// side so the round trip is tested in one place. No DPF here.
//
// Numbers: integers in plain decimal, floating values as printf's %g with 6
// significant digits, every number followed by exactly one blank. Both
// directions use the "C" conventions whatever the process locale, so a host
// that switched to a decimal comma cannot break the exchange.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audio_files/broadcast_wave.h"
#include "engine/engine_result.h"

namespace orv {

// Latest take start on the host's timeline, s: a day, as a Broadcast Wave
// time reference counts it.
constexpr double kTakeStartMaxSeconds = static_cast<double>(kSecondsPerDay);

// Values carried by `info`, in text order.
struct InfoValues {
    int32_t statusCode = 0;        // a PluginStatus code
    float progressPercent = 0.0f;  // %, 0..100
    float position = 0.0f;         // %, preview position within the result
    float duration = 0.0f;         // s, length of the published result
    int32_t dirty = 1;             // 0 or 1
    float play = 0.0f;             // value of parameter `play`
    int32_t transport = 0;         // a HostTransport code
    double beatsPerMinute = 0.0;   // the host's tempo, 0 when it gives none
    float beatsPerBar = 0.0f;      // the host's beats per bar, 0 when it gives none
    std::string message;           // status line, may be empty or hold blanks
};

// [any thread] The `info` text: nine numbers, each followed by one blank,
// then the message unchanged.
std::string writeInfoText(const InfoValues& values);

// [any thread] Reads an `info` text. Returns false, leaving `values`
// untouched, unless all nine leading numbers (integer, 3 floating, integer,
// floating, integer, 2 floating) convert. On success `values.message` is the
// text from the first non-blank character after the ninth number (empty when
// there is none; the editor then keeps the message it had).
bool readInfoText(const std::string& text, InfoValues& values);

// [any thread] The `takeStart` text of a take's position on the host's
// timeline (s): the shortest plain decimal that reads back as the same number.
std::string writeTakeStartText(double seconds);

// [any thread] Reads a `takeStart` text: a plain decimal number (digits, one
// point, an exponent; no blanks, signs other than the exponent's, hexadecimal,
// infinities or NaN) from 0 to kTakeStartMaxSeconds. False, leaving seconds
// untouched, for anything else.
bool readTakeStartText(const char* text, double& seconds);

// [any thread] The `plot` text of a published result: tonic, scale, key
// confidence (0..1), the point count and 3 numbers per pitch point (s, note,
// note), the band count and 2 numbers per band (Hz, dB), then the note count
// and 4 numbers per note (start s, end s, sung note, target note or -1 when
// left as sung). Readers that stop after the bands read it as before.
std::string writePlotText(int32_t tonic, int32_t scale, float keyConfidence,
                          const std::vector<PitchPlotPoint>& pitchPoints,
                          const std::vector<BandPoint>& bandPoints,
                          const std::vector<ResultNote>& notes);

// Pitch points above this count make the whole `plot` text unreadable.
constexpr uint32_t kPlotReaderPointLimit = 4097;
// Points the editor keeps at most; longer lists are thinned by a stride.
constexpr uint32_t kPlotReaderKeptPoints = 1200;
// Band counts outside 1..48 yield no bands.
constexpr uint32_t kPlotBandCount = 48;
// Note counts at or above this yield no notes.
constexpr uint32_t kPlotReaderNoteLimit = 65536;

struct PlotReading {
    bool headerRead = false;  // tonic, scale, confidence and count all converted
    int32_t tonic = 0;        // pitch class 0..11, valid when headerRead
    int32_t scale = 0;        // 0 chromatic, 1 major, 2 minor, valid when headerRead
    float keyConfidence = 0.0f;  // 0..1, valid when headerRead
    std::vector<PitchPlotPoint> pitchPoints;
    std::vector<BandPoint> bandPoints;
    std::vector<ResultNote> notes;  // levelDb is not carried
};

// [any thread] Reads a `plot` text as the editor does: a failed header or a
// count of kPlotReaderPointLimit or more leaves both lists empty; triples are
// read until the first that fails (then no bands are read) and triple i is
// kept when i is a multiple of max(1, (N + 1199) / 1200); a band count in
// 1..48 reads that many pairs, stopping at the first failure; after whole bands, a note count below kPlotReaderNoteLimit reads that many notes,
// stopping at the first failure.
PlotReading readPlotText(const std::string& text);

}  // namespace orv
