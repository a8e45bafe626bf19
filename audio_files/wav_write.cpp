/*
 * Turns interleaved stereo floats into a 24-bit PCM WAV file that appears under its final name
 * only when complete. Both public writers end in writeWav, which checks the input and builds the
 * header in memory before it creates anything on disk. The samples then go block by block into a
 * temporary file, which is synced, closed and renamed over the target, in that order. A failed
 * write, sync, close or rename removes the temporary file and leaves the target as it was. The one
 * state shared between calls is the atomic counter behind the temporary names.
 */
#include "audio_files/wav_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <vector>

#include "audio_files/broadcast_wave.h"

namespace orv {
namespace {

// Keeps the 32-bit size fields in range: 70000000 samples of 3 bytes are 210000000 bytes. At 48000
// Hz stereo that is about 12 minutes.
constexpr size_t kMaxSamples = 70000000;
constexpr size_t kBlockBytes = 393216;  // 131072 samples of 3 bytes: few system calls
// The largest stored value is therefore 0.999999 * 8388607, rounded to 8388599, and the smallest
// is -8388599.
constexpr double kClamp = 0.999999;
constexpr double kFullScale = 8388607.0;
// 12 bytes of RIFF header, 24 of fmt chunk and 8 of data chunk header.
constexpr size_t kCanonicalHeaderBytes = 44;
constexpr size_t kBextChunkBytes = 8 + kBextFixedBytes;
constexpr char kProduct[] = "Vantrel ORV";

std::atomic<uint64_t> temporarySequence{0};

// Little-endian whatever the host's byte order. Bits above the low 16 are dropped, which putU32
// relies on when it passes v whole.
void putU16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void putU32(uint8_t* p, uint32_t v) {
    putU16(p, v);
    putU16(p + 2, v >> 16);
}

// Writes all of data; false on any error, including a write that makes no progress.
bool writeFully(int fd, const uint8_t* data, size_t length) {
    while (length > 0) {
        const ssize_t n = write(fd, data, length);
        // A signal came before any byte was written, so the same range is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// Nearest integer, halves away from zero, for |x| < 2^31. Without branches:
// on audio they would be mispredicted about every other sample.
inline int32_t roundHalfAway(double x) {
    // The cast truncates toward zero, so rest keeps the sign of x: 2.5 gives 2 and 0.5, hence 3;
    // -2.5 gives -2 and -0.5, hence -3.
    const int32_t q = static_cast<int32_t>(x);
    const double rest = x - q;
    return q + static_cast<int32_t>(rest >= 0.5) - static_cast<int32_t>(rest <= -0.5);
}

// The descriptor must already be closed, since nothing here closes it.
[[noreturn]] void failIncomplete(const std::string& temporaryPath) {
    unlink(temporaryPath.c_str());
    throw std::runtime_error("No se completo la exportacion; el archivo anterior se ha conservado.");
}

// Copies text into a bext text field of `capacity` bytes, cut to fit; the rest stays zero.
void putText(uint8_t* field, size_t capacity, const char* text) {
    // A text that fills its field gets no terminating zero.
    std::memcpy(field, text, std::min(std::strlen(text), capacity));
}

// Writes the bext chunk, header included, over kBextChunkBytes zeroed bytes at
// chunk; fails before anything is written when broadcast cannot be stored.
void putBextChunk(uint8_t* chunk, const BroadcastInfo& broadcast, uint32_t rate) {
    const double seconds = broadcast.timeReferenceSeconds;
    // Checked first so that the conversion to samples stays in range.
    const bool inDay = seconds >= 0.0 && seconds < static_cast<double>(kSecondsPerDay);
    // NaN fails both comparisons above and so also takes the 0 branch, which keeps it away from
    // llround.
    const uint64_t samples = inDay ? static_cast<uint64_t>(std::llround(seconds * rate)) : 0;
    const std::time_t originated = std::chrono::system_clock::to_time_t(
        broadcast.originated.value_or(std::chrono::system_clock::now()));
    std::tm local{};
    // The rounded count needs its own check: 86399.999999 s passes inDay, yet at 48000 Hz it
    // rounds to 4147200000 samples, a full day.
    if (!inDay || !isTimeOfDay(samples, rate) || localtime_r(&originated, &local) == nullptr)
        throw std::runtime_error("Referencia de tiempo o fecha de exportacion invalida.");

    std::memcpy(chunk, "bext", 4);
    putU32(chunk + 4, kBextFixedBytes);
    uint8_t* body = chunk + 8;
    putText(body + kBextDescription, 256, kProduct);
    putText(body + kBextOriginator, 32, kProduct);
    const int year = local.tm_year + 1900, month = local.tm_mon + 1;
    char text[64];
    std::snprintf(text, sizeof text, "VantrelORV-%04d%02d%02d%02d%02d%02d", year, month,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    putText(body + kBextOriginatorReference, 32, text);
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, local.tm_mday);
    putText(body + kBextOriginationDate, 10, text);
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
    putText(body + kBextOriginationTime, 8, text);
    // Low word first. At 96000 Hz, 18:00 is 6220800000 samples, stored as low word 1925832704 and
    // high word 1.
    putU32(body + kBextTimeReference, static_cast<uint32_t>(samples));
    putU32(body + kBextTimeReference + 4, static_cast<uint32_t>(samples >> 32));
    putU16(body + kBextVersion, 1);
}

// Both public writers: broadcast null writes no bext chunk.
void writeWav(const std::string& path, const StereoAudio& audio, float gain,
              const BroadcastInfo* broadcast) {
    const size_t n = audio.samples.size();
    // Written as !(gain >= 0) so that NaN is refused too. A gain of 0 is accepted and writes
    // silence.
    if (n < 2 || n > kMaxSamples || n % 2 != 0 || !(gain >= 0.0f) || !std::isfinite(gain))
        throw std::runtime_error("Audio o ganancia de exportacion invalido.");
    // The clamp below would not stop a NaN: max and min would turn it into -kClamp, a sample near
    // full scale.
    for (float sample : audio.samples)
        if (!std::isfinite(sample))
            throw std::runtime_error("El audio generado contiene valores invalidos.");

    // Zeros: the bext fields left empty.
    uint8_t header[kCanonicalHeaderBytes + kBextChunkBytes] = {};
    const size_t bextBytes = broadcast != nullptr ? kBextChunkBytes : 0;
    // Offset 36 is where the fmt chunk ends. This can throw, so it comes before the temporary file
    // exists.
    if (broadcast != nullptr) putBextChunk(header + 36, *broadcast, audio.sampleRate);
    // n is even, so the length is even and the data chunk needs no padding byte.
    const uint32_t dataLength = static_cast<uint32_t>(3 * n);
    std::memcpy(header, "RIFF", 4);
    // The RIFF size leaves out its own 8 bytes: one frame without bext has 6 data bytes, a size of
    // 42 and a file of 50.
    putU32(header + 4, static_cast<uint32_t>(36 + bextBytes + dataLength));
    std::memcpy(header + 8, "WAVEfmt ", 8);
    putU32(header + 16, 16);
    putU16(header + 20, 1);
    putU16(header + 22, 2);
    putU32(header + 24, audio.sampleRate);
    // Bytes per second: a frame is 2 channels of 3 bytes, so 48000 Hz gives 288000.
    putU32(header + 28, audio.sampleRate * 6);
    putU16(header + 32, 6);
    putU16(header + 34, 24);
    uint8_t* dataHeader = header + 36 + bextBytes;
    std::memcpy(dataHeader, "data", 4);
    putU32(dataHeader + 4, dataLength);

    const std::string temporaryPath = temporaryWavPath(path);
    // Exclusive create: never follows or reuses whatever already has that name.
    const int fd = open(temporaryPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) throw std::runtime_error("No se pudo escribir el WAV en esa carpeta.");
    bool ok = writeFully(fd, header, kCanonicalHeaderBytes + bextBytes);

    std::vector<uint8_t> storage(kBlockBytes);
    uint8_t* block = storage.data();
    size_t used = 0;
    const double g = gain;
    for (size_t i = 0; i < n && ok; ++i) {
        const double v = std::min(kClamp, std::max(-kClamp, audio.samples[i] * g));
        // The unsigned cast keeps the two's complement bits, so -1 is stored as FF FF FF. A
        // product of 0.5 scales to 4194303.5, rounds to 4194304 and is stored as 00 00 40.
        const uint32_t q = static_cast<uint32_t>(roundHalfAway(v * kFullScale));
        block[used] = static_cast<uint8_t>(q);
        block[used + 1] = static_cast<uint8_t>(q >> 8);
        block[used + 2] = static_cast<uint8_t>(q >> 16);
        used += 3;
        // kBlockBytes is a multiple of 3, so used meets it exactly; with another size the stores
        // above would run past the block.
        if (used == kBlockBytes) {
            ok = writeFully(fd, block, used);
            used = 0;
        }
    }
    if (ok && used > 0) ok = writeFully(fd, block, used);
    // The data must be on disk before the rename makes it the target.
    if (ok) ok = fsync(fd) == 0;
    // Closes even after a failed write, and counts an error reported only at close.
    if (close(fd) != 0) ok = false;
    if (!ok) failIncomplete(temporaryPath);
    if (rename(temporaryPath.c_str(), path.c_str()) != 0) failIncomplete(temporaryPath);
}

}  // namespace

// Only builds a name. Staying in the target's directory lets rename replace the target in one
// step, without crossing file systems.
std::string temporaryWavPath(const std::string& path) {
    const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
    const uint64_t sequence = temporarySequence.fetch_add(1) + 1;
    return path + ".vantrel-" + std::to_string(ticks) + "-" + std::to_string(sequence) + ".tmp";
}

void writeStereoWav(const std::string& path, const StereoAudio& audio, float gain) {
    writeWav(path, audio, gain, nullptr);
}

void writeStereoWav(const std::string& path, const StereoAudio& audio, float gain,
                    const BroadcastInfo& broadcast) {
    writeWav(path, audio, gain, &broadcast);
}

bool isSameFile(const std::string& a, const std::string& b) {
    if (a == b) return true;
    // O_NONBLOCK keeps open from waiting for a writer when the path is a FIFO.
    const int fdA = open(a.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    const int fdB = open(b.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat statusA {}, statusB {};
    // Device and inode together identify a file, so hard links and symbolic links to it match.
    // Both descriptors stay open meanwhile, so neither inode number can be reused between the two
    // calls. A path that cannot be opened gives false.
    const bool same = fdA >= 0 && fdB >= 0 && fstat(fdA, &statusA) == 0 &&
                      fstat(fdB, &statusB) == 0 && statusA.st_dev == statusB.st_dev &&
                      statusA.st_ino == statusB.st_ino;
    if (fdA >= 0) close(fdA);
    if (fdB >= 0) close(fdB);
    return same;
}

}  // namespace orv
