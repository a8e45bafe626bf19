/*
 * Builds WAV files byte by byte from a WavSpec, so that tests can describe malformed files as
 * easily as valid ones. makeWav encodes the samples first, then writes the chunks in the requested
 * order and finally fills in the RIFF length. The sample values come from a formula that tests can
 * call again to learn what a reader should return. The rest finds chunks in such bytes, moves them
 * to and from disk, and provides a temporary folder that removes itself.
 */
#include "wav_fixtures.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace orv::test {
namespace {

// Appends the lowest bytes first, as WAV requires, whatever the host's byte order. Higher bytes
// are dropped, so 0x1234 in 2 bytes becomes 34 12, and -1 in 3 bytes becomes FF FF FF.
void put(std::vector<uint8_t>& out, uint64_t value, int bytes) {
    for (int b = 0; b < bytes; ++b) out.push_back(static_cast<uint8_t>(value >> (8 * b)));
}
void putTag(std::vector<uint8_t>& out, const char* tag) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(tag[i]));
}

void putChunk(std::vector<uint8_t>& out, const char* tag, const std::vector<uint8_t>& body) {
    putTag(out, tag);
    put(out, body.size(), 4);
    out.insert(out.end(), body.begin(), body.end());
    // Chunks start at even offsets. The pad byte isn't counted in the length: a body of 5 bytes
    // states 5 and takes up 6.
    if (body.size() % 2 == 1) out.push_back(0);
}

std::vector<uint8_t> fmtBody(const WavSpec& s, uint16_t blockAlign) {
    std::vector<uint8_t> b;
    put(b, s.formatTag, 2);
    put(b, s.channels, 2);
    put(b, s.sampleRate, 4);
    // Bytes per second, for example 48000 × 6 = 288000 for 24-bit stereo.
    put(b, uint64_t{s.sampleRate} * blockAlign, 4);
    put(b, blockAlign, 2);
    put(b, s.bitsPerSample, 2);
    if (s.fmtLength >= 18) put(b, s.fmtLength - 18u, 2);  // extension size
    // The extension brings the body to 18 + 2 + 4 + 2 + 14 = 40 bytes.
    if (s.fmtLength >= 40) {
        put(b, s.bitsPerSample, 2);  // valid bits
        put(b, s.channels == 1 ? 4 : 3, 4);
        put(b, s.subFormatTag, 2);
        static const uint8_t guidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                             0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        b.insert(b.end(), guidTail, guidTail + 14);
    }
    // Gives the body exactly the requested length, cutting fields off or adding zeros, so odd
    // lengths can be tested.
    b.resize(s.fmtLength, 0);
    return b;
}

// Writes one sample. Tag 3 with 32 or 64 bits is stored as a float bit pattern; every other
// combination is written as an integer.
void encode(std::vector<uint8_t>& out, uint16_t tag, uint16_t bits, double v) {
    if (tag == 3 && bits == 32) {
        const float f = static_cast<float>(v);
        uint32_t u;
        std::memcpy(&u, &f, 4);
        put(out, u, 4);
    } else if (tag == 3 && bits == 64) {
        uint64_t u;
        std::memcpy(&u, &v, 8);
        put(out, u, 8);
    } else {
        // Bits are rounded up to whole bytes, so 20 bits take 3.
        const int container = (bits + 7) / 8;
        const double scale = std::ldexp(1.0, bits - 1);
        double q = std::round(v * scale);
        // At 16 bits, 1.0 scales to 32768 and is limited to 32767, while -1.0 keeps -32768. fmax
        // returns the other operand for a NaN, so the conversion to an integer stays defined.
        q = std::fmin(std::fmax(q, -scale), scale - 1);
        int64_t i = static_cast<int64_t>(q);
        if (bits == 8) i += 128;  // 8-bit WAV is unsigned
        put(out, static_cast<uint64_t>(i), container);
    }
}

}  // namespace

// Repeatable pseudo-random value in [-0.8, 0.8], in steps of 0.0008. Frame 0 gives h = 17 on
// channel 0, which is -0.7864, and h = 694 on channel 1, which is -0.2448.
double testSignal(uint64_t frame, unsigned channel) {
    const uint64_t h = (frame * 7919 + channel * 104729 + 17) % 2001;
    return (static_cast<double>(h) - 1000.0) / 1250.0;
}

// The index counts interleaved samples: with 2 channels, index 5 is frame 2, channel 1. Explicit
// values are repeated as often as needed.
double specValue(const WavSpec& spec, uint64_t index) {
    if (!spec.values.empty()) return spec.values[index % spec.values.size()];
    return testSignal(index / spec.channels, static_cast<unsigned>(index % spec.channels));
}

std::vector<uint8_t> makeWav(const WavSpec& s) {
    const int container = (s.bitsPerSample + 7) / 8;
    // A nonzero blockAlign in the spec wins, even when it contradicts the channels and bits.
    const uint16_t blockAlign =
        s.blockAlign != 0 ? s.blockAlign : static_cast<uint16_t>(s.channels * container);
    const uint16_t tag = s.formatTag == 0xFFFE ? s.subFormatTag : s.formatTag;

    std::vector<uint8_t> data;
    data.reserve(s.frames * blockAlign);
    const uint64_t samples = s.frames * s.channels;
    for (uint64_t i = 0; i < samples; ++i) encode(data, tag, s.bitsPerSample, specValue(s, i));
    // Makes the data length agree with blockAlign. Ten frames of 6 bytes with a blockAlign of 8
    // grow from 60 to 80 bytes, with the zeros at the end rather than after each frame.
    data.resize(s.frames * blockAlign, 0);

    std::vector<uint8_t> out;
    out.reserve(data.size() + 256);
    putTag(out, "RIFF");
    // Placeholder for the length, which is known only when all chunks are written.
    put(out, 0, 4);
    putTag(out, "WAVE");
    const std::vector<uint8_t> fmt = fmtBody(s, blockAlign);
    if (!s.dataBeforeFmt) putChunk(out, "fmt ", fmt);
    if (s.chunkBeforeData != 0) putChunk(out, "LIST", std::vector<uint8_t>(s.chunkBeforeData, 'x'));
    for (const Chunk& c : s.chunks)
        if (!c.afterData) putChunk(out, c.tag.c_str(), c.body);
    putChunk(out, "data", data);
    if (s.dataBeforeFmt) putChunk(out, "fmt ", fmt);
    if (s.chunkAfterData != 0) putChunk(out, "junk", std::vector<uint8_t>(s.chunkAfterData, 'y'));
    for (const Chunk& c : s.chunks)
        if (c.afterData) putChunk(out, c.tag.c_str(), c.body);
    out.insert(out.end(), s.trailingBytes, 0);
    // The RIFF length leaves out its own tag and length field, 8 bytes, but includes the trailing
    // bytes.
    const uint64_t riffLength = out.size() - 8;
    for (int b = 0; b < 4; ++b) out[4 + b] = static_cast<uint8_t>(riffLength >> (8 * b));
    return out;
}

// The time reference starts at offset 338 and ends at 346, so a smaller size cuts into it or
// removes it.
std::vector<uint8_t> bextBody(uint64_t timeReference, size_t bytes) {
    // Description, Originator, OriginatorReference, OriginationDate, OriginationTime.
    std::vector<uint8_t> b(256 + 32 + 32 + 10 + 8, 0);
    const char description[] = "ORV test";
    std::copy(description, description + 8, b.begin());
    put(b, timeReference, 8);              // TimeReferenceLow, then TimeReferenceHigh
    put(b, 1, 2);                          // Version
    b.resize(bytes, 0);  // cut short, or zero UMID, loudness, reserved and coding history
    return b;
}

// Returns the offset of the chunk's header, or the total size if the tag isn't found. The search
// starts behind the 12-byte RIFF header; a 16-byte fmt chunk there puts the next one at 12 + 8 +
// 16 = 36.
size_t chunkOffset(const std::vector<uint8_t>& bytes, const char* tag) {
    size_t at = 12;
    while (at + 8 <= bytes.size()) {
        if (std::memcmp(bytes.data() + at, tag, 4) == 0) return at;
        const uint64_t length = uint64_t{bytes[at + 4]} | (uint64_t{bytes[at + 5]} << 8) |
                                (uint64_t{bytes[at + 6]} << 16) | (uint64_t{bytes[at + 7]} << 24);
        at += 8 + length + (length & 1);
    }
    return bytes.size();
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A file that failed to open also fails the write, so one check covers both.
    if (!file) throw std::runtime_error("cannot write test file " + path);
}

// A file that can't be opened yields an empty vector, not an exception.
std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
}

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") +
                          "/orv-audio-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    // mkdtemp replaces the X characters in place, so the name is valid only after the call.
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // A test may have taken away its own rights to the folder, and without them the removal would
    // fail. Errors are ignored because a destructor must not throw.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

// Names directly inside the folder, in no particular order; sort them before comparing more than
// one.
std::vector<std::string> TempDir::entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_))
        names.push_back(entry.path().filename().string());
    return names;
}

}  // namespace orv::test
