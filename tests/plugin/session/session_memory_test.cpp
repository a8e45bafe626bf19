// Memory exhausted inside the worker: every allocation of this process from a
// chosen size up fails while a test arms it, as a long 96 kHz recording or a
// large take can make it fail on a user's machine. Its own binary because it
// replaces the process-wide allocator.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <new>
#include <string>
#include <thread>

#include "tests/plugin/session/session_test_support.h"

namespace {

std::atomic<std::size_t> failFrom{std::numeric_limits<std::size_t>::max()};  // bytes

void* allocate(std::size_t size)
{
    if (size >= failFrom.load(std::memory_order_relaxed))
        throw std::bad_alloc();
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace orv::test {
namespace {

constexpr int32_t code(PluginStatus status) { return static_cast<int32_t>(status); }

// Fails every allocation of at least bytes for one scope.
class ExhaustedMemory {
public:
    explicit ExhaustedMemory(std::size_t bytes) { failFrom.store(bytes); }
    ~ExhaustedMemory() { failFrom.store(std::numeric_limits<std::size_t>::max()); }
    ExhaustedMemory(const ExhaustedMemory&) = delete;
    ExhaustedMemory& operator=(const ExhaustedMemory&) = delete;
};

TEST_F(SessionTest, MemoryExhaustedGrowingACaptureKeepsTheTakeAndTheResult)
{
    const std::string take = writeTake("take.wav", 0.5);
    analyse(take);
    const PublishedResult* const result = access().publishedResult();
    host_.rate = 96000.0;
    ASSERT_TRUE(startCapture());
    session().setState("generate", "1");
    {
        // The recording grows by doubling: 1 MB is reached after 0.7 s at 96 kHz.
        const ExhaustedMemory exhausted(1u << 20);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (access().capture().capturing.load() && std::chrono::steady_clock::now() < deadline) {
            runTone(4);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ASSERT_EQ(status(), code(PluginStatus::Failed)) << message();
    EXPECT_EQ(message(), kMessageOutOfMemory);
    EXPECT_FALSE(access().capture().capturing.load());
    EXPECT_FALSE(access().capture().captureStopPending.load());
    EXPECT_EQ(session().getState("source"), take);
    EXPECT_EQ(access().publishedResult(), result);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // ten worker iterations
    EXPECT_EQ(standIns_.analysis.entered(), 1);  // only the first analysis: the waiting one was withdrawn

    // The worker lives on: a new capture records and is saved.
    ASSERT_TRUE(startCapture());
    runTone(40);
    session().setState("capture", "1");
    ASSERT_TRUE(waitStatus(PluginStatus::SourceReady)) << message();
}

TEST_F(SessionTest, MemoryExhaustedDuringAnAnalysisKeepsThePublishedResult)
{
    analyse(writeTake("small.wav", 0.5));
    const PublishedResult* const result = access().publishedResult();
    const std::string plot = session().getState("plot");
    const std::string large = writeTake("large.wav", 2.0, 48000);
    session().setState("source", large.c_str());
    {
        const ExhaustedMemory exhausted(256u << 10);
        session().setState("generate", "1");
        ASSERT_TRUE(waitStatus(PluginStatus::Failed)) << message();
    }
    EXPECT_EQ(message(), kMessageOutOfMemory);
    EXPECT_EQ(access().publishedResult(), result);
    EXPECT_EQ(session().getState("plot"), plot);
    EXPECT_EQ(parameter(kParamDirty), 1.0f);

    session().setState("generate", "1");
    ASSERT_TRUE(waitStatus(PluginStatus::ResultReady)) << message();
    EXPECT_NE(access().publishedResult(), result);
}

}  // namespace
}  // namespace orv::test
