// Running a piece of a test in a forked child, for limits and identities that
// must not touch the test process itself.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace orv::test {

// Runs body in a child process and returns the text it produced, or
// "child failed" when the child did not finish normally.
inline std::string runInChild(const std::function<std::string()>& body) {
    int channel[2];
    if (pipe(channel) != 0) return "pipe failed";
    const pid_t pid = fork();
    if (pid == 0) {
        close(channel[0]);
        std::string text;
        try {
            text = body();
        } catch (...) {
            text = "unexpected exception";
        }
        const ssize_t written = write(channel[1], text.data(), text.size());
        _exit(written == static_cast<ssize_t>(text.size()) ? 0 : 1);
    }
    close(channel[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = read(channel[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    close(channel[0]);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return "child failed";
    return text;
}

}  // namespace orv::test
