// A note's expression through `orv correct --note-edits`: the document's
// fields reach the written take, and values outside their range are refused.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "audio_files/wav_read.h"
#include "audio_files/wav_write.h"
#include "bench/engine/bench_takes.h"
#include "bench/engine/expression_measures.h"
#include "bench/engine/yin.h"

namespace orv {
namespace {

namespace fs = std::filesystem;

// Fixture that runs the built program through the shell. Its helpers take bare file names, which
// path() places in the test's own directory, so a test never handles full paths.
class NoteExpressionCommand : public ::testing::Test {
protected:
    fs::path dir;

    void SetUp() override
    {
        // The process id and the test name together keep runs apart, also when several tests run
        // at once in separate processes.
        dir = fs::path(::testing::TempDir()) /
              ("orv-expression-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    // Runs after a failed ASSERT too, because that returns from the test body and not from the
    // fixture.
    void TearDown() override { fs::remove_all(dir); }

    std::string path(const char* name) const { return (dir / name).string(); }

    // The temporary stream is destroyed at the end of the statement, so the file is flushed and
    // closed before correct() starts the program.
    void writeText(const char* name, const std::string& text) const { std::ofstream(path(name)) << text; }

    // A file that cannot be opened reads as an empty string, not as an error.
    std::string readText(const char* name) const
    {
        std::ifstream file(path(name));
        std::ostringstream text;
        text << file.rdbuf();
        return text.str();
    }

    // orv correct IN -o OUT [--note-edits EDITS]; its exit code, standard error in err.txt.
    int correct(const char* in, const char* out, const char* edits = nullptr) const
    {
        std::string command = std::string(ORV_BINARY) + " correct '" + path(in) + "' -o '" + path(out) + "'";
        if (edits != nullptr)
            command += std::string(" --note-edits '") + path(edits) + "'";
        // Each run overwrites err.txt, so it holds the messages of the latest run.
        command += " --quiet > /dev/null 2> '" + path("err.txt") + "'";
        const int status = std::system(command.c_str());
        // std::system returns a wait status, not an exit code. A run ended by a signal gives -1,
        // which matches neither code the tests expect.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

// An edit of note i of a sungNotesTake with the given members after start and end.
std::string editOf(size_t i, const char* members)
{
    // A comma comes before members, so it must hold at least one member.
    return "{\"start\": " + std::to_string(sungNoteStart(i)) +
           ", \"end\": " + std::to_string(sungNoteStart(i) + kSungNoteSeconds) + ", " + members + "}";
}

// The take is corrected with and without the edits, and the checks compare the two outputs, so
// what the correction itself does cancels out.
TEST_F(NoteExpressionCommand, TheDocumentsFieldsReachTheWrittenTake)
{
    // This local hides the namespace alias fs for the rest of the test.
    const int fs = 16000;
    StereoAudio take = sungNotesTake({{57.0, 0.3, 0.0}, {60.0, 0.3, 0.0}, {64.0, 0.0, 0.0}}, fs);
    for (float& sample : take.samples)
        sample *= 0.5f;  // room for the raised note below the peak ceiling
    writeStereoWav(path("take.wav"), take, 1.0f);
    writeText("edits.json", "{\"notes\": [" + editOf(0, "\"gain\": 6") + ", " + editOf(1, "\"vibrato\": 0") + ", " +
                                editOf(2, "\"formant\": 3, \"gain\": -6") + "]}");
    ASSERT_EQ(correct("take.wav", "plain.wav"), 0) << readText("err.txt");
    ASSERT_EQ(correct("take.wav", "edited.wav", "edits.json"), 0) << readText("err.txt");

    struct Heard {
        std::vector<double> mono, f0;
    };
    auto hear = [&](const char* name) {
        Heard heard;
        heard.mono = midOf(loadWavTake(path(name)));
        heard.f0 = yinTrack(heard.mono, fs, heard.mono.size() * 200 / fs);
        return heard;
    };
    const Heard plain = hear("plain.wav"), edited = hear("edited.wav");
    auto samples = [&](size_t i) {
        // The 0.08 s dropped at each end are 1280 samples here and 16 frames in the lambda below,
        // at 200 frames per second.
        return std::pair{static_cast<size_t>((sungNoteStart(i) + 0.08) * fs),
                         static_cast<size_t>((sungNoteStart(i) + kSungNoteSeconds - 0.08) * fs)};
    };
    auto frames = [&](size_t i) {
        return std::pair{static_cast<size_t>((sungNoteStart(i) + 0.08) * 200),
                         static_cast<size_t>((sungNoteStart(i) + kSungNoteSeconds - 0.08) * 200)};
    };
    const auto [a0, b0] = samples(0);
    EXPECT_NEAR(levelDb(edited.mono, a0, b0) - levelDb(plain.mono, a0, b0), 6.0, 0.5);
    const auto [f1, g1] = frames(1);
    EXPECT_LT(fitPitch(edited.f0, f1, g1, kSungVibratoHz).vibratoDepth,
              0.1 * fitPitch(plain.f0, f1, g1, kSungVibratoHz).vibratoDepth);
    const auto [a2, b2] = samples(2);
    const auto [f2, g2] = frames(2);
    EXPECT_NEAR(levelDb(edited.mono, a2, b2) - levelDb(plain.mono, a2, b2), -6.0, 0.5);
    EXPECT_NEAR(*medianNote(edited.f0, f2, g2), *medianNote(plain.f0, f2, g2), 0.05);
}

// The edit has index 0, but the message counts notes from 1. A refused document must also leave no
// output file behind.
TEST_F(NoteExpressionCommand, ValuesOutsideTheirRangeAreRefused)
{
    writeStereoWav(path("take.wav"), sungNotesTake({{57.0, 0.3, 0.0}}, 16000), 1.0f);
    writeText("edits.json", "{\"notes\": [" + editOf(0, "\"formant\": 13") + "]}");
    EXPECT_EQ(correct("take.wav", "out.wav", "edits.json"), 2);
    EXPECT_NE(readText("err.txt").find("la nota 1 tiene un formante fuera de -12..12 semitonos (13)."),
              std::string::npos)
        << readText("err.txt");
    EXPECT_FALSE(fs::exists(path("out.wav")));
}

}  // namespace
}  // namespace orv
