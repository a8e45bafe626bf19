/*
 * Exports audio with the WAV writer and checks the result byte by byte, then again through
 * libsndfile, the sox command and the project's own reader. The other half provokes failures: bad
 * input, a locked folder, a file size limit and a target that cannot be replaced. After each of
 * these the old target must still be there and no temporary file may be left, which the tests see
 * by listing the directory. Failures that need process-wide changes run in a child process, so
 * that the remaining tests keep their rights and limits.
 */
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <limits>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "audio_files/wav_read.h"
#include "audio_files/wav_write.h"
#include "child_process.h"
#include "wav_fixtures.h"

namespace orv {
namespace {

using test::TempDir;

// Covers the shape of the request: no samples, an odd count, too many, or a gain that is negative
// or not finite. A bad value among the samples has its own message below.
const char* const kInvalid = "Audio o ganancia de exportacion invalido.";
const char* const kNonFinite = "El audio generado contiene valores invalidos.";
// Expected when the folder is missing or not writable. Failures after that point, while writing or
// renaming, give the next message instead.
const char* const kFolder = "No se pudo escribir el WAV en esa carpeta.";
// The text promises that the earlier file was kept, so the tests that expect it also check what is
// left at the target.
const char* const kIncomplete = "No se completo la exportacion; el archivo anterior se ha conservado.";
const char* const kBadTime = "Referencia de tiempo o fecha de exportacion invalida.";

// Turns the writer's exception into a comparable text, with the empty string for success. A second
// overload further down takes broadcast data in place of the gain.
std::string writeOutcome(const std::string& path, const StereoAudio& audio, float gain) {
    try {
        writeStereoWav(path, audio, gain);
        return "";
    } catch (const std::runtime_error& e) {
        return e.what();
    }
}

// Accepts any sample list, even an empty or odd one, because the tests for refused input need
// exactly those.
StereoAudio audioOf(std::vector<float> samples, uint32_t rate = 48000) {
    StereoAudio audio;
    audio.sampleRate = rate;
    audio.samples = std::move(samples);
    return audio;
}

// Interleaves testSignal for channel 0 and channel 1. Its values stay within 0.8, so a gain of up
// to 1 does not reach the writer's clamp.
StereoAudio ramp(size_t frames, uint32_t rate = 48000) {
    StereoAudio audio = audioOf({}, rate);
    for (size_t i = 0; i < frames; ++i)
        audio.samples.insert(audio.samples.end(),
                             {static_cast<float>(test::testSignal(i, 0)),
                              static_cast<float>(test::testSignal(i, 1))});
    return audio;
}

// Reads sample number index counted across both channels, assuming the plain 44-byte header; a
// file with a bext chunk has its data further on.
int32_t sample24(const std::vector<uint8_t>& bytes, size_t index) {
    const uint8_t* p = bytes.data() + 44 + 3 * index;
    const uint32_t u = uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16);
    // Shifting by 8 puts the sign bit of the 24-bit value at the top of the 32-bit one, and the
    // division brings the size back. Bytes FF FF FF become 0xFFFFFF00, which is -256, and then -1.
    return static_cast<int32_t>(u << 8) / 256;
}

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t{b[at]} | (uint32_t{b[at + 1]} << 8) | (uint32_t{b[at + 2]} << 16) |
           (uint32_t{b[at + 3]} << 24);
}

// The expected numbers fit a clamp to ±0.999999 followed by a scale of 8388607: 0.999999 × 8388607
// is about 8388598.6, hence 8388599 for full scale. The clamp has to come after the gain, since
// 0.5 with gain 2 ends at the same limit. 0.25 gives 2097151.75 and 1e-7 gives 0.84, so both show
// rounding to nearest rather than truncation.
TEST(WriteStereoWav, ClampsScalesAndRoundsEachSample) {
    TempDir dir;
    struct Case {
        float sample, gain;
        int32_t expected;
    };
    const std::vector<Case> cases = {
        {1.0f, 1.0f, 8388599},     {-1.0f, 1.0f, -8388599}, {0.5f, 2.0f, 8388599},
        {-0.5f, 2.0f, -8388599},   {3.0f, 1.0f, 8388599},   {0.25f, 1.0f, 2097152},
        {-0.25f, 1.0f, -2097152},  {0.5f, 0.0f, 0},         {0.1f, 0.5f, 419430},
        {-0.1f, 0.5f, -419430},    {0.0f, 1.0f, 0},         {1e-7f, 1.0f, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.sample) + " x " + std::to_string(c.gain));
        const std::string path = dir.file("out.wav");
        // The right channel carries the negated sample, so each row also shows that rounding and
        // clamping are symmetric about zero.
        ASSERT_EQ(writeOutcome(path, audioOf({c.sample, -c.sample}), c.gain), "");
        const std::vector<uint8_t> bytes = test::readFile(path);
        // One frame of two 3-byte samples after the 44-byte header.
        ASSERT_EQ(bytes.size(), 50u);
        EXPECT_EQ(sample24(bytes, 0), c.expected);
        EXPECT_EQ(sample24(bytes, 1), -c.expected);
    }
}

// 2048 frames × 6 bytes are 12288, or 0x3000, the data length. The RIFF length counts everything
// after its own field, 36 bytes more, which gives 0x3024. Both are stored with the low byte first.
TEST(WriteStereoWav, HeaderIsTheCanonical44Bytes) {
    TempDir dir;
    const std::string path = dir.file("out.wav");
    ASSERT_EQ(writeOutcome(path, ramp(2048), 1.0f), "");  // 4096 samples: exactly one block
    const std::vector<uint8_t> bytes = test::readFile(path);
    ASSERT_EQ(bytes.size(), 44u + 12288u);
    const std::vector<uint8_t> header(bytes.begin(), bytes.begin() + 44);
    const std::vector<uint8_t> expected = {
        'R', 'I', 'F', 'F', 0x24, 0x30, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
        16, 0, 0, 0, 1, 0, 2, 0, 0x80, 0xBB, 0, 0,  // 48000 Hz
        0x00, 0x65, 0x04, 0,                         // 288000 bytes per second
        6, 0, 24, 0, 'd', 'a', 't', 'a', 0x00, 0x30, 0, 0};
    EXPECT_EQ(header, expected);
    EXPECT_EQ(le32(bytes, 28), 288000u);

    // One frame more than a block holds, so a remainder must be written after the full block: 2049
    // × 6 = 12294 bytes. It also shows that the rate field follows the audio.
    ASSERT_EQ(writeOutcome(path, ramp(2049, 44100), 1.0f), "");
    EXPECT_EQ(std::filesystem::file_size(path), 44u + 12294u);
    EXPECT_EQ(le32(test::readFile(path), 24), 44100u);
}

// Chosen by the type of the last argument. The gain is fixed at 1, so a test that needs both a
// gain and broadcast data calls the writer directly.
std::string writeOutcome(const std::string& path, const StereoAudio& audio, const BroadcastInfo& broadcast) {
    try {
        writeStereoWav(path, audio, 1.0f, broadcast);
        return "";
    } catch (const std::runtime_error& e) {
        return e.what();
    }
}

// A text field of libsndfile's broadcast info: up to its first zero byte or its end.
template <size_t N>
std::string field(const char (&text)[N]) {
    // A field that is filled to its end has no terminating zero, as with a ten-character date in
    // ten bytes. strnlen stops at the array's size, where strlen would run on into the next field.
    return std::string(text, strnlen(text, N));
}

// t as local time, formatted by strftime.
std::string localText(std::chrono::system_clock::time_point t, const char* format) {
    // The expected texts pass through the machine's own time zone, as the writer's do, so the
    // tests hold wherever they run.
    const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[64];
    // strftime fills text before the string is constructed from it, and its return value is the
    // length without the terminating zero.
    return std::string(text, std::strftime(text, sizeof text, format, &local));
}

// libsndfile's view of the bext chunk of path; false when it sees none.
bool libsndfileBroadcastInfo(const std::string& path, SF_BROADCAST_INFO* info) {
    SF_INFO format{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &format);
    // A file that cannot be opened also counts as having no broadcast data, so a caller that
    // asserts true checks both at once.
    if (file == nullptr) return false;
    const bool found = sf_command(file, SFC_GET_BROADCAST_INFO, info, sizeof *info) == SF_TRUE;
    sf_close(file);
    return found;
}

// What `sox --i -<option>` prints about path, without its line end.
std::string soxInfo(const char* option, const std::string& path) {
    // Error output is merged into the result, so if sox is missing or refuses the file, its
    // complaint appears in the failed comparison.
    FILE* pipe = popen(("sox --i -" + std::string(option) + " '" + path + "' 2>&1").c_str(), "r");
    if (pipe == nullptr) return "popen failed";
    std::string text;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
    pclose(pipe);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

TEST(WriteStereoWav, BroadcastChunkReadsBackInLibsndfileSoxAndOurReader) {
    TempDir dir;
    // A fixed moment makes the date fields predictable; only the zone they are shown in depends on
    // the machine.
    const auto originated = std::chrono::system_clock::from_time_t(1709647629);  // 2024-03-05 14:07:09 UTC
    struct Case {
        uint32_t rate;
        double seconds;
        uint64_t samples;  // round(seconds * rate)
    };
    // The count is rounded, not cut off: 86399.99997 × 48000 is 4147199998.56 and must be stored
    // as 4147199999, still one sample short of a day.
    const std::vector<Case> cases = {
        {44100, 0.0, 0},
        {44100, 47107.25, 2077429725},       // 13:05:07.25
        {48000, 1.0 / 3.0, 16000},           // rounded to the nearest sample
        {48000, 86399.99997, 4147199999},    // the last sample before 24 h
        {96000, 82800.0, 7948800000},        // 23 h: above 2^32 samples
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.seconds) + " s");
        const std::string path = dir.file("out.wav");
        // Slightly more than a tenth of a second, because the reader used at the end of the loop
        // refuses shorter takes.
        const size_t frames = c.rate / 10 + 3;
        ASSERT_EQ(writeOutcome(path, ramp(frames, c.rate), BroadcastInfo{c.seconds, originated}), "");

        SF_BROADCAST_INFO info{};
        ASSERT_TRUE(libsndfileBroadcastInfo(path, &info));
        EXPECT_EQ(field(info.description), "Vantrel ORV");
        EXPECT_EQ(field(info.originator), "Vantrel ORV");
        EXPECT_EQ(field(info.originator_reference), "VantrelORV-" + localText(originated, "%Y%m%d%H%M%S"));
        EXPECT_EQ(field(info.origination_date), localText(originated, "%Y-%m-%d"));
        EXPECT_EQ(field(info.origination_time), localText(originated, "%H:%M:%S"));
        // The two 32-bit halves are joined again; with the high half lost, the 23 h case would
        // come out wrong.
        EXPECT_EQ((uint64_t{info.time_reference_high} << 32) | info.time_reference_low, c.samples);
        EXPECT_EQ(info.version, 1);
        // No coding history follows the fixed part, so the chunk body is exactly 602 bytes.
        EXPECT_EQ(info.coding_history_size, 0u);

        EXPECT_EQ(soxInfo("r", path), std::to_string(c.rate));
        // sox counts samples per channel here, which equals the number of frames.
        EXPECT_EQ(soxInfo("s", path), std::to_string(frames));
        EXPECT_EQ(soxInfo("b", path), "24");
        EXPECT_EQ(soxInfo("c", path), "2");

        const WavTake take = loadWavTakeWithTimeReference(path);
        EXPECT_EQ(take.timeReferenceStatus, TimeReferenceStatus::Read);
        // The time that comes back is the stored count divided by the rate, which can differ from
        // the requested seconds by up to half a sample. An empty optional would compare unequal
        // and fail too.
        EXPECT_EQ(take.timeReferenceSeconds, static_cast<double>(c.samples) / c.rate);
        EXPECT_EQ(take.audio.frameCount(), frames);
    }
}

// Takes the tagged file, removes the added chunk, restores the one length field that depends on it
// and expects the plain file, byte for byte. Anything else the writer changed for a tagged export
// would remain as a difference.
TEST(WriteStereoWav, BroadcastChunkIsTheOnlyChangeToTheDefaultFile) {
    TempDir dir;
    const StereoAudio audio = ramp(1001, 44100);
    ASSERT_EQ(writeOutcome(dir.file("plain.wav"), audio, 0.7f), "");
    // Called without the helper because the gain here is 0.7; an exception would fail the test by
    // itself.
    writeStereoWav(dir.file("tagged.wav"), audio, 0.7f, BroadcastInfo{3600.0, {}});
    const std::vector<uint8_t> plain = test::readFile(dir.file("plain.wav"));
    std::vector<uint8_t> tagged = test::readFile(dir.file("tagged.wav"));
    SF_BROADCAST_INFO info{};
    EXPECT_FALSE(libsndfileBroadcastInfo(dir.file("plain.wav"), &info));

    // fmt, then the bext chunk of 8 + 602 bytes, then data.
    ASSERT_EQ(tagged.size(), plain.size() + 610);
    EXPECT_EQ(le32(plain, 4), plain.size() - 8);
    EXPECT_EQ(le32(tagged, 4), tagged.size() - 8);
    EXPECT_EQ(std::string(tagged.begin() + 36, tagged.begin() + 40), "bext");
    EXPECT_EQ(le32(tagged, 40), 602u);
    EXPECT_EQ(test::chunkOffset(tagged, "data"), 646u);
    // Bytes 36 to 645 are the bext chunk: 36 + 8 + 602 = 646, where the data header begins.
    tagged.erase(tagged.begin() + 36, tagged.begin() + 646);
    // The RIFF length is the remaining difference, since it counted the 610 bytes just removed.
    std::copy(plain.begin() + 4, plain.begin() + 8, tagged.begin() + 4);
    EXPECT_EQ(tagged, plain);
}

TEST(WriteStereoWav, BroadcastChunkWithoutADateTakesTheWallClock) {
    TempDir dir;
    const auto before = std::chrono::system_clock::now();
    ASSERT_EQ(writeOutcome(dir.file("out.wav"), ramp(4800), BroadcastInfo{}), "");
    const auto after = std::chrono::system_clock::now();
    SF_BROADCAST_INFO info{};
    ASSERT_TRUE(libsndfileBroadcastInfo(dir.file("out.wav"), &info));
    const std::string written = field(info.origination_date) + " " + field(info.origination_time);
    // The export may cross into the next second, so the second before and the second after are
    // both accepted. If they are equal, the set simply holds one entry.
    const std::set<std::string> clock = {localText(before, "%Y-%m-%d %H:%M:%S"),
                                         localText(after, "%Y-%m-%d %H:%M:%S")};
    EXPECT_EQ(clock.count(written), 1u) << written;
    // Only the fixed prefix of 11 characters is compared, because the digits after it depend on
    // the moment of writing.
    EXPECT_EQ(field(info.originator_reference).substr(0, 11), "VantrelORV-");
}

TEST(WriteStereoWav, RefusesATimeReferenceOutsideOneDayBeforeTouchingTheDisk) {
    TempDir dir;
    const std::string path = dir.file("out.wav");
    test::writeFile(path, {'o', 'l', 'd'});
    // The limit applies to the rounded count. 86399.99999 × 44100 is 3810239999.56, which rounds
    // to 3810240000, exactly a day, although the seconds themselves are below 86400. 1e300 is far
    // beyond any 64-bit count, so it has to be caught before a conversion to an integer.
    const double cases[] = {-0.001, 86400.0, 86399.99999,  // the last rounds to 24 h at 44100 Hz
                            1e300, std::numeric_limits<double>::quiet_NaN(),
                            std::numeric_limits<double>::infinity()};
    for (double seconds : cases) {
        SCOPED_TRACE(seconds);
        EXPECT_EQ(writeOutcome(path, ramp(4410, 44100), BroadcastInfo{seconds, {}}), kBadTime);
        EXPECT_EQ(test::readFile(path), (std::vector<uint8_t>{'o', 'l', 'd'}));
        // A single entry proves that no temporary file was left beside the old one.
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.wav"});
    }
}

TEST(WriteStereoWav, LibsndfileReadsBackWhatWasWritten) {
    TempDir dir;
    const std::string path = dir.file("out.wav");
    // 30001 frames are 60002 samples, which is not a multiple of the 4096-sample block, so the
    // read-back covers several full blocks and a partial last one.
    const StereoAudio audio = ramp(30001, 44100);
    ASSERT_EQ(writeOutcome(path, audio, 0.5f), "");

    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.samplerate, 44100);
    ASSERT_EQ(info.frames, 30001);
    std::vector<double> read(2 * 30001);
    ASSERT_EQ(sf_readf_double(file, read.data(), info.frames), info.frames);
    sf_close(file);
    double worst = 0.0;
    // The writer scales by 8388607 while libsndfile divides by 8388608, so the expected value
    // carries the ratio of the two. Without it the scale error would be mixed into the rounding
    // error being measured.
    for (size_t i = 0; i < read.size(); ++i)
        worst = std::max(worst, std::fabs(read[i] - 0.5 * audio.samples[i] * 8388607.0 / 8388608.0));
    EXPECT_LE(worst, 0.5 / 8388608.0 + 1e-12);  // half a quantisation step

    // The reader of this module agrees too.
    const StereoAudio back = loadWavTake(path);
    ASSERT_EQ(back.frameCount(), 30001u);
    // The reader returns floats, so it is compared with the double from libsndfile within a small
    // tolerance.
    EXPECT_NEAR(back.samples[1234], read[1234], 1e-7);
}

TEST(WriteStereoWav, RefusesBadInputBeforeTouchingTheDisk) {
    TempDir dir;
    const std::string path = dir.file("out.wav");
    test::writeFile(path, {'o', 'l', 'd'});
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        std::string name;
        StereoAudio audio;
        float gain;
        const char* message;
    };
    // Each row has one fault and is otherwise acceptable, so the message shows which check refused
    // it.
    std::vector<Case> cases = {
        {"no samples", audioOf({}), 1.0f, kInvalid},
        {"odd sample count", audioOf({0.1f, 0.2f, 0.3f}), 1.0f, kInvalid},
        {"gain -1", audioOf({0.1f, 0.2f}), -1.0f, kInvalid},
        {"gain NaN", audioOf({0.1f, 0.2f}), nan, kInvalid},
        {"gain infinite", audioOf({0.1f, 0.2f}), inf, kInvalid},
        {"NaN sample", audioOf({0.1f, 0.2f, nan, 0.0f}), 1.0f, kNonFinite},
        {"infinite sample", audioOf({-inf, 0.2f}), 1.0f, kNonFinite},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(writeOutcome(path, c.audio, c.gain), c.message);
        EXPECT_EQ(test::readFile(path), (std::vector<uint8_t>{'o', 'l', 'd'}));
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.wav"});
    }
    StereoAudio tooLong = audioOf({});
    // An even number of zero samples, so neither parity nor a non-finite value can be the reason:
    // the length alone is refused.
    tooLong.samples.resize(70000002);
    EXPECT_EQ(writeOutcome(path, tooLong, 1.0f), kInvalid);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.wav"});
}

TEST(WriteStereoWav, ReplacesAnExistingFileCompletely) {
    TempDir dir;
    const std::string path = dir.file("out.wav");
    // The old file is far longer than the new one. Writing over its start without replacing it
    // would leave the size at 100000 bytes instead of 104.
    test::writeFile(path, std::vector<uint8_t>(100000, 0xAB));
    ASSERT_EQ(writeOutcome(path, ramp(10), 1.0f), "");
    EXPECT_EQ(std::filesystem::file_size(path), 44u + 60u);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.wav"});
}

TEST(WriteStereoWav, ReadOnlyFolderLeavesTheTargetUntouched) {
    TempDir dir;
    const std::string folder = dir.file("locked");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string path = folder + "/out.wav";
    test::writeFile(path, {'o', 'l', 'd'});
    // Without write permission on the folder no new file can be created in it, although the old
    // target itself may still be readable.
    ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
    // Permissions bind only an unprivileged process: a root test run drops to nobody.
    const std::string outcome = test::runInChild([&] {
        // The group is given up first, because after setuid the process would no longer have the
        // right to change it. Both changes last until the child ends and do not reach the parent.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            return std::string("cannot drop privileges");
        return writeOutcome(path, ramp(100), 1.0f);
    });
    // Write permission is given back before the checks, so that the temporary directory can be
    // emptied at the end even if one of them fails.
    chmod(folder.c_str(), 0700);
    EXPECT_EQ(outcome, kFolder);
    EXPECT_EQ(test::readFile(path), (std::vector<uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(std::filesystem::directory_iterator(folder)->path().filename(), "out.wav");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                            std::filesystem::directory_iterator()),
              1);
    EXPECT_EQ(writeOutcome(dir.file("missing/out.wav"), ramp(100), 1.0f), kFolder);
}

TEST(WriteStereoWav, ShortWriteRemovesTheTemporaryFileAndKeepsTheTarget) {
    TempDir dir;
    const std::string path = dir.file("out.wav");
    test::writeFile(path, {'o', 'l', 'd'});
    const std::string outcome = test::runInChild([&] {
        // Passing the file size limit raises SIGXFSZ, which ends the process by default. Ignored,
        // it lets the write fail with an error that the writer can report.
        std::signal(SIGXFSZ, SIG_IGN);
        // The limit lies between the header and the full size of 44 + 48000 × 6 bytes, so the
        // export starts normally and breaks off in the middle. It holds for the child alone.
        const rlimit limit{20000, 20000};  // bytes per file; the take needs 288044
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("setrlimit failed");
        return writeOutcome(path, ramp(48000), 1.0f);
    });
    EXPECT_EQ(outcome, kIncomplete);
    EXPECT_EQ(test::readFile(path), (std::vector<uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.wav"});
}

// The target is a directory with content, which a rename cannot replace with a file. All data can
// be written beside it, so the last step is the one that fails and has to clean up.
TEST(WriteStereoWav, FailedRenameRemovesTheTemporaryFile) {
    TempDir dir;
    const std::string target = dir.file("taken");
    ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
    test::writeFile(target + "/inside", {'x'});
    EXPECT_EQ(writeOutcome(target, ramp(100), 1.0f), kIncomplete);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"taken"});
    EXPECT_TRUE(std::filesystem::exists(target + "/inside"));
}

TEST(WriteStereoWav, TemporaryNamesCarryAProcessWideSequence) {
    const std::regex form(R"(/x/take\.wav\.vantrel-(\d+)-(\d+)\.tmp)");
    std::smatch first, second;
    // The match results point into these strings, so a and b must live as long as first and second
    // are used.
    const std::string a = temporaryWavPath("/x/take.wav"), b = temporaryWavPath("/x/take.wav");
    ASSERT_TRUE(std::regex_match(a, first, form)) << a;
    ASSERT_TRUE(std::regex_match(b, second, form)) << b;
    // Exactly one more, which relies on nothing else in the process asking for a temporary name
    // between the two calls.
    EXPECT_EQ(std::stoull(second[2]), std::stoull(first[2]) + 1);
    EXPECT_LE(std::stoull(first[1]), std::stoull(second[1]));

    // Concurrent writers never share a temporary file.
    std::vector<std::set<uint64_t>> seen(2);
    std::vector<std::thread> threads;
    for (auto& numbers : seen)
        threads.emplace_back([&numbers, &form] {
            for (int i = 0; i < 2000; ++i) {
                std::smatch m;
                const std::string name = temporaryWavPath("/x/take.wav");
                // A name of the wrong form adds nothing and so lowers the total checked at the
                // end.
                if (std::regex_match(name, m, form)) numbers.insert(std::stoull(m[2]));
            }
        });
    for (auto& t : threads) t.join();
    std::set<uint64_t> all = seen[0];
    all.insert(seen[1].begin(), seen[1].end());
    // Two threads with 2000 names each: a number handed out twice, within a thread or across them,
    // would leave fewer than 4000.
    EXPECT_EQ(all.size(), 4000u);
}

TEST(WriteStereoWav, TwoExportsAtOnceBothComplete) {
    TempDir dir;
    const std::string path = dir.file("out.wav");
    // Each thread writes to its own element, and the vector is not resized while they run.
    std::vector<std::string> outcomes(2);
    std::vector<std::thread> threads;
    for (auto& outcome : outcomes)
        threads.emplace_back([&outcome, &path] {
            // Repeats the export so that the two threads overlap many times, and stops at the
            // first failure so that its message is not overwritten by a later success.
            for (int i = 0; i < 20 && outcome.empty(); ++i) outcome = writeOutcome(path, ramp(4800), 1.0f);
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(outcomes, (std::vector<std::string>{"", ""}));
    // Whichever thread finished last, the target must be one whole export, and the single
    // directory entry shows that both cleaned up.
    EXPECT_EQ(std::filesystem::file_size(path), 44u + 6u * 4800u);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.wav"});
}

TEST(IsSameFile, FollowsLinksAndNeedsBothFilesToExist) {
    TempDir dir;
    const std::string take = dir.file("take.wav"), other = dir.file("other.wav");
    test::writeFile(take, {'a'});
    // The same content as the take, so a comparison by content would wrongly call the two files
    // the same.
    test::writeFile(other, {'a'});
    const std::string link = dir.file("link.wav");
    ASSERT_EQ(symlink(take.c_str(), link.c_str()), 0);
    const std::string hard = dir.file("hard.wav");
    // The leading :: is needed because the local variable link hides the system function of that
    // name.
    ASSERT_EQ(::link(take.c_str(), hard.c_str()), 0);

    EXPECT_TRUE(isSameFile(take, take));
    EXPECT_TRUE(isSameFile(take, link));
    EXPECT_TRUE(isSameFile(link, take));
    EXPECT_TRUE(isSameFile(take, hard));
    // Another spelling of the same path, which a comparison of the texts would miss.
    EXPECT_TRUE(isSameFile(take, dir.path() + "/./take.wav"));
    EXPECT_FALSE(isSameFile(take, other));
    // A target that does not exist yet cannot be the take, so the answer is false rather than an
    // error. The same holds when neither file exists.
    EXPECT_FALSE(isSameFile(take, dir.file("new.wav")));
    EXPECT_FALSE(isSameFile(dir.file("a.wav"), dir.file("b.wav")));
}

}  // namespace
}  // namespace orv
