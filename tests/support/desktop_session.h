// Pieces for tests that drive a real window on a private X server: tool
// lookup, the server itself, and a small WAV take to import.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace orv::test {

// [main] Whether an executable of that name is on PATH.
bool onPath(const std::string& tool);

// A private Xvfb server (1280 x 800, 24 bit, GLX) that picks a free display.
class XvfbServer {
public:
    XvfbServer() = default;
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;
    ~XvfbServer() { stop(); }

    // [main] Starts the server with its output in logPath; returns the display
    // name (":N"), or empty when the server did not start.
    std::string start(const std::string& logPath);

    // [main] Stops the server: SIGTERM, SIGKILL after 5 s.
    void stop();

private:
    pid_t pid_ = -1;
};

// [main] Writes a 16-bit mono PCM WAV file (sampleRate in Hz).
void writeMono16Wav(const std::string& path, uint32_t sampleRate, const std::vector<int16_t>& samples);

}  // namespace orv::test
