/*
 * Feeds the WAV reader files assembled in memory and checks the decoded samples, the exact failure
 * text and the status of the embedded time reference. Each table entry holds a function that
 * builds its bytes; a test writes them to a temporary directory, loads them through the reader and
 * compares the outcome, with libsndfile as an independent second decoder where the format or the
 * bext chunk allows it. The three tables are shared: the last test walks them again and stores
 * their files as seeds for a fuzzer, so a new entry in a table also becomes a seed.
 */
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio_files/wav_read.h"
#include "wav_fixtures.h"

namespace orv {
namespace {

using test::Chunk;
using test::makeWav;
using test::TempDir;
using test::WavSpec;

// These texts are compared whole with what() of the exception, so a changed word or full stop in
// the reader fails the tests here. None may be empty, because loadOutcome uses the empty string
// for success.
const char* const kOpen = "No se pudo abrir el WAV. Localiza el archivo de nuevo.";
// One message serves both ends of the size check: the tests expect it for 0 and 43 bytes as well
// as for 268435457.
const char* const kSize = "WAV vacio o mayor de 256 MB.";
const char* const kSignature = "Importa un archivo WAV PCM o float; no MP3.";
const char* const kDamaged = "WAV incompleto o danado.";
const char* const kUnsupported = "WAV no admitido: mono/estereo, 16-96 kHz, PCM 16/24/32 o float.";
const char* const kLength = "Importa una frase entre 0.1 y 360 segundos.";
const char* const kValues = "El WAV contiene valores invalidos o nivel extremo.";

// Message of the failure, or "" when the take loads.
std::string loadOutcome(const std::string& path, StereoAudio* loaded = nullptr) {
    // Only std::runtime_error becomes a text. Another exception type escapes to GoogleTest and
    // fails the test, so the reader has to keep to this type for refusals.
    try {
        StereoAudio audio = loadWavTake(path);
        // Reached only after a successful load, so a failure leaves the caller's object as it was.
        if (loaded != nullptr) *loaded = std::move(audio);
        return "";
    } catch (const std::runtime_error& e) {
        return e.what();
    }
}

// The frame count sits 37 frames above a tenth of a second, the shortest length accepted: 44100 Hz
// gives 4410 + 37 = 4447 frames. A case built from this helper is therefore not refused for its
// length, and another fault in it can show. Fields not set here keep the defaults of WavSpec, such
// as a 16-byte fmt chunk.
WavSpec spec(uint16_t tag, uint16_t bits, uint16_t channels, uint32_t rate = 44100) {
    WavSpec s;
    s.formatTag = tag;
    s.bitsPerSample = bits;
    s.channels = channels;
    s.sampleRate = rate;
    s.frames = rate / 10 + 37;
    return s;
}

// The outer tag says extensible and the real encoding goes into subFormatTag. fmtLength is a
// parameter because a 24-byte fmt chunk is expected to be refused where the 40-byte one loads.
WavSpec extensible(uint16_t subTag, uint16_t bits, uint16_t fmtLength) {
    WavSpec s = spec(0xFFFE, bits, 2);
    s.subFormatTag = subTag;
    s.fmtLength = fmtLength;
    return s;
}

// Takes the spec by value and returns the edited copy, so one base spec can serve many table rows
// without one row changing the next.
template <typename Edit>
WavSpec with(WavSpec s, Edit edit) {
    edit(s);
    return s;
}

// Overwrites bytes in place and keeps the length. Nothing checks the range: offset plus the length
// of text must lie within bytes.
std::vector<uint8_t> patched(std::vector<uint8_t> bytes, size_t offset, const std::string& text) {
    std::copy(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    return bytes;
}

// Every format the reader accepts, as (description, spec).
std::vector<std::pair<std::string, WavSpec>> acceptedFormats() {
    // The test against libsndfile opens every file listed here, so a format belongs in this list
    // only if both decoders read it. The rates include both accepted ends, 16000 and 96000 Hz.
    return {
        {"pcm16 stereo", spec(1, 16, 2)},
        {"pcm16 mono", spec(1, 16, 1)},
        {"pcm24 stereo", spec(1, 24, 2)},
        {"pcm24 mono", spec(1, 24, 1)},
        {"pcm32 stereo", spec(1, 32, 2)},
        {"float32 stereo", spec(3, 32, 2)},
        {"float32 mono", spec(3, 32, 1)},
        {"float64 stereo", spec(3, 64, 2, 48000)},
        {"float64 mono", spec(3, 64, 1, 22050)},
        {"pcm16 at 16000 Hz", spec(1, 16, 2, 16000)},
        {"pcm24 at 96000 Hz", spec(1, 24, 2, 96000)},
        {"extensible float32", extensible(3, 32, 40)},
        {"extensible pcm24", extensible(1, 24, 40)},
        {"fmt of 18 bytes", with(spec(1, 16, 2), [](WavSpec& s) { s.fmtLength = 18; })},
    };
}

// The reader's output is stereo whatever the file holds, while libsndfile returns the file's own
// channels. The comparison therefore steps through the reference by info.channels and through the
// take by two.
TEST(LoadWavTake, DecodesEveryAcceptedFormatLikeLibsndfile) {
    TempDir dir;
    for (const auto& [name, s] : acceptedFormats()) {
        SCOPED_TRACE(name);
        const std::string path = dir.file("take.wav");
        test::writeFile(path, makeWav(s));
        StereoAudio audio;
        // Fatal checks stand here because the loops below index audio.samples by s.frames; a
        // failed or shorter load must end the test before that.
        ASSERT_EQ(loadOutcome(path, &audio), "");
        ASSERT_EQ(audio.sampleRate, s.sampleRate);
        ASSERT_EQ(audio.frameCount(), s.frames);

        // libsndfile expects a cleared info structure when it opens a file for reading; it then
        // fills in what it found.
        SF_INFO info{};
        SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
        ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
        ASSERT_EQ(info.frames, static_cast<sf_count_t>(s.frames));
        ASSERT_EQ(info.samplerate, static_cast<int>(s.sampleRate));
        std::vector<double> reference(s.frames * static_cast<size_t>(info.channels));
        ASSERT_EQ(sf_readf_double(file, reference.data(), info.frames), info.frames);
        sf_close(file);

        double worst = 0.0;
        for (size_t i = 0; i < s.frames; ++i) {
            const double left = reference[i * info.channels];
            // A mono file has one reference value per frame, and both output channels are measured
            // against it.
            const double right = info.channels == 2 ? reference[i * 2 + 1] : left;
            worst = std::max(worst, std::fabs(audio.samples[2 * i] - left));
            worst = std::max(worst, std::fabs(audio.samples[2 * i + 1] - right));
        }
        // Float rounding of values below 1: at most half a float step (2^-25).
        EXPECT_LE(worst, 3e-8);
        // Exact equality is asked for mono, since the tolerance above would let the two channels
        // differ slightly from each other.
        if (s.channels == 1) {
            for (size_t i = 0; i < s.frames; ++i)
                ASSERT_EQ(audio.samples[2 * i], audio.samples[2 * i + 1]);
        }
    }
}

// bytes is a function so that a file is built when its case runs and can be freed afterwards. The
// 360-second cases take about 32 MB each and would otherwise all sit in the table at once.
struct Case {
    std::string name;
    std::function<std::vector<uint8_t>()> bytes;
    std::string message;  // "" = loads
};

// The lambda captures the spec by value because it is called long after this function has
// returned.
Case fileCase(std::string name, WavSpec s, std::string message) {
    return {std::move(name), [s] { return makeWav(s); }, std::move(message)};
}

// Rows mostly come in pairs around a limit, one that loads and one just outside it. 4410 frames at
// 44100 Hz are exactly 0.1 s and load; 4409 are refused for length.
std::vector<Case> fixtureTable() {
    const WavSpec base = spec(1, 16, 2);
    auto frames = [](WavSpec s, uint64_t n) {
        s.frames = n;
        return s;
    };
    // Values are cycled in file order, so with two of them the first lands on every left sample
    // and the second on every right one. That is how a row aims a bad value at one channel.
    auto floats = [](std::vector<double> values, uint16_t bits = 32) {
        WavSpec s = spec(3, bits, 2);
        s.values = std::move(values);
        return s;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Mono 16-bit keeps the longest case small: 44100 × 360 = 15876000 frames at 2 bytes make
    // about 31.8 MB, well under the 256 MB limit, so that length is what decides. The single value
    // is repeated for all frames.
    WavSpec mono360 = spec(1, 16, 1);
    mono360.values = {0.25};
    return {
        fileCase("4410 frames at 44100 Hz", frames(base, 4410), ""),
        fileCase("4409 frames at 44100 Hz", frames(base, 4409), kLength),
        fileCase("360 s at 44100 Hz", frames(mono360, 44100ull * 360), ""),
        fileCase("360 s and one frame", frames(mono360, 44100ull * 360 + 1), kLength),
        fileCase("8-bit PCM", spec(1, 8, 2), kUnsupported),
        fileCase("3 channels", spec(1, 16, 3), kUnsupported),
        fileCase("12000 Hz", spec(1, 16, 2, 12000), kUnsupported),
        fileCase("15999 Hz", spec(1, 16, 2, 15999), kUnsupported),
        fileCase("96001 Hz", spec(1, 16, 2, 96001), kUnsupported),
        fileCase("20-bit PCM", spec(1, 20, 2), kUnsupported),
        fileCase("16-bit float", spec(3, 16, 2), kUnsupported),
        fileCase("block align mismatch", with(base, [](WavSpec& s) { s.blockAlign = 6; }),
                 kUnsupported),
        {"data length not a multiple of block align",
         [base] {
             // 4411 mono frames of 2 bytes are 8822 data bytes. Once the header claims two
             // channels and a block align of 4, that is 2205 whole frames and 2 bytes over.
             WavSpec s = with(base, [](WavSpec& w) { w.channels = 1; w.frames = 4411; });
             std::vector<uint8_t> b = makeWav(s);
             // Relabel the mono 16-bit data (odd sample count) as stereo.
             b[22] = 2;
             b[32] = 4;
             return b;
         },
         kUnsupported},
        fileCase("empty data chunk", frames(base, 0), kUnsupported),
        {"no fmt chunk",
         [base] {
             std::vector<uint8_t> b = makeWav(base);
             // Offset 12 is the first chunk header, right after RIFF, the length and WAVE. Only
             // the tag changes, so the chunk's length still leads on to the data chunk, which is
             // then found without a format.
             return patched(b, 12, "fmx ");
         },
         kUnsupported},
        fileCase("odd-length chunk before data",
                 with(base, [](WavSpec& s) { s.chunkBeforeData = 5; }), ""),
        fileCase("chunk after data", with(base, [](WavSpec& s) { s.chunkAfterData = 9; }), ""),
        fileCase("7 trailing bytes", with(base, [](WavSpec& s) { s.trailingBytes = 7; }), ""),
        fileCase("data before fmt", with(base, [](WavSpec& s) { s.dataBeforeFmt = true; }), ""),
        fileCase("extensible float, fmt of 40 bytes", extensible(3, 32, 40), ""),
        fileCase("extensible float, fmt of 24 bytes", extensible(3, 32, 24), kUnsupported),
        fileCase("float 8.0 and -8.0", floats({8.0, -8.0}), ""),
        fileCase("float 8.5", floats({0.5, 8.5}), kValues),
        fileCase("float -8.5 on the right", floats({0.1, -8.5}), kValues),
        fileCase("float NaN", floats({0.0, nan}), kValues),
        fileCase("float infinity", floats({inf, 0.0}), kValues),
        fileCase("double just above 8", floats({0.0, 8.000001}, 64), kValues),
        {"truncated data chunk",
         [base] {
             std::vector<uint8_t> b = makeWav(base);
             // The data chunk's length field keeps its old value of 4447 × 4 = 17788 bytes, while
             // 100 of them are gone from the end.
             b.resize(b.size() - 100);
             return b;
         },
         kDamaged},
        {"chunk length beyond the end",
         [base] {
             std::vector<uint8_t> b = makeWav(with(base, [](WavSpec& s) { s.chunkBeforeData = 4; }));
             // The LIST chunk follows the 24-byte fmt chunk; claim 4 GiB for it.
             for (int i = 0; i < 4; ++i) b[36 + 4 + i] = 0xFF;
             return b;
         },
         kDamaged},
        {"bext chunk before data with a length past the end",
         [base] {
             // Placed before the data, an overlong bext chunk hides the audio and the load fails.
             // The same damage after the data is a case of bextTable, where the take still loads.
             WavSpec s = base;
             s.chunks = {{"bext", test::bextBody(44100), false}};
             std::vector<uint8_t> b = makeWav(s);
             for (int i = 0; i < 4; ++i) b[test::chunkOffset(b, "bext") + 4 + i] = 0xFF;
             return b;
         },
         kDamaged},
        {"43 bytes", [] { return std::vector<uint8_t>(43, 0); }, kSize},
        {"empty file", [] { return std::vector<uint8_t>(); }, kSize},
        {"RIFX signature", [base] { return patched(makeWav(base), 0, "RIFX"); }, kSignature},
        {"AVI instead of WAVE", [base] { return patched(makeWav(base), 8, "AVI "); }, kSignature},
        {"MP3 bytes",
         [] {
             // 4096 bytes pass the size check, so the refusal has to come from the signature.
             std::vector<uint8_t> b(4096, 0x55);
             const std::string id3 = "ID3\x04";
             std::copy(id3.begin(), id3.end(), b.begin());
             return b;
         },
         kSignature},
    };
}

TEST(LoadWavTake, FixtureTableGivesTheExactOutcome) {
    TempDir dir;
    for (const Case& c : fixtureTable()) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("case.wav");
        test::writeFile(path, c.bytes());
        // A non-fatal check, so one wrong row does not hide the results of the rows after it.
        EXPECT_EQ(loadOutcome(path), c.message);
    }
}

// 8 and -8 are the largest magnitudes accepted, and they must come through without clamping to
// full scale. All values used here are binary fractions that a float holds exactly, which is why
// plain equality is right.
TEST(LoadWavTake, KeepsExtremeButFiniteValuesAndMirrorsMono) {
    TempDir dir;
    WavSpec s = spec(3, 32, 2);
    s.values = {8.0, -8.0, 0.5, -0.25};
    test::writeFile(dir.file("a.wav"), makeWav(s));
    const StereoAudio loud = loadWavTake(dir.file("a.wav"));
    EXPECT_EQ(loud.samples[0], 8.0f);
    EXPECT_EQ(loud.samples[1], -8.0f);
    EXPECT_EQ(loud.samples[2], 0.5f);
    EXPECT_EQ(loud.samples[3], -0.25f);

    // Two mono frames become four samples: each value appears on the left and again on the right
    // before the next one starts.
    WavSpec m = spec(1, 32, 1);
    m.values = {-1.0, 0.5};
    test::writeFile(dir.file("m.wav"), makeWav(m));
    const StereoAudio mono = loadWavTake(dir.file("m.wav"));
    EXPECT_EQ(mono.samples[0], -1.0f);
    EXPECT_EQ(mono.samples[1], -1.0f);
    EXPECT_EQ(mono.samples[2], 0.5f);
    EXPECT_EQ(mono.samples[3], 0.5f);
}

// Pins down the rule for repeated chunks: the last fmt and data chunks in the file decide.
TEST(LoadWavTake, LaterChunksReplaceEarlierOnes) {
    TempDir dir;
    WavSpec first = spec(1, 16, 1);
    first.values = {0.5};
    WavSpec second = spec(1, 16, 1);
    second.values = {-0.25};
    // A different length from the first take's 4447 frames, so that the frame count alone shows
    // which data chunk was used.
    second.frames = 4500;
    std::vector<uint8_t> bytes = makeWav(first);
    // Its first 12 bytes are dropped when it is appended, leaving bare chunks. The RIFF length of
    // the first file is not updated, so the reader must walk on to the real end of the file to
    // find them.
    const std::vector<uint8_t> extra = makeWav(second);
    // Append the second file's fmt and data chunks after the first file's chunks.
    bytes.insert(bytes.end(), extra.begin() + 12, extra.end());
    test::writeFile(dir.file("two.wav"), bytes);
    const StereoAudio audio = loadWavTake(dir.file("two.wav"));
    EXPECT_EQ(audio.frameCount(), 4500u);
    EXPECT_EQ(audio.samples.front(), -0.25f);
}

TEST(LoadWavTake, UnreadablePathsAndFileSizeBounds) {
    TempDir dir;
    EXPECT_EQ(loadOutcome(dir.file("missing.wav")), kOpen);
    // A directory exists and can even be opened on some systems, yet it must give the same message
    // as a missing file.
    EXPECT_EQ(loadOutcome(dir.path()), kOpen);
    EXPECT_EQ(loadOutcome(""), kOpen);

    // Sparse files: the size bound is checked before any byte is read.
    const std::string big = dir.file("big.wav");
    test::writeFile(big, {});
    // 256 × 1024 × 1024 is 268435456, and this is one byte more.
    std::filesystem::resize_file(big, 268435457);
    EXPECT_EQ(loadOutcome(big), kSize);
    // Exactly at the limit the size is accepted, and the refusal moves on to the signature,
    // because the file consists of zero bytes.
    std::filesystem::resize_file(big, 268435456);
    EXPECT_EQ(loadOutcome(big), kSignature);
}

// Opening a pipe for reading normally blocks until a writer appears, and here none ever does. A
// reader that opened it that way would hang this test instead of failing it.
TEST(LoadWavTake, NamedPipeIsRefusedWithoutWaiting) {
    TempDir dir;
    const std::string fifo = dir.file("pipe.wav");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(loadOutcome(fifo), kOpen);
}

// A stereo 16-bit take at rate with these chunks besides fmt and data.
WavSpec takeWith(std::vector<Chunk> chunks, uint32_t rate = 44100) {
    WavSpec s = spec(1, 16, 2, rate);
    s.chunks = std::move(chunks);
    return s;
}

// bytes sets the length of the chunk body, so rows can stop it short of a field; a body of fewer
// than 602 bytes lacks part of the fixed layout.
Chunk bext(uint64_t timeReference, size_t bytes = 602, bool afterData = false) {
    return {"bext", test::bextBody(timeReference, bytes), afterData};
}

// Copies by iterator, so zero bytes inside the text are kept.
std::vector<uint8_t> textBytes(const std::string& text) { return {text.begin(), text.end()}; }

struct BextCase {
    std::string name;
    std::function<std::vector<uint8_t>()> bytes;  // a takeWith file at rate
    uint32_t rate;
    TimeReferenceStatus status;
    uint64_t samples;  // the time reference when status is Read
};

// Covers where the chunk may stand, how short it may be, and which counts are less than a day. The
// day is judged by the file's own rate: 86400 × 44100 samples are 24 h at 44100 Hz and refused,
// but at 48000 Hz they are 79380 s and read.
std::vector<BextCase> bextTable() {
    using S = TimeReferenceStatus;
    auto file = [](WavSpec s) { return [s] { return makeWav(s); }; };
    // A bext chunk as the last chunk, after the data, that the file does not hold whole.
    auto cutOff = [](bool keepLength) {
        return [keepLength] {
            // The chunk is whole at first and then damaged in one of two ways: the file ends 300
            // bytes into the 602-byte body, or all bytes stay and the length field claims
            // 0xFFFFFFFF.
            std::vector<uint8_t> b = makeWav(takeWith({bext(44100, 602, true)}));
            const size_t at = test::chunkOffset(b, "bext");
            if (keepLength)
                b.resize(at + 8 + 300);
            else
                std::fill_n(b.begin() + static_cast<std::ptrdiff_t>(at) + 4, 4, 0xFF);
            return b;
        };
    };
    // 602 fixed bytes and 29 of history make 631, an odd length, so a pad byte must follow. A
    // reader that forgets it would look for the data chunk one byte too early.
    std::vector<uint8_t> withHistory = test::bextBody(48000ull * 3600 * 9);
    const std::vector<uint8_t> history = textBytes("A=PCM,F=48000,W=16,M=stereo\r\n");  // 29 bytes
    withHistory.insert(withHistory.end(), history.begin(), history.end());
    std::vector<uint8_t> cues = {1, 0, 0, 0};  // one cue point of 24 bytes
    cues.resize(28, 0);
    // The explicit length of 18 is needed because the literal contains zero bytes; without it the
    // string would end at the first of them.
    const std::vector<uint8_t> list = textBytes(std::string("INFOISFT\x05\0\0\0sox!\0\0", 18));
    // The extra 17 samples keep the count off a whole second, so a value rounded to seconds would
    // be noticed.
    const uint64_t thirteenHours = 44100ull * 3600 * 13 + 17;
    return {
        {"no bext chunk", file(takeWith({})), 44100, S::NoBroadcastChunk, 0},
        {"fixed part only, before data", file(takeWith({bext(thirteenHours)})), 44100, S::Read,
         thirteenHours},
        {"after data", file(takeWith({bext(thirteenHours, 602, true)})), 44100, S::Read, thirteenHours},
        {"odd-length coding history, padded, then data",
         file(takeWith({{"bext", withHistory, false}}, 48000)), 48000, S::Read, 48000ull * 3600 * 9},
        {"just reaching its Version field", file(takeWith({bext(thirteenHours, 348)})), 44100, S::Read,
         thirteenHours},
        {"one byte short of its Version field", file(takeWith({bext(thirteenHours, 347)})), 44100,
         S::ShortChunk, 0},
        {"odd and short, padded, then data", file(takeWith({bext(thirteenHours, 345)})), 44100,
         S::ShortChunk, 0},
        {"empty", file(takeWith({bext(0, 0)})), 44100, S::ShortChunk, 0},
        {"midnight", file(takeWith({bext(0)})), 44100, S::Read, 0},
        {"last sample before 24 h at 48000 Hz", file(takeWith({bext(86400ull * 48000 - 1)}, 48000)),
         48000, S::Read, 86400ull * 48000 - 1},
        {"24 h", file(takeWith({bext(86400ull * 44100)})), 44100, S::PastOneDay, 0},
        {"24 h at 44100 Hz in a 48000 Hz file", file(takeWith({bext(86400ull * 44100)}, 48000)), 48000,
         S::Read, 86400ull * 44100},
        {"largest 64-bit count", file(takeWith({bext(UINT64_MAX)})), 44100, S::PastOneDay, 0},
        {"23 h at 96000 Hz, above 2^32 samples", file(takeWith({bext(96000ull * 3600 * 23)}, 96000)),
         96000, S::Read, 96000ull * 3600 * 23},
        {"a good one, then a short one: the last decides",
         file(takeWith({bext(thirteenHours), bext(thirteenHours, 100, true)})), 44100, S::ShortChunk, 0},
        {"after data, length past the end", cutOff(false), 44100, S::CutOffChunk, 0},
        {"after data, file cut inside it", cutOff(true), 44100, S::CutOffChunk, 0},
        {"among LIST, iXML, fact, cue, JUNK and PAD chunks",
         file(takeWith({{"JUNK", std::vector<uint8_t>(28, 0), false},
                        {"fact", {0x6D, 0x12, 0, 0}, false},
                        {"LIST", list, false},
                        {"iXML", textBytes("<BWFXML><SPEED/></BWFXML>"), false},
                        bext(thirteenHours),
                        {"cue ", cues, true},
                        {"PAD ", std::vector<uint8_t>(3, 0), true}})),
         44100, S::Read, thirteenHours},
    };
}

// A bad time reference must never cost the user the audio: every row loads, and only the status
// and the optional seconds differ.
TEST(LoadWavTakeWithTimeReference, BextTableGivesTheStatusAndTheTakeAsUsual) {
    TempDir dir;
    int libsndfileAgreements = 0;
    for (const BextCase& c : bextTable()) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("case.wav");
        test::writeFile(path, c.bytes());
        const WavTake take = loadWavTakeWithTimeReference(path);
        EXPECT_EQ(take.timeReferenceStatus, c.status);
        if (c.status == TimeReferenceStatus::Read) {
            ASSERT_TRUE(take.timeReferenceSeconds.has_value());
            // Exact equality works because these counts are far below 2^53 and convert to double
            // without loss, leaving one division on each side.
            EXPECT_EQ(*take.timeReferenceSeconds, static_cast<double>(c.samples) / c.rate);
            EXPECT_FALSE(take.timeReferenceIgnored());
            // libsndfile reads the chunks that hold the whole fixed part.
            SF_INFO info{};
            SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
            ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
            SF_BROADCAST_INFO broadcast{};
            if (sf_command(file, SFC_GET_BROADCAST_INFO, &broadcast, sizeof broadcast) == SF_TRUE) {
                // The count is stored as two 32-bit halves. The 23 h case, 7948800000 samples,
                // needs the high one.
                EXPECT_EQ((uint64_t{broadcast.time_reference_high} << 32) | broadcast.time_reference_low,
                          c.samples);
                ++libsndfileAgreements;
            }
            sf_close(file);
        } else {
            EXPECT_FALSE(take.timeReferenceSeconds.has_value());
            // Ignored means that a chunk was there but could not be used, so a file without one
            // does not count.
            EXPECT_EQ(take.timeReferenceIgnored(), c.status != TimeReferenceStatus::NoBroadcastChunk);
        }
        // The take is the one the same file without its extra chunks gives.
        test::writeFile(path, makeWav(takeWith({}, c.rate)));
        // The same path is written over, which is fine because take already holds its samples in
        // memory.
        const StereoAudio plain = loadWavTake(path);
        EXPECT_EQ(take.audio.sampleRate, plain.sampleRate);
        EXPECT_EQ(take.audio.samples, plain.samples);
    }
    // Every Read case but the 348-byte chunk, which libsndfile skips as shorter than 602.
    EXPECT_EQ(libsndfileAgreements, 8);
}

// The fuzzer's seed corpus: one valid file per accepted format, a few near
// misses and every bext case.
TEST(LoadWavTake, WritesFuzzSeedCorpus) {
    // The folder comes from a build definition and is kept after the run. index runs on through
    // all three loops so that no seed overwrites another of the same run.
    const std::string folder = ORV_FUZZ_SEED_DIR;
    std::filesystem::create_directories(folder);
    int index = 0;
    // Copied rather than bound by reference, since the frame count is changed below.
    for (auto [name, s] : acceptedFormats()) {
        s.frames = s.sampleRate / 10;  // the shortest take keeps seeds small
        const std::string path = folder + "/seed-" + std::to_string(index++) + ".wav";
        test::writeFile(path, makeWav(s));
        EXPECT_EQ(loadOutcome(path), "") << name;
    }
    for (const Case& c : fixtureTable()) {
        const std::vector<uint8_t> bytes = c.bytes();
        // Leaves out the large files, such as the 360-second ones. The skip comes before index is
        // raised, so the numbering has no gaps.
        if (bytes.size() > 65536) continue;
        const std::string path = folder + "/seed-" + std::to_string(index++) + ".wav";
        test::writeFile(path, bytes);
        EXPECT_EQ(loadOutcome(path), c.message) << c.name;
    }
    // No size limit is needed here: the longest take has 9637 frames at 96000 Hz, 38548 bytes of
    // audio.
    for (const BextCase& c : bextTable()) {
        const std::string path = folder + "/seed-" + std::to_string(index++) + ".wav";
        test::writeFile(path, c.bytes());
        EXPECT_EQ(loadWavTakeWithTimeReference(path).timeReferenceStatus, c.status) << c.name;
    }
}

}  // namespace
}  // namespace orv
