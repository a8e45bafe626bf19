// WAV files built byte by byte for the tests, so every layout is explicit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orv::test {

struct Chunk {
    std::string tag;  // four characters
    std::vector<uint8_t> body;
    bool afterData = false;
};

struct WavSpec {
    uint16_t formatTag = 1;     // 1 integer PCM, 3 float, 0xFFFE extensible
    uint16_t subFormatTag = 1;  // sub-format of an extensible file
    uint16_t fmtLength = 16;    // 16, 18, 24 or 40 bytes
    uint16_t channels = 2;
    uint32_t sampleRate = 44100;  // Hz
    uint16_t bitsPerSample = 16;
    uint16_t blockAlign = 0;  // bytes; 0 = channels × container bytes
    uint64_t frames = 4410;
    bool dataBeforeFmt = false;
    uint32_t chunkBeforeData = 0;  // length of an extra chunk before "data"; 0 = none
    uint32_t chunkAfterData = 0;   // length of an extra chunk after "data"; 0 = none
    uint32_t trailingBytes = 0;    // loose bytes after the last chunk
    std::vector<Chunk> chunks;     // more chunks in this order, before "data" unless afterData
    std::vector<double> values;    // sample values in file order, cycled; empty = testSignal
};

// Deterministic test signal in -0.8..0.8 (full scale 1).
double testSignal(uint64_t frame, unsigned channel);

// The value that sample number `index` (file order) of spec encodes, before quantisation.
double specValue(const WavSpec& spec, uint64_t index);

std::vector<uint8_t> makeWav(const WavSpec& spec);

// Body of a bext chunk, laid out by hand from EBU Tech 3285: `bytes` long
// (602 is the fixed part alone), version 1, "ORV test" as description, and
// timeReference (samples) where it fits.
std::vector<uint8_t> bextBody(uint64_t timeReference, size_t bytes = 602);

// Offset of the first chunk header with this tag; bytes.size() when there is none.
size_t chunkOffset(const std::vector<uint8_t>& bytes, const char* tag);

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> readFile(const std::string& path);

// A fresh private directory, removed with its content at the end of the scope.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    std::vector<std::string> entries() const;

private:
    std::string path_;
};

}  // namespace orv::test
