// How `orv correct` shares the machine's threads among the files it corrects
// at once. The one place that decides each job's thread count.
#pragma once

#include <algorithm>
#include <cstddef>
#include <thread>

namespace orv {

// Largest value -j and --threads take.
constexpr unsigned kMaxThreadOption = 256;

// Files corrected at once and the threads each of their jobs may use; their
// product never exceeds the threads asked for.
struct ThreadSplit {
    unsigned filesAtOnce = 1;
    unsigned threadsPerFile = 1;
};

// [main] The default of --threads: every core, at least one.
inline unsigned machineThreadCount() { return std::max(1u, std::thread::hardware_concurrency()); }

// [main] Splits threads (at least 1) among up to jobs files at once (at least
// 1), never more files than there are nor more than one thread each allows.
inline ThreadSplit splitThreads(unsigned threads, unsigned jobs, size_t files)
{
    threads = std::max(1u, threads);
    ThreadSplit split;
    split.filesAtOnce = static_cast<unsigned>(
        std::max<size_t>(1, std::min<size_t>({static_cast<size_t>(std::max(1u, jobs)), files, threads})));
    split.threadsPerFile = threads / split.filesAtOnce;
    return split;
}

}  // namespace orv
