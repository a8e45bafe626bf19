/*
 * Finds tools on PATH, runs an Xvfb child process and writes a WAV file byte by byte. start forks;
 * the child becomes Xvfb, which sends its display number down a pipe that the parent reads up to
 * the newline, so start blocks until the server has answered or ended. The pid from that fork is
 * the only state, and stop uses it to signal the child and collect it.
 */
#include "tests/support/desktop_session.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace orv::test {

bool onPath(const std::string& tool)
{
    const char* path = std::getenv("PATH");
    const std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    size_t start = 0;
    for (;;) {
        const size_t end = dirs.find(':', start);
        // With "/usr/bin:/bin" the first pass takes 0 to 8, "/usr/bin", and the next starts at 9
        // and runs to the end of the string.
        const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!dir.empty() && access((dir + "/" + tool).c_str(), X_OK) == 0)
            return true;
        if (end == std::string::npos)
            return false;
        start = end + 1;
    }
}

std::string XvfbServer::start(const std::string& logPath)
{
    // Xvfb reports the display number it chose on a pipe.
    int displayPipe[2];
    if (pipe(displayPipe) != 0)
        return "";
    pid_ = fork();
    if (pid_ == 0) {
        const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (log >= 0) {
            dup2(log, 1);
            dup2(log, 2);
        }
        // The child keeps only the standard streams and the pipe's write end, whose number Xvfb
        // gets as an argument; other descriptors of the test would otherwise stay open in the
        // server.
        for (int fd = 3; fd < 256; ++fd)
            if (fd != displayPipe[1])
                close(fd);
        execlp("Xvfb", "Xvfb", "-displayfd", std::to_string(displayPipe[1]).c_str(), "-screen", "0", "1280x800x24",
               "+extension", "GLX", "-nolisten", "tcp", static_cast<char*>(nullptr));
        _exit(127);
    }
    // The parent's copy of the write end has to go before the read: if Xvfb exits without an
    // answer, the read then sees end of file instead of waiting forever.
    close(displayPipe[1]);
    std::string number;
    char c;
    while (read(displayPipe[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(displayPipe[0]);
    return number.empty() ? "" : ":" + number;
}

void XvfbServer::stop()
{
    // Covers a server never started, one already stopped and a failed fork (-1); kill with 0 or a
    // negative pid would signal more than one process.
    if (pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // waitpid gives 0 while the child still runs; once it has ended, the same call collects it, so
    // no zombie stays behind.
    while (waitpid(pid_, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_ = -1;
}

void writeMono16Wav(const std::string& path, uint32_t sampleRate, const std::vector<int16_t>& samples)
{
    const uint32_t bytes = static_cast<uint32_t>(samples.size() * 2);
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    // The RIFF size leaves out its own 8 bytes of the 44-byte header: 3 samples are 6 data bytes,
    // so 42 is written.
    u32(36 + bytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);  // integer PCM
    u16(1);  // mono
    u32(sampleRate);
    u32(sampleRate * 2);
    u16(2);
    u16(16);
    out.write("data", 4);
    u32(bytes);
    out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(bytes));
}

}  // namespace orv::test
