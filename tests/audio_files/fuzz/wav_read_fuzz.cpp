// libFuzzer entry for the WAV reader: any bytes either load as a valid take or
// fail with a runtime error; nothing may crash, leak or produce an invalid take
// or a time reference outside one day.
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "audio_files/wav_read.h"

namespace {

// The reader takes a path: give it an in-memory file.
const std::string& inputPath() {
    static const std::string path = [] {
        const int fd = memfd_create("orv-wav-fuzz", MFD_CLOEXEC);
        if (fd < 0) std::abort();
        return "/proc/self/fd/" + std::to_string(fd);
    }();
    return path;
}

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = inputPath();
    const int fd = std::stoi(path.substr(path.rfind('/') + 1));
    check(ftruncate(fd, 0) == 0);
    check(pwrite(fd, data, size, 0) == static_cast<ssize_t>(size));
    try {
        const orv::WavTake read = orv::loadWavTakeWithTimeReference(path);
        const orv::StereoAudio& take = read.audio;
        const uint64_t frames = take.frameCount();
        check(take.samples.size() % 2 == 0);
        check(take.sampleRate >= 16000 && take.sampleRate <= 96000);
        check(frames >= take.sampleRate / 10 && frames <= uint64_t{take.sampleRate} * 360);
        check(frames <= size);
        for (float s : take.samples) check(std::fabs(s) <= 8.0f);
        const bool timed = read.timeReferenceStatus == orv::TimeReferenceStatus::Read;
        check(read.timeReferenceSeconds.has_value() == timed);
        if (timed) check(*read.timeReferenceSeconds >= 0.0 && *read.timeReferenceSeconds < 86400.0);
        if (take.sampleRate > 48000) {
            const orv::StereoAudio converted = orv::resampleTake(take, 48000);
            for (float s : converted.samples) check(std::isfinite(s));
        }
    } catch (const std::runtime_error&) {
    }
    return 0;
}
