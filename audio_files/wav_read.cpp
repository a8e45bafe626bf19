/*
 * Loads a WAV file as interleaved stereo floats, together with its time of day when a bext chunk
 * gives one. The whole file is read into memory, walkChunks notes where the format and audio lie,
 * supported and the length check accept or refuse them, and one decoder chosen by format fills the
 * take. Each step relies on the bounds the earlier ones established, so their order matters.
 * Refusals throw std::runtime_error with a user message, and no partial take is returned.
 */
#include "audio_files/wav_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "audio_files/broadcast_wave.h"
#include "audio_files/large_buffers.h"

namespace orv {
namespace {

// Also guarantees the 12 bytes that the RIFF and WAVE comparisons read.
constexpr uint64_t kMinFileBytes = 44;
// Can bite before the 360-second limit: that much 96 kHz stereo takes 276,480,000 bytes at 32
// bits, but 207,360,000 at 24 bits, which fits.
constexpr uint64_t kMaxFileBytes = 268435456;  // 256 MiB
constexpr double kMaxMagnitude = 8.0;

[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

// Closes the descriptor on the throwing paths as well as on return. Copying one would close it
// twice.
struct FileCloser {
    int fd;
    ~FileCloser() {
        if (fd >= 0) close(fd);
    }
};

inline uint16_t u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// Widening each byte first keeps the shift by 24 out of signed int. Reading bytewise needs no
// alignment and gives the same value on any host.
inline uint32_t u32(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
inline uint64_t u64(const uint8_t* p) { return uint64_t{u32(p)} | (uint64_t{u32(p + 4)} << 32); }

struct FileBytes {
    std::unique_ptr<uint8_t[]> data;  // left uninitialised: read() fills every byte
    size_t size = 0;
};

// Whole file in memory, in one read pass.
FileBytes readWholeFile(const std::string& path) {
    // Non-blocking so that a named pipe cannot stall the worker; only regular files are read.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) fail("No se pudo abrir el WAV. Localiza el archivo de nuevo.");
    FileCloser closer{fd};
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        fail("No se pudo abrir el WAV. Localiza el archivo de nuevo.");
    const off_t end = lseek(fd, 0, SEEK_END);
    if (end < 0 || lseek(fd, 0, SEEK_SET) != 0 || static_cast<uint64_t>(end) < kMinFileBytes ||
        static_cast<uint64_t>(end) > kMaxFileBytes)
        fail("WAV vacio o mayor de 256 MB.");
    FileBytes bytes{std::unique_ptr<uint8_t[]>(new uint8_t[static_cast<size_t>(end)]),
                    static_cast<size_t>(end)};
    const size_t size = bytes.size;
    adviseHugePages(bytes.data.get(), size);
    size_t got = 0;
    while (got < size) {
        const ssize_t n = read(fd, bytes.data.get() + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        // Zero means the file became shorter after it was measured; the size check below then
        // refuses it.
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    if (got != size) fail("Importa un archivo WAV PCM o float; no MP3.");
    return bytes;
}

struct WavLayout {
    uint16_t formatTag = 0;
    uint16_t channels = 0;
    uint32_t sampleRate = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
    bool hasData = false;
    uint64_t dataOffset = 0;
    uint64_t dataLength = 0;
    TimeReferenceStatus timeReference = TimeReferenceStatus::NoBroadcastChunk;
    uint64_t timeReferenceSamples = 0;  // at sampleRate, when timeReference is Read
};

// Takes chunks in any order and skips unknown ones; a repeated chunk overwrites the earlier one. A
// missing or short fmt chunk leaves the zero defaults, which supported refuses.
WavLayout walkChunks(const FileBytes& bytes) {
    const uint64_t size = bytes.size;
    WavLayout layout;
    uint64_t header = 12;
    while (header + 8 <= size) {
        const uint8_t* h = bytes.data.get() + header;
        const uint64_t dataStart = header + 8;
        const uint64_t length = u32(h + 4);
        const bool bext = std::memcmp(h, "bext", 4) == 0;
        // The loop condition ensures dataStart <= size, so the subtraction cannot wrap. Past this
        // check the whole chunk body is in memory.
        if (length > size - dataStart) {
            // Past the audio, a cut-off bext chunk costs only the time reference.
            if (bext && layout.hasData) {
                layout.timeReference = TimeReferenceStatus::CutOffChunk;
                break;
            }
            fail("WAV incompleto o danado.");
        }
        const uint8_t* d = bytes.data.get() + dataStart;
        if (std::memcmp(h, "fmt ", 4) == 0 && length >= 16) {
            layout.formatTag = u16(d);
            layout.channels = u16(d + 2);
            layout.sampleRate = u32(d + 4);
            layout.blockAlign = u16(d + 12);
            layout.bitsPerSample = u16(d + 14);
            // The extensible form keeps the actual format tag at the start of its sub-format
            // field, at offset 24. A shorter chunk keeps the marker and is refused by supported.
            if (length >= 40 && layout.formatTag == 0xFFFE) layout.formatTag = u16(d + 24);
        } else if (std::memcmp(h, "data", 4) == 0) {
            layout.hasData = true;
            layout.dataOffset = dataStart;
            layout.dataLength = length;
        } else if (bext && length < kBextTimeReferenceEnd) {
            layout.timeReference = TimeReferenceStatus::ShortChunk;
        } else if (bext) {
            layout.timeReference = TimeReferenceStatus::Read;
            layout.timeReferenceSamples = u64(d + kBextTimeReference);
        }
        // Chunks are padded to even length: a 5-byte body at offset 20 puts the next header at 26.
        // Even an empty chunk advances by 8, so the walk ends.
        header = dataStart + length + (length & 1);
    }
    return layout;
}

// The order of tests matters: blockAlign must equal the computed frame size, 6 for 24-bit stereo,
// before it divides dataLength, which rules out division by zero.
bool supported(const WavLayout& f) {
    const bool formatOk = (f.formatTag == 3 && (f.bitsPerSample == 32 || f.bitsPerSample == 64)) ||
                          (f.formatTag == 1 && (f.bitsPerSample == 16 || f.bitsPerSample == 24 ||
                                                f.bitsPerSample == 32));
    return f.hasData && f.dataLength != 0 && (f.channels == 1 || f.channels == 2) &&
           f.sampleRate >= 16000 && f.sampleRate <= 96000 && formatOk &&
           f.blockAlign == f.channels * f.bitsPerSample / 8 && f.dataLength % f.blockAlign == 0;
}

// One decoder per format, so the per-sample work has no branch on the format.
template <typename Decode>
void decodeFrames(const uint8_t* data, const WavLayout& f, size_t frames, float* out,
                  Decode decode) {
    const size_t bytesPerSample = f.bitsPerSample / 8;
    // Mono reads the same sample for both sides.
    const size_t rightOffset = f.channels == 2 ? bytesPerSample : 0;
    for (size_t i = 0; i < frames; ++i, data += f.blockAlign) {
        const double left = decode(data);
        // Written as a negation so that NaN, which fails every comparison, is refused too. Exactly
        // 8.0 passes.
        if (!(std::fabs(left) <= kMaxMagnitude))
            fail("El WAV contiene valores invalidos o nivel extremo.");
        out[2 * i] = static_cast<float>(left);
        const double right = decode(data + rightOffset);
        if (!(std::fabs(right) <= kMaxMagnitude))
            fail("El WAV contiene valores invalidos o nivel extremo.");
        out[2 * i + 1] = static_cast<float>(right);
    }
}

}  // namespace

WavTake loadWavTakeWithTimeReference(const std::string& path) {
    const FileBytes bytes = readWholeFile(path);
    if (std::memcmp(bytes.data.get(), "RIFF", 4) != 0 ||
        std::memcmp(bytes.data.get() + 8, "WAVE", 4) != 0)
        fail("Importa un archivo WAV PCM o float; no MP3.");
    const WavLayout f = walkChunks(bytes);
    if (!supported(f)) fail("WAV no admitido: mono/estereo, 16-96 kHz, PCM 16/24/32 o float.");
    const uint64_t frames = f.dataLength / f.blockAlign;
    if (frames < f.sampleRate / 10 || frames > uint64_t{f.sampleRate} * 360)
        fail("Importa una frase entre 0.1 y 360 segundos.");

    WavTake take;
    take.timeReferenceStatus = f.timeReference;
    if (f.timeReference == TimeReferenceStatus::Read) {
        // The day limit depends on the rate: 4,147,200,000 samples at 48000 Hz, where 172,800,000
        // means 3600 seconds. A later reference changes only the status; the audio still loads.
        if (isTimeOfDay(f.timeReferenceSamples, f.sampleRate))
            take.timeReferenceSeconds = static_cast<double>(f.timeReferenceSamples) / f.sampleRate;
        else
            take.timeReferenceStatus = TimeReferenceStatus::PastOneDay;
    }
    StereoAudio& audio = take.audio;
    audio.sampleRate = f.sampleRate;
    reserveLarge(audio.samples, 2 * frames);
    // Gives the vector its full size before the decoder writes through a raw pointer.
    audio.samples.assign(2 * frames, 0.0f);
    const uint8_t* data = bytes.data.get() + f.dataOffset;
    float* out = audio.samples.data();
    const size_t n = static_cast<size_t>(frames);
    // supported has already limited the combinations, so float that is not 32-bit is 64-bit, and
    // the final else is 32-bit PCM.
    if (f.formatTag == 3 && f.bitsPerSample == 32) {
        decodeFrames(data, f, n, out, [](const uint8_t* p) {
            const uint32_t bits = u32(p);
            float value;
            std::memcpy(&value, &bits, sizeof value);
            return double{value};
        });
    } else if (f.formatTag == 3) {
        decodeFrames(data, f, n, out, [](const uint8_t* p) {
            const uint64_t bits = u64(p);
            double value;
            std::memcpy(&value, &bits, sizeof value);
            return value;
        });
    } else if (f.bitsPerSample == 16) {
        // Dividing by 32768 maps -32768 to exactly -1.0 and 32767 to just below 1.0; the wider PCM
        // formats scale the same way.
        decodeFrames(data, f, n, out,
                     [](const uint8_t* p) { return static_cast<int16_t>(u16(p)) / 32768.0; });
    } else if (f.bitsPerSample == 24) {
        decodeFrames(data, f, n, out, [](const uint8_t* p) {
            // Place the 24 bits at the top of a 32-bit word so the sign comes from the third byte.
            const int32_t value = static_cast<int32_t>((uint32_t{p[0]} << 8) | (uint32_t{p[1]} << 16) |
                                                       (uint32_t{p[2]} << 24)) >> 8;
            return value / 8388608.0;
        });
    } else {
        decodeFrames(data, f, n, out,
                     [](const uint8_t* p) { return static_cast<int32_t>(u32(p)) / 2147483648.0; });
    }
    return take;
}

// Fails just as the full loader does, but drops the time reference and its status.
StereoAudio loadWavTake(const std::string& path) { return loadWavTakeWithTimeReference(path).audio; }

}  // namespace orv
