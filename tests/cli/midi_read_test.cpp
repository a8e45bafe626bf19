// Reading Standard MIDI Files: files written by csvmidi (an independent
// writer), timing by hand-made bytes, and what is not such a file.
#include "cli/midi_read.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace orv {
namespace {

// Checks readStandardMidiFile on bytes from two sources: CSV text that the external csvmidi
// program turns into a file, and arrays written out by hand. The tests of readable files compare
// note numbers and times in seconds. The test of unreadable ones sends each input through
// failureOf and compares the exception's text. csvmidi runs through the shell, so it has to be on
// the PATH.
std::vector<uint8_t> csvmidiFile(const std::string& csv)
{
    const std::string base = ::testing::TempDir() + "orv-midi-read-" + std::to_string(getpid());
    {
        // The inner scope closes the stream, so the whole text is on disk before csvmidi opens it.
        std::ofstream out(base + ".csv");
        out << csv;
    }
    const std::string command = "csvmidi '" + base + ".csv' '" + base + ".mid'";
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and this
    // function has to return one.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(base + ".mid", std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove((base + ".csv").c_str());
    std::remove((base + ".mid").c_str());
    return bytes;
}

// An accepted file gives an empty string, which differs from each message in the table below, so
// wrong acceptance fails the comparison too. Exceptions of other types pass through and fail the
// test.
std::string failureOf(const std::vector<uint8_t>& bytes)
{
    try {
        readStandardMidiFile(bytes);
    } catch (const MidiFileError& e) {
        return e.what();
    }
    return "";
}

// The tempo changes sit in track 1 and the notes in track 2, so the tempo map has to hold across
// tracks. Tick 1680 is 960 ticks at 0.5 s a quarter (1 s) plus 720 ticks at 1 s a quarter (1.5 s):
// 2.5 s.
TEST(ReadStandardMidiFile, NotesInSecondsThroughTheTempoMap)
{
    // 480 ticks a quarter; 120 bpm, then 60 bpm from tick 960 (1 s) on.
    const std::vector<uint8_t> bytes = csvmidiFile(
        "0, 0, Header, 1, 3, 480\n"
        "1, 0, Start_track\n1, 0, Tempo, 500000\n1, 960, Tempo, 1000000\n1, 960, End_track\n"
        "2, 0, Start_track\n"
        "2, 480, Note_on_c, 0, 60, 100\n2, 960, Note_off_c, 0, 60, 0\n"      // 0.5 .. 1 s
        "2, 960, Note_on_c, 1, 64, 80\n2, 1440, Note_on_c, 1, 64, 0\n"       // 1 .. 2 s, off as velocity 0
        "2, 1440, Note_on_c, 0, 67, 90\n2, 1680, Note_on_c, 0, 67, 90\n"     // two overlapping G4s:
        "2, 1920, Note_off_c, 0, 67, 0\n2, 2400, Note_off_c, 0, 67, 0\n"    // 2 .. 3 s and 2.5 .. 4 s
        "2, 2400, End_track\n"
        "3, 0, Start_track\n3, 480, Note_on_c, 9, 36, 100\n3, 960, Note_off_c, 9, 36, 0\n3, 960, End_track\n"
        "0, 0, End_of_file\n");
    const std::vector<MidiNote> notes = readStandardMidiFile(bytes);
    struct Expected {
        double start, end;
        int note;
    };
    // The first G4 off ends the G4 that began first. Pairing it with the latest one would give 2
    // to 4 s and 2.5 to 3 s instead.
    const Expected expected[] = {{0.5, 1.0, 60}, {1.0, 2.0, 64}, {2.0, 3.0, 67}, {2.5, 4.0, 67}};
    ASSERT_EQ(notes.size(), 4u);  // the drum note on channel 10 is left out
    for (size_t i = 0; i < notes.size(); ++i) {
        EXPECT_NEAR(notes[i].start, expected[i].start, 1e-9) << i;
        EXPECT_NEAR(notes[i].end, expected[i].end, 1e-9) << i;
        EXPECT_EQ(notes[i].note, expected[i].note) << i;
    }
    // The velocity is that of the note's start, not the 0 that ended it.
    EXPECT_EQ(notes[1].velocity, 80);
}

// 0xe7 is -25 as a signed byte, which marks SMPTE timing. Delta times carry 7 bits a byte: 0x81
// 0x7a is 1 * 128 + 122 = 250, and 0x8b 0x5c is 11 * 128 + 92 = 1500. The two zero bytes after the
// end-of-track event still count in the track's length of 15 and must not disturb the reading.
TEST(ReadStandardMidiFile, SmpteTimingAndRunningStatus)
{
    // Format 0, 25 frames a second of 40 ticks (1000 ticks a second); the
    // note ends through running status after 1500 ticks.
    const std::vector<uint8_t> bytes = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0xe7, 40,
                                        'M', 'T', 'r', 'k', 0, 0, 0, 15,
                                        0x81, 0x7a, 0x90, 69, 100,    // 250 ticks: A4 on
                                        0x8b, 0x5c, 69, 0,            // 1500 ticks later: off
                                        0x00, 0xff, 0x2f, 0x00, 0, 0};
    const std::vector<MidiNote> notes = readStandardMidiFile(bytes);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NEAR(notes[0].start, 0.25, 1e-12);
    EXPECT_NEAR(notes[0].end, 1.75, 1e-12);
    EXPECT_EQ(notes[0].note, 69);
}

TEST(ReadStandardMidiFile, WhatIsNotAStandardMidiFileSaysWhy)
{
    // Format 0, one track, 480 ticks a quarter (0x01e0). The format's low byte is at index 9 and
    // the division at 12 and 13, which the cases below overwrite.
    const std::vector<uint8_t> header = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 1, 0xe0};
    auto with = [&](std::vector<uint8_t> track) {
        std::vector<uint8_t> file = header;
        // Only the low byte of the track length is filled in, so a track here must stay under 256
        // bytes.
        file.insert(file.end(), {'M', 'T', 'r', 'k', 0, 0, 0, static_cast<uint8_t>(track.size())});
        file.insert(file.end(), track.begin(), track.end());
        return file;
    };
    std::vector<uint8_t> formatTwo = with({0x00, 0xff, 0x2f, 0x00});
    formatTwo[9] = 2;
    std::vector<uint8_t> noDivision = with({0x00, 0xff, 0x2f, 0x00});
    noDivision[12] = 0;
    noDivision[13] = 0;
    std::vector<uint8_t> longerThanTheFile = with({0x00, 0x90, 60, 100});
    // Index 21 is the low byte of the track length: it now announces 40 bytes where 4 follow.
    longerThanTheFile[21] = 40;
    struct Case {
        std::vector<uint8_t> bytes;
        const char* message;
    };
    const Case cases[] = {
        {{}, "falta la cabecera MThd."},
        {{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 0, 0}, "falta la cabecera MThd."},
        {{'M', 'T', 'h', 'd', 0, 0, 0, 2, 0, 0, 0, 1, 1, 0xe0}, "la cabecera MThd no es valida."},
        {formatTwo, "solo se leen los formatos 0 y 1."},
        {noDivision, "la division de tiempo es 0."},
        {longerThanTheFile, "una pista esta incompleta."},
        {with({0x00, 0x90, 60}), "una pista esta incompleta."},
        {with({0x00, 60, 100}), "una pista tiene datos sin estado."},
        {with({0x80, 0x80, 0x80, 0x80, 0x00}), "una pista tiene un numero de longitud variable no valido."},
        {with({0x00, 0x90, 60, 200}), "una pista tiene un dato fuera de 0..127."},
        {with({0x00, 0xff, 0x2f, 0x00}), "no tiene notas."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(failureOf(c.bytes), c.message) << c.message;
}

}  // namespace
}  // namespace orv
