/*
 * Pins down the exact text of three formats: the info line, a take's start in seconds, and the
 * plot with its pitch points, bands and notes. The cases cover what the writers print, what the
 * readers accept, how much they keep of a broken or oversized text, and whether a value survives
 * the trip through both. The tests share no state and can run in any order, except that the last
 * one switches the process-wide numeric locale and has to put it back before it ends.
 */
#include "plugin/state_text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <string>
#include <vector>

namespace orv {
namespace {

// Gives count pitch triples, each closed by a blank so that the next section can be appended
// directly: triples(2) is "0 60 61 1 60 61 ". The time of a triple is its index, which lets a test
// tell which ones survived thinning.
std::string triples(unsigned count)
{
    std::string text;
    for (unsigned i = 0; i < count; ++i)
        text += std::to_string(i) + " 60 61 ";
    return text;
}

TEST(InfoText, WritesNumbersWithOneBlankEachThenTheMessage)
{
    struct Case {
        InfoValues values;
        const char* expected;
    };
    // Values come in the order status, progress, position, duration, dirty, play, transport,
    // tempo, beats per bar, message. Numbers keep six significant digits, as with %g: 60.12345
    // becomes 60.1235 and 1e6 becomes 1e+06. An empty message still leaves the blank after the
    // ninth number, and a message's own leading blanks are written as they are, so "  dos" ends up
    // behind three blanks.
    const Case cases[] = {
        {{0, 0.0f, 0.0f, 0.0f, 1, 0.0f, 0, 0.0, 0.0f, ""}, "0 0 0 0 1 0 0 0 0 "},
        {{3, 100.0f, 0.0f, 12.5f, 0, 0.0f, 1, 120.0, 4.0f, "Do mayor, 12 notas."},
         "3 100 0 12.5 0 0 1 120 4 Do mayor, 12 notas."},
        {{2, 37.5f, 60.12345f, 1536.83f, 1, 1.0f, 2, 93.75, 3.0f, "Analizando en tu equipo..."},
         "2 37.5 60.1235 1536.83 1 1 2 93.75 3 Analizando en tu equipo..."},
        {{9, 0.005f, 100.0f, 360.0f, 1, 0.0f, 0, 0.0, 0.0f, "  dos  blancos "},
         "9 0.005 100 360 1 0 0 0 0   dos  blancos "},
        {{6, 1e6f, -2.5f, 0.0f, 0, 0.0f, 2, 133.333333, 7.0f, "x"}, "6 1e+06 -2.5 0 0 0 2 133.333 7 x"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(writeInfoText(c.values), c.expected);
}

// Because the reader skips all blanks before the message, one that starts with blanks does not
// come back as it was written.
TEST(InfoText, ReaderTakesNineNumbersAndTheMessageFromItsFirstNonBlank)
{
    InfoValues read;
    ASSERT_TRUE(readInfoText("3 100 0 12.5 0 0 2 90 3    Resultado listo. Escucha.", read));
    EXPECT_EQ(read.statusCode, 3);
    EXPECT_FLOAT_EQ(read.progressPercent, 100.0f);
    EXPECT_FLOAT_EQ(read.position, 0.0f);
    EXPECT_FLOAT_EQ(read.duration, 12.5f);
    EXPECT_EQ(read.dirty, 0);
    EXPECT_FLOAT_EQ(read.play, 0.0f);
    EXPECT_EQ(read.transport, 2);
    EXPECT_EQ(read.beatsPerMinute, 90.0);
    EXPECT_EQ(read.beatsPerBar, 3.0f);
    EXPECT_EQ(read.message, "Resultado listo. Escucha.");

    // The same object is read into again, so an empty message has to replace the earlier text and
    // not leave it standing.
    ASSERT_TRUE(readInfoText("0 0 0 0 1 0 0 0 0 ", read));
    EXPECT_EQ(read.dirty, 1);
    EXPECT_EQ(read.message, "");
}

TEST(InfoText, MalformedTextsChangeNothing)
{
    // All nine numbers are required, each case failing at a different place. In "3,5 100" the
    // first number reads as 3, and the comma then blocks the second.
    const char* malformed[] = {
        "",
        "   ",
        "3 100 0 12.5 0",              // five numbers
        "3 100 0 12.5 0 Listo",        // sixth is not a number
        "3 100 0 12.5 0 0 Listo",      // seventh is not a number
        "3 100 0 12.5 0 0 1 Listo",    // no tempo
        "3 100 0 12.5 0 0 1 120 Listo",  // no beats per bar
        "x 100 0 12.5 0 0 1 0 0 Listo",
        "3,5 100 0 12.5 0 0 1 0 0 Listo",  // stops at the comma
    };
    for (const char* text : malformed) {
        InfoValues values;
        // Marker values that no text above contains. Several cases start with a readable status 3,
        // so finding 42 afterwards proves that nothing is stored until the whole line has parsed.
        values.statusCode = 42;
        values.message = "anterior";
        EXPECT_FALSE(readInfoText(text, values)) << text;
        EXPECT_EQ(values.statusCode, 42) << text;
        EXPECT_EQ(values.message, "anterior") << text;
    }
}

TEST(InfoText, RoundTripKeepsEveryField)
{
    const InfoValues written{5, 99.5f, 33.3333f, 181.25f, 0, 1.0f, 1, 92.5, 6.0f,
                             "WAV exportado. Importalo en la misma posicion."};
    InfoValues read;
    ASSERT_TRUE(readInfoText(writeInfoText(written), read));
    EXPECT_EQ(read.statusCode, written.statusCode);
    EXPECT_FLOAT_EQ(read.progressPercent, written.progressPercent);
    // The position goes through six-digit text, where a value near 33 is rounded to steps of
    // 0.0001; hence a tolerance here, while tempo and beats per bar are short enough to compare
    // exactly.
    EXPECT_NEAR(read.position, written.position, 1e-4);
    EXPECT_FLOAT_EQ(read.duration, written.duration);
    EXPECT_EQ(read.dirty, written.dirty);
    EXPECT_FLOAT_EQ(read.play, written.play);
    EXPECT_EQ(read.transport, written.transport);
    EXPECT_EQ(read.beatsPerMinute, written.beatsPerMinute);
    EXPECT_EQ(read.beatsPerBar, written.beatsPerBar);
    EXPECT_EQ(read.message, written.message);
}

TEST(TakeStartText, ReadsPlainDecimalSecondsFromZeroToADay)
{
    // When accepted is false, seconds is only a filler: the check below then expects the marker
    // value instead.
    struct Case {
        const char* text;
        bool accepted;
        double seconds;
    };
    // Digits with an optional point and exponent are accepted, and both ends of the range, 0 and
    // 86400, belong to it. Signs, blanks on either side, a decimal comma, units, hexadecimal and
    // the words nan and inf are refused, as is a number too large for a double, such as 1e999.
    const Case cases[] = {
        {"0", true, 0.0},          {"2", true, 2.0},
        {"2.5", true, 2.5},        {".25", true, 0.25},
        {"1e2", true, 100.0},      {"1.5E-1", true, 0.15},
        {"86400", true, 86400.0},  {"86400.000001", false, 0.0},
        {"-1", false, 0.0},        {"+2", false, 0.0},
        {"2,5", false, 0.0},       {" 2", false, 0.0},
        {"2 ", false, 0.0},        {"", false, 0.0},
        {"abc", false, 0.0},       {"2s", false, 0.0},
        {"nan", false, 0.0},       {"inf", false, 0.0},
        {"0x10", false, 0.0},      {"1e999", false, 0.0},
        {".", false, 0.0},         {"e5", false, 0.0},
    };
    for (const Case& c : cases) {
        // The marker -7 lies outside the accepted range, so a refused text that still wrote to the
        // output would show.
        double seconds = -7.0;
        EXPECT_EQ(readTakeStartText(c.text, seconds), c.accepted) << c.text;
        EXPECT_EQ(seconds, c.accepted ? c.seconds : -7.0) << c.text;
    }
    // A null pointer counts as a refused text, so callers need not test for it first.
    double untouched = -7.0;
    EXPECT_FALSE(readTakeStartText(nullptr, untouched));
}

TEST(TakeStartText, WritesTheShortestTextThatReadsBackTheSameSeconds)
{
    EXPECT_EQ(writeTakeStartText(0.0), "0");
    EXPECT_EQ(writeTakeStartText(2.0), "2");
    // 0.1 has no exact binary form; the writer must stop at the fewest digits that identify the
    // double, not print all seventeen.
    EXPECT_EQ(writeTakeStartText(0.1), "0.1");
    EXPECT_EQ(writeTakeStartText(86400.0), "86400");
    // A capture's start is a sample count over the rate: every one reads back exactly.
    for (const double seconds : {96001.0 / 48000.0, 1.0 / 44100.0, 3600.0 + 12345.0 / 96000.0, 86399.99999}) {
        // Equality is exact on purpose. 96001 / 48000 is 2.0000208333..., and six digits would
        // shorten it to 2.00002, which is sample 96000.96 and no longer the sample the take
        // started on.
        double read = -1.0;
        ASSERT_TRUE(readTakeStartText(writeTakeStartText(seconds).c_str(), read)) << seconds;
        EXPECT_EQ(read, seconds);
    }
}

TEST(PlotText, WritesHeaderPointsAndBandsWithOneBlankAfterEveryNumber)
{
    const std::vector<PitchPlotPoint> points{{0.005, 57.123456, 57.0}, {1.25, 60.123456, 60.0}};
    const std::vector<BandPoint> bands{{180.0, -2.5}, {1536.8271, 0.0}, {12000.0, -0.1234567}};
    // A note without a target is written with -1 in its place. The last field of each note, -20
    // and -12 here, does not appear in the text.
    ResultNote left{0.1, 0.3, 56.8, std::nullopt, -20.0};
    ResultNote pulled{1.2, 2.455, 60.1234567, 60.0, -12.0};
    EXPECT_EQ(writePlotText(9, 2, 0.8125f, points, bands, {left, pulled}),
              "9 2 0.8125 2 0.005 57.1235 57 1.25 60.1235 60 3 180 -2.5 1536.83 0 12000 -0.123457 "
              "2 0.1 0.3 56.8 -1 1.2 2.455 60.1235 60 ");
    // Empty sections still write their count of 0, since the reader finds each section only by
    // having consumed the one before it.
    EXPECT_EQ(writePlotText(0, 1, 1.0f, {}, {{1e6, -1e-5}}, {}), "0 1 1 0 1 1e+06 -1e-05 0 ");
}

// Trouble in the notes must not cost the sections read before them, so the two bands are expected
// in every case.
TEST(PlotText, NotesAfterTheBands)
{
    const std::string head = "9 2 0.5 1 0 60 61 2 180 -1 12000 -2 ";
    struct Case {
        std::string text;
        std::vector<std::pair<double, double>> notes;  // sung, target (-1: none)
    };
    // A note is four numbers: start, end, sung, target. The third case announces two notes but the
    // second lacks its target, so only the first is kept. A count of 65536 drops the whole list,
    // even though one readable note follows.
    const Case cases[] = {
        {head, {}},                                               // written before notes were
        {head + "2 0 0.2 60.2 60 0.3 0.5 61.4 -1 ", {{60.2, 60}, {61.4, -1}}},
        {head + "2 0 0.2 60.2 60 0.3 0.5 61.4 ", {{60.2, 60}}},  // stops at the first failure
        {head + "65536 0 0.2 60.2 60 ", {}},                     // too many
        {head + "x 0 0.2 60.2 60 ", {}},
    };
    for (const Case& c : cases) {
        const PlotReading reading = readPlotText(c.text);
        EXPECT_EQ(reading.bandPoints.size(), 2u) << c.text;
        ASSERT_EQ(reading.notes.size(), c.notes.size()) << c.text;
        for (size_t i = 0; i < c.notes.size(); ++i) {
            EXPECT_DOUBLE_EQ(reading.notes[i].sung, c.notes[i].first) << c.text;
            // The table marks a missing target with -1, as the text does; the reader has to turn
            // it into an empty optional and not a note number.
            EXPECT_EQ(reading.notes[i].target.has_value(), c.notes[i].second >= 0.0) << c.text;
            if (reading.notes[i].target) {
                EXPECT_DOUBLE_EQ(*reading.notes[i].target, c.notes[i].second) << c.text;
            }
        }
    }
}

TEST(PlotText, EmptyTextLeavesEverythingEmpty)
{
    const PlotReading reading = readPlotText("");
    // An unread header is what tells an absent plot from one whose sections are all empty.
    EXPECT_FALSE(reading.headerRead);
    EXPECT_TRUE(reading.pitchPoints.empty());
    EXPECT_TRUE(reading.bandPoints.empty());
}

TEST(PlotText, ReaderLimitsOnMalformedTexts)
{
    // Placed after the triples, these two bands come out right only if the reader consumed every
    // triple, including those that thinning discards.
    const std::string bands2 = "2 180 -1 12000 -2 ";
    struct Case {
        std::string text;
        bool header;
        size_t points;
        size_t bands;
    };
    // Up to 1200 points are kept whole; above that every k-th stays, k being count / 1200 rounded
    // up: 1201 gives k = 2 and 601 points, 4096 gives k = 4 and 1024. More than 4096 points, or
    // more than 48 bands, drops that section. Where three triples are announced but two given, "2
    // 180 -1" becomes the third and 12000 is then read as the band count, which is over the limit.
    const Case cases[] = {
        {"9 2 x 1 0 60 61 " + bands2, false, 0, 0},           // confidence unreadable
        {"9 2 0.5", false, 0, 0},                             // count missing
        {"9 2 0.5 4097 " + triples(4097) + bands2, true, 0, 0},
        {"9 2 0.5 4096 " + triples(4096) + bands2, true, 1024, 2},  // stride 4
        {"9 2 0.5 3000 " + triples(3000) + bands2, true, 1000, 2},  // stride 3
        {"9 2 0.5 1200 " + triples(1200) + bands2, true, 1200, 2},
        {"9 2 0.5 1201 " + triples(1201) + bands2, true, 601, 2},   // stride 2
        {"9 2 0.5 3 0 60 61 1 60 61 2 60", true, 2, 0},              // third triple cut short
        {"9 2 0.5 3 0 60 61 1 60 61 " + bands2, true, 3, 0},         // band numbers taken as a triple
        {"9 2 0.5 1 0 60 61 49 " + triples(49), true, 1, 0},         // too many bands
        {"9 2 0.5 1 0 60 61 0 ", true, 1, 0},
        {"9 2 0.5 1 0 60 61 48 180 -1 200 -2 x", true, 1, 2},        // bands stop at the first failure
        {"9 2 0.5 -1 0 60 61 " + bands2, true, 0, 0},                // a negative count wraps like scanf's %u
    };
    for (const Case& c : cases) {
        const PlotReading reading = readPlotText(c.text);
        // Some texts hold thousands of triples, so a failure shows just the first 24 characters.
        const std::string head = c.text.substr(0, 24);
        EXPECT_EQ(reading.headerRead, c.header) << head;
        EXPECT_EQ(reading.pitchPoints.size(), c.points) << head;
        EXPECT_EQ(reading.bandPoints.size(), c.bands) << head;
    }
}

TEST(PlotText, ThinningKeepsEveryKthTriple)
{
    // 3000 points give a step of 3, so the indices kept are 0, 3, 6 up to 2997, which makes 1000
    // points.
    const PlotReading reading = readPlotText("1 0 0.25 3000 " + triples(3000) + "0 ");
    ASSERT_EQ(reading.pitchPoints.size(), 1000u);
    EXPECT_EQ(reading.pitchPoints[0].time, 0.0);
    EXPECT_EQ(reading.pitchPoints[1].time, 3.0);
    EXPECT_EQ(reading.pitchPoints[999].time, 2997.0);
    EXPECT_EQ(reading.tonic, 1);
    EXPECT_EQ(reading.scale, 0);
    EXPECT_FLOAT_EQ(reading.keyConfidence, 0.25f);
}

TEST(PlotText, FullResultRoundTripsWithinPrintfPrecision)
{
    // 1200 points and 48 bands are the most the reader takes without thinning or refusing, so the
    // sizes must match exactly.
    std::vector<PitchPlotPoint> points;
    for (int i = 0; i < 1200; ++i) {
        const double t = 0.05 * i;
        points.push_back({t, 60.0 + 0.37 * std::sin(t), 60.0 + 0.011 * std::cos(3.0 * t)});
    }
    std::vector<BandPoint> bands;
    // Centres are spaced by a constant ratio, from 180 Hz at b = 0 to 12000 Hz at b = 47. Cuts run
    // from 0 to -0.78 dB, which is why a fixed tolerance is enough for them below.
    for (int b = 0; b < 48; ++b)
        bands.push_back({180.0 * std::pow(12000.0 / 180.0, b / 47.0), -0.13 * (b % 7)});

    std::vector<ResultNote> notes;
    // Every third note has no target. The others get whole numbers from 60 to 64, which six digits
    // hold exactly, so targets can be compared for equality.
    for (int i = 0; i < 300; ++i)
        notes.push_back({0.2 * i, 0.2 * i + 0.15, 60.0 + 0.01 * i, i % 3 == 0 ? std::nullopt : std::optional<double>(60 + i % 5), 0.0});

    const std::string text = writePlotText(4, 2, 0.734f, points, bands, notes);
    const PlotReading reading = readPlotText(text);
    ASSERT_TRUE(reading.headerRead);
    EXPECT_EQ(reading.tonic, 4);
    EXPECT_EQ(reading.scale, 2);
    EXPECT_FLOAT_EQ(reading.keyConfidence, 0.734f);
    ASSERT_EQ(reading.pitchPoints.size(), points.size());
    ASSERT_EQ(reading.bandPoints.size(), bands.size());
    // %g keeps 6 significant digits: relative error below 5e-6.
    for (size_t i = 0; i < points.size(); ++i) {
        // The small constant keeps the bound above zero for the first point, whose time is 0.
        EXPECT_NEAR(reading.pitchPoints[i].time, points[i].time, 5e-6 * std::fabs(points[i].time) + 1e-12);
        // 61 is above both curves, which peak at 60.37 and 60.011, so one bound serves for all
        // points.
        EXPECT_NEAR(reading.pitchPoints[i].originalNote, points[i].originalNote, 5e-6 * 61.0);
        EXPECT_NEAR(reading.pitchPoints[i].resultNote, points[i].resultNote, 5e-6 * 61.0);
    }
    for (size_t b = 0; b < bands.size(); ++b) {
        EXPECT_NEAR(reading.bandPoints[b].centreHz, bands[b].centreHz, 5e-6 * bands[b].centreHz);
        EXPECT_NEAR(reading.bandPoints[b].cutDb, bands[b].cutDb, 5e-6);
    }
    ASSERT_EQ(reading.notes.size(), notes.size());
    for (size_t i = 0; i < notes.size(); ++i) {
        EXPECT_NEAR(reading.notes[i].start, notes[i].start, 5e-6 * notes[i].start + 1e-12);
        EXPECT_NEAR(reading.notes[i].end, notes[i].end, 5e-6 * notes[i].end);
        EXPECT_NEAR(reading.notes[i].sung, notes[i].sung, 5e-6 * 63.0);
        EXPECT_EQ(reading.notes[i].target, notes[i].target);
    }
    // What was read writes back to the very same text.
    EXPECT_EQ(writePlotText(reading.tonic, reading.scale, reading.keyConfidence, reading.pitchPoints,
                            reading.bandPoints, reading.notes),
              text);
}

TEST(StateTexts, DecimalCommaLocaleDoesNotChangeTheTexts)
{
    const char* commaLocales[] = {"es_ES.UTF-8", "de_DE.UTF-8", "fr_FR.UTF-8", "es_ES", "de_DE"};
    const char* found = nullptr;
    // setlocale returns null and changes nothing when a locale is not installed; the first name
    // that succeeds is active from here on.
    for (const char* name : commaLocales)
        if (std::setlocale(LC_NUMERIC, name) != nullptr) {
            found = name;
            break;
        }
    if (found == nullptr)
        GTEST_SKIP() << "no decimal-comma locale installed";

    // All calls run while the comma locale is active and only their results are kept. A
    // locale-bound printf would give "37,5" here, and a locale-bound strtod would stop "2.5" at
    // the point and return 2.
    const std::string info = writeInfoText({2, 37.5f, 0.0f, 1.25f, 1, 0.0f, 0, 92.5, 4.0f, "m"});
    double seconds = 0.0;
    const bool takeStartRead = readTakeStartText("2.5", seconds);
    const std::string takeStart = writeTakeStartText(2.5);
    const PlotReading plot = readPlotText("0 0 0.5 1 0.25 60.5 61.5 1 180 -2.5 ");
    // Restored before the first check, because a failing ASSERT leaves the test at once and would
    // otherwise hand the comma locale to the tests that follow.
    std::setlocale(LC_NUMERIC, "C");
    EXPECT_EQ(info, "2 37.5 0 1.25 1 0 0 92.5 4 m") << found;
    EXPECT_TRUE(takeStartRead) << found;
    EXPECT_EQ(seconds, 2.5) << found;
    EXPECT_EQ(takeStart, "2.5") << found;
    ASSERT_EQ(plot.pitchPoints.size(), 1u);
    EXPECT_EQ(plot.pitchPoints[0].originalNote, 60.5);
    ASSERT_EQ(plot.bandPoints.size(), 1u);
    EXPECT_EQ(plot.bandPoints[0].cutDb, -2.5);
}

}  // namespace
}  // namespace orv
