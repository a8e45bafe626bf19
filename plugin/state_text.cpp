/*
 * Turns the plug-in's status values, a take's start and a result's plot into text and back. The
 * writers append numbers, each ended by a blank, in a fixed order, and the readers pull them
 * through one cursor in that same order, so a field added on one side must be added at the same
 * place on the other. An `info` text is taken whole or not at all, while a `plot` text yields
 * whatever was read before the first failure. Each public function holds a CNumericScope while it
 * formats or parses; the "C" locale handle behind it is the only state kept between calls.
 */
#include "plugin/state_text.h"

#include <algorithm>
#include <clocale>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <locale.h>
#if defined(__APPLE__)
#include <xlocale.h>
#endif

namespace orv {

namespace {

// Written in place of the target of a note left as sung.
constexpr double kNoTarget = -1.0;

// Switches the calling thread to the "C" numeric conventions for its
// lifetime; the process locale and other threads are not touched.
class CNumericScope {
public:
    CNumericScope()
    {
        // Created once, on first use, and kept for the life of the process, so later scopes cost
        // only the switch.
        static const locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
        // If the locale could not be created, `previous` stays null and the destructor has nothing
        // to restore.
        if (cLocale != static_cast<locale_t>(nullptr))
            previous = uselocale(cLocale);
    }
    ~CNumericScope()
    {
        if (previous != static_cast<locale_t>(nullptr))
            uselocale(previous);
    }
    CNumericScope(const CNumericScope&) = delete;
    CNumericScope& operator=(const CNumericScope&) = delete;

private:
    locale_t previous = static_cast<locale_t>(nullptr);
};

void appendInteger(std::string& out, long long value)
{
    // The longest value, -9223372036854775808, takes 20 characters, so with the blank and the
    // terminator 22 of the 32 bytes are used.
    char buffer[32];
    const int n = std::snprintf(buffer, sizeof buffer, "%lld ", value);
    out.append(buffer, static_cast<size_t>(n));
}

void appendFloating(std::string& out, double value)
{
    char buffer[64];
    // Six significant digits are kept, so 123.45678 is written as "123.457" and does not read back
    // exactly.
    const int n = std::snprintf(buffer, sizeof buffer, "%g ", value);
    out.append(buffer, static_cast<size_t>(n));
}

// Reads blank-separated numbers the way scanf's %d, %u and %f conversions do
// (leading white space skipped, a conversion fails when no character fits).
class NumberCursor {
public:
    // Keeps a pointer into `text`, which must outlive the cursor and stay unchanged.
    explicit NumberCursor(const std::string& text) : cursor(text.c_str()) {}

    bool readInteger(long& value) { return convert(value, [](const char* s, char** e) { return std::strtol(s, e, 10); }); }
    bool readUnsigned(unsigned long& value)
    {
        return convert(value, [](const char* s, char** e) { return std::strtoul(s, e, 10); });
    }
    bool readFloat(float& value) { return convert(value, [](const char* s, char** e) { return std::strtof(s, e); }); }
    bool readDouble(double& value) { return convert(value, [](const char* s, char** e) { return std::strtod(s, e); }); }

    // The rest of the text from its first non-blank character.
    std::string restAfterBlanks() const
    {
        // Blanks at the start of the message are lost here, since they cannot be told from the one
        // that ends the last number.
        const char* p = cursor;
        while (*p != '\0' && std::isspace(static_cast<unsigned char>(*p)))
            ++p;
        return std::string(p);
    }

private:
    template <typename T, typename Convert>
    bool convert(T& value, Convert convertFn)
    {
        char* end = nullptr;
        const T converted = convertFn(cursor, &end);
        // An unmoved end pointer means that nothing was converted; value and cursor then stay as
        // they were.
        if (end == cursor)
            return false;
        value = converted;
        cursor = end;
        return true;
    }

    const char* cursor;
};

}  // namespace

std::string writeInfoText(const InfoValues& values)
{
    const CNumericScope numeric;
    std::string out;
    out.reserve(64 + values.message.size());
    appendInteger(out, values.statusCode);
    appendFloating(out, values.progressPercent);
    appendFloating(out, values.position);
    appendFloating(out, values.duration);
    appendInteger(out, values.dirty);
    appendFloating(out, values.play);
    appendInteger(out, values.transport);
    appendFloating(out, values.beatsPerMinute);
    appendFloating(out, values.beatsPerBar);
    out += values.message;
    return out;
}

bool readInfoText(const std::string& text, InfoValues& values)
{
    const CNumericScope numeric;
    NumberCursor in(text);
    // Everything is read into locals first, so a failure at the ninth number still leaves `values`
    // untouched.
    long status = 0;
    long dirty = 0;
    float progress = 0.0f;
    float position = 0.0f;
    float duration = 0.0f;
    float play = 0.0f;
    long transport = 0;
    double beatsPerMinute = 0.0;
    float beatsPerBar = 0.0f;
    if (!(in.readInteger(status) && in.readFloat(progress) && in.readFloat(position) &&
          in.readFloat(duration) && in.readInteger(dirty) && in.readFloat(play) && in.readInteger(transport) &&
          in.readDouble(beatsPerMinute) && in.readFloat(beatsPerBar)))
        return false;
    values.statusCode = static_cast<int32_t>(status);
    values.progressPercent = progress;
    values.position = position;
    values.duration = duration;
    values.dirty = static_cast<int32_t>(dirty);
    values.play = play;
    values.transport = static_cast<int32_t>(transport);
    values.beatsPerMinute = beatsPerMinute;
    values.beatsPerBar = beatsPerBar;
    values.message = in.restAfterBlanks();
    return true;
}

std::string writeTakeStartText(double seconds)
{
    const CNumericScope numeric;
    char buffer[64];
    // Plain decimals, as the editor shows them; only a start within a
    // millionth of a nanosecond of zero needs an exponent.
    for (int decimals = 0; decimals <= 24; ++decimals) {
        // Tries one more decimal each time until the text reads back as the same number: 0.25
        // gives "0", then "0.2", then "0.25", which matches.
        std::snprintf(buffer, sizeof buffer, "%.*f", decimals, seconds);
        if (std::strtod(buffer, nullptr) == seconds)
            return buffer;
    }
    // Seventeen significant digits are enough to bring back any finite double exactly.
    std::snprintf(buffer, sizeof buffer, "%.17g", seconds);
    return buffer;
}

bool readTakeStartText(const char* text, double& seconds)
{
    if (text == nullptr || text[0] == '\0')
        return false;
    // strtod alone would also take blanks, signs, hexadecimal, "inf" and "nan".
    for (const char* c = text; *c != '\0'; ++c) {
        // A sign passes only right after an e, as in "1e-5"; testing `c != text` first keeps
        // `c[-1]` inside the text.
        const bool exponentSign = (*c == '+' || *c == '-') && c != text && (c[-1] == 'e' || c[-1] == 'E');
        if (!std::isdigit(static_cast<unsigned char>(*c)) && *c != '.' && *c != 'e' && *c != 'E' && !exponentSign)
            return false;
    }
    const CNumericScope numeric;
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    // The character check still lets "1.2.3" or "1e" through; there strtod stops early and `*end`
    // is not the terminator. An overflowing "1e999" becomes infinity and fails the upper bound.
    if (*end != '\0' || !(value >= 0.0 && value <= kTakeStartMaxSeconds))
        return false;
    seconds = value;
    return true;
}

std::string writePlotText(int32_t tonic, int32_t scale, float keyConfidence,
                          const std::vector<PitchPlotPoint>& pitchPoints,
                          const std::vector<BandPoint>& bandPoints,
                          const std::vector<ResultNote>& notes)
{
    const CNumericScope numeric;
    std::string out;
    out.reserve(16 * (4 + 3 * pitchPoints.size() + 1 + 2 * bandPoints.size()));
    appendInteger(out, tonic);
    appendInteger(out, scale);
    appendFloating(out, keyConfidence);
    appendInteger(out, static_cast<long long>(pitchPoints.size()));
    for (const PitchPlotPoint& p : pitchPoints) {
        appendFloating(out, p.time);
        appendFloating(out, p.originalNote);
        appendFloating(out, p.resultNote);
    }
    appendInteger(out, static_cast<long long>(bandPoints.size()));
    for (const BandPoint& b : bandPoints) {
        appendFloating(out, b.centreHz);
        appendFloating(out, b.cutDb);
    }
    appendInteger(out, static_cast<long long>(notes.size()));
    for (const ResultNote& note : notes) {
        appendFloating(out, note.start);
        appendFloating(out, note.end);
        appendFloating(out, note.sung);
        // Times and notes are plain numbers in the text, so a missing target needs a value of its
        // own to keep four numbers per note.
        appendFloating(out, note.target ? *note.target : kNoTarget);
    }
    return out;
}

PlotReading readPlotText(const std::string& text)
{
    const CNumericScope numeric;
    PlotReading reading;
    NumberCursor in(text);

    long tonic = 0;
    long scale = 0;
    float confidence = 0.0f;
    unsigned long count = 0;
    if (!(in.readInteger(tonic) && in.readInteger(scale) && in.readFloat(confidence) && in.readUnsigned(count)))
        return reading;
    reading.headerRead = true;
    reading.tonic = static_cast<int32_t>(tonic);
    reading.scale = static_cast<int32_t>(scale);
    reading.keyConfidence = confidence;
    // The header values stay valid here; only the lists are left empty.
    if (count >= kPlotReaderPointLimit)
        return reading;

    // Rounds up so that at most 1200 points are kept: 1200 points give stride 1, 1201 give 2 and
    // keep 601, 4096 give 4 and keep 1024. The minimum of 1 avoids a division by zero below when
    // the count is 0.
    const unsigned long stride =
        std::max(1ul, (count + kPlotReaderKeptPoints - 1) / kPlotReaderKeptPoints);
    reading.pitchPoints.reserve(count / stride + 1);
    for (unsigned long i = 0; i < count; ++i) {
        PitchPlotPoint p{};
        // Thinned-out points are parsed too, because the cursor must pass them to reach the band
        // count.
        if (!(in.readDouble(p.time) && in.readDouble(p.originalNote) && in.readDouble(p.resultNote)))
            return reading;
        if (i % stride == 0)
            reading.pitchPoints.push_back(p);
    }

    unsigned long bands = 0;
    // Notes follow the bands, so a band count that is refused ends the reading before them as
    // well.
    if (!in.readUnsigned(bands) || bands < 1 || bands > kPlotBandCount)
        return reading;
    reading.bandPoints.reserve(bands);
    for (unsigned long i = 0; i < bands; ++i) {
        BandPoint b{};
        if (!(in.readDouble(b.centreHz) && in.readDouble(b.cutDb)))
            return reading;
        reading.bandPoints.push_back(b);
    }

    unsigned long notes = 0;
    // The limit is checked before the reserve, so a wild count cannot ask for huge memory. A text
    // that ends after its bands returns here with points and bands intact.
    if (!in.readUnsigned(notes) || notes >= kPlotReaderNoteLimit)
        return reading;
    reading.notes.reserve(notes);
    for (unsigned long i = 0; i < notes; ++i) {
        ResultNote note;
        double target = kNoTarget;
        if (!(in.readDouble(note.start) && in.readDouble(note.end) && in.readDouble(note.sung) &&
              in.readDouble(target)))
            return reading;
        // A negative target, such as the writer's -1, leaves `note.target` empty, meaning the note
        // stays as sung.
        if (target >= 0.0)
            note.target = target;
        reading.notes.push_back(note);
    }
    return reading;
}

}  // namespace orv
